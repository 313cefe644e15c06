/*
 * Turns the backup description kept on a phone into lists of phone paths for one content at a
 * time. Load fetches the bytes into a buffer the object owns and hands them to Parse, which builds
 * the document in the CXMLParser base and raises descriptionLoaded_ as its last step.
 * GetContentRules refuses to run until that flag is up, then finds up to three rule elements and
 * lets ReadFileFolderList sort their children into files and folders. Each path text goes through
 * NormalizeDevicePath before IsPlainPhonePath judges it. Failures inside these methods are thrown
 * as codes under core::Guarded.
 */
#include "backup/families/DEContentFileWrapper.h"

#include <array>
#include <memory>
#include <string>

#include "RuvResultCodes.h"
#include "backup/UserFilePaths.h"
#include "core/Guarded.h"
#include "outside/Ostrum.h"
#include "platform/Text.h"

namespace {

constexpr WCHAR kDescriptionName[] = u"backup.xml";
constexpr WCHAR kDescriptionFolder[] = u"\\\\C:\\System";

// One rule element below a content and the pair of lists it fills.
struct RuleLists {
  // Appended unchanged to the content's element path, hence the leading slash in each value.
  const char16_t* element;
  backup::DevicePathList* files;
  backup::DevicePathList* folders;
};

bool IsDriveLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// A session of the reader's own, closed however the read ends.
struct SessionClose {
  void operator()(void* session) const { OstrumCloseFS(session); }
};
using ReaderSession = std::unique_ptr<void, SessionClose>;

}  // namespace

namespace backup {

bool IsPlainPhonePath(std::u16string_view path) {
  // The size test comes first so that the indexes 2 and 3 are valid. "\\C:" passes with nothing
  // left over, while "\\C:Data" fails below because the rest does not begin with a backslash.
  if (path.size() < 4 || !path.starts_with(u"\\\\") || !IsDriveLetter(path[2]) || path[3] != u':') return false;
  const std::u16string_view rest = path.substr(4);
  if (rest.empty()) return true;
  return rest.front() == u'\\' && IsSafeStoredFolder(rest.substr(1));
}

}  // namespace backup

uint32_t NormalizeDevicePath(const WCHAR* text, BSTR* out) {
  return core::Guarded([&] {
    // A string already in *out is refused, since storing over it would lose the only pointer to
    // it.
    if (text == nullptr || out == nullptr || *out != nullptr) throw uint32_t{ErrorBadArgument};
    const size_t length = platform::WideLength(text);
    std::u16string path;
    if (text[0] != u'\\') path.push_back(u'\\');
    // The length test keeps text[1] from being read on an empty string. "C:\Data" gains two
    // backslashes and "\C:\Data" one; an empty text becomes just two backslashes, which
    // IsPlainPhonePath then rejects as too short.
    if (length < 2 || text[1] != u'\\') path.push_back(u'\\');
    path.append(text, length);
    *out = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    if (*out == nullptr) throw uint32_t{ErrorOutOfMemory};
  });
}

CDEContentFileWrapper::~CDEContentFileWrapper() { Clear(); }

uint32_t CDEContentFileWrapper::Clear() {
  OstrumFreeBuffer(buffer_);
  // The pointer is reset with the release because the next read and the destructor both free
  // buffer_ again.
  buffer_ = nullptr;
  size_ = 0;
  descriptionLoaded_ = false;
  return ResultOk;
}

uint32_t CDEContentFileWrapper::Load(const WCHAR* serial) {
  return core::Guarded([&] {
    // Checked before Clear, so a call without a serial leaves an earlier load usable.
    if (serial == nullptr) throw uint32_t{ErrorBadArgument};
    Clear();
    core::ThrowIfFailed(ReadDeviceFile(serial, kDescriptionName));
    core::ThrowIfFailed(Parse(buffer_, size_));
  });
}

uint32_t CDEContentFileWrapper::Parse(const uint8_t* bytes, uint32_t size) {
  return core::Guarded([&] {
    // Lowered before anything can fail: after a failed parse GetContentRules answers
    // ErrorNotInitialized and does not search a stale or partial document.
    descriptionLoaded_ = false;
    core::ThrowIfFailed(CreateDocument());
    if (bytes == nullptr || size == 0) throw uint32_t{ErrorBadArgument};
    core::ThrowIfFailed(LoadUtf8(reinterpret_cast<const char*>(bytes), static_cast<int>(size)));
    // Bytes that give no text at all leave no document: they did not parse.
    if (CheckLoaded() != ResultOk) throw uint32_t{ErrorFileNotFound};
    descriptionLoaded_ = true;
  });
}

uint32_t CDEContentFileWrapper::ReadDeviceFile(const WCHAR* serial, const WCHAR* fileName) {
  return core::Guarded([&] {
    OstrumFreeBuffer(buffer_);
    buffer_ = nullptr;
    size_ = 0;
    uint32_t media = OstrumMediaAutoProbe;
    uint32_t deviceId = 0;
    HANDLE opened = nullptr;
    core::ThrowIfFailed(OstrumOpenFS(serial, &media, &opened, &deviceId));
    // Takes ownership at once, so each later throw still closes the session.
    const ReaderSession session(opened);
    OSTRUM_FILE_INFO file{};
    file.name = OstrumAllocString(fileName);
    if (file.name == nullptr) throw uint32_t{ErrorOutOfMemory};
    const uint32_t read = OstrumReadFile(session.get(), &file, &buffer_, 0, kDescriptionFolder);
    if (read == ResultOk && file.size != 0) size_ = file.size;
    // Released before the read's code is thrown, so a failed read frees the file info too.
    OstrumFreeFileInfo(&file);
    core::ThrowIfFailed(read);
  });
}

uint32_t CDEContentFileWrapper::GetContentRules(const WCHAR* contentPath, backup::DevicePathList* includeFiles,
                                                backup::DevicePathList* includeFolders,
                                                backup::DevicePathList* atomicFiles,
                                                backup::DevicePathList* atomicFolders,
                                                backup::DevicePathList* excludeFiles,
                                                backup::DevicePathList* excludeFolders) {
  return core::Guarded([&] {
    const std::array<RuleLists, 3> rules = {{
        {u"/INCLUDE", includeFiles, includeFolders},
        {u"/INCLUDEATOMIC", atomicFiles, atomicFolders},
        {u"/EXCLUDE", excludeFiles, excludeFolders},
    }};
    if (contentPath == nullptr) throw uint32_t{ErrorBadArgument};
    for (const RuleLists& rule : rules) {
      // All six lists are checked before the first is filled, so a missing one leaves the others
      // untouched.
      if (rule.files == nullptr || rule.folders == nullptr) throw uint32_t{ErrorBadArgument};
    }
    if (!descriptionLoaded_) throw uint32_t{ErrorNotInitialized};
    uint32_t result = ResultOk;
    for (const RuleLists& rule : rules) {
      const std::u16string path = std::u16string(contentPath, platform::WideLength(contentPath)) + rule.element;
      const auto element = platform::ComRef<IXMLDOMNode>::Adopt(FindNodeByAttribute(path.c_str(), nullptr, nullptr));
      // A missing rule element is no error and leaves the answer of the rule before it standing.
      if (!element) continue;
      const auto children = platform::ComRef<IXMLDOMNodeList>::Adopt(GetChildNodes(element.Get()));
      // Overwrites the earlier answer: if the last INCLUDE child is refused but EXCLUDE reads
      // well, the caller gets 0.
      result = ReadFileFolderList(children.Get(), rule.files, rule.folders);
    }
    return result;
  });
}

uint32_t CDEContentFileWrapper::ReadFileFolderList(IXMLDOMNodeList* children, backup::DevicePathList* files,
                                                   backup::DevicePathList* folders) {
  return core::Guarded([&] {
    if (children == nullptr || files == nullptr || folders == nullptr) throw uint32_t{ErrorBadArgument};
    uint32_t result = ResultOk;
    // The string a read hands out, owned; its answer is the walk's last step.
    const auto owned = [&result](auto read) {
      // The string is owned whatever the read answers, so one handed out beside a failure code is
      // freed as well.
      BSTR text = nullptr;
      result = read(&text);
      return platform::BstrOwner(text);
    };
    while (IXMLDOMNode* next = NextNode(children)) {
      const auto child = platform::ComRef<IXMLDOMNode>::Adopt(next);
      const platform::BstrOwner name = owned([&](BSTR* out) { return GetNodeName(out, child.Get()); });
      if (result != ResultOk || name == nullptr) continue;
      const std::u16string_view kind(name.get(), SysStringLen(name.get()));
      // The match is exact and case-sensitive. Other children are skipped, yet their successful
      // name read has already reset result to 0.
      backup::DevicePathList* list = kind == u"FILE" ? files : kind == u"FOLDER" ? folders : nullptr;
      if (list == nullptr) continue;
      const platform::BstrOwner text = owned([&](BSTR* out) { return GetNodeText(out, child.Get()); });
      if (result != ResultOk) continue;
      platform::BstrOwner path = owned([&](BSTR* out) { return NormalizeDevicePath(text.get(), out); });
      if (result != ResultOk) continue;
      // Must follow the normalizing, because the check demands both leading backslashes that a
      // text such as "C:\Data" lacks.
      if (!backup::IsPlainPhonePath(std::u16string_view(path.get(), SysStringLen(path.get())))) {
        result = ErrorBadArgument;
        continue;
      }
      // Appends without looking for duplicates, and nothing here empties the list, so repeated
      // calls with the same lists accumulate paths.
      list->push_back(std::move(path));
    }
    return result;
  });
}
