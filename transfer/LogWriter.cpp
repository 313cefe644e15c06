/*
 * Keeps a transfer log as an XML document, with an index from folded folder and file names to its
 * elements. The index is built on the first search and then kept in step by FindOrAddFileElement,
 * so finding a file again needs no walk through the document; LoadLog throws it away, as its nodes
 * belong to the document being replaced. LogFile changes the document in memory, and Save writes
 * it out.
 */
#include "transfer/LogWriter.h"

#include <cerrno>
#include <charconv>
#include <string>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/RuntimeFiles.h"
#include "platform/Text.h"
#include "transfer/IEFileFinder.h"

using transfer::TextOf;

namespace {

constexpr uint64_t kDefaultLogSizeLimit = 64ull << 20;

// The size of an existing file, or nothing when it cannot be opened.
std::optional<uint64_t> FileSize(const char16_t* path) {
  const HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  LARGE_INTEGER size{};
  const BOOL known = GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!known) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

}  // namespace

uint32_t CCheckFileFolderName::CheckPath(const char16_t* path) {
  // Mode 0 asks only whether the path exists. A missing file in an existing folder also gives
  // ENOENT and so ErrorFolderNotFound, which Save has to allow for.
  if (_waccess(path, 0) == 0) return ResultOk;
  switch (errno) {
    case ENOENT:
    case EINVAL: return ErrorFolderNotFound;
    case EACCES: return ErrorFolderAccessDenied;
    default: return ErrorFileAccess;
  }
}

uint64_t CLogWriter::LogSizeLimit() {
  WCHAR text[32] = {};
  const DWORD length = GetEnvironmentVariableW(u"RUVAPI_TRANSFER_LOG_LIMIT", text, 32);
  // 0 means unset or empty, and 32 or more that the value did not fit the buffer.
  if (length == 0 || length >= 32) return kDefaultLogSizeLimit;
  const std::string narrow = platform::ToUtf8(text);
  uint64_t limit = 0;
  const auto [end, error] = std::from_chars(narrow.data(), narrow.data() + narrow.size(), limit);
  // The whole text must be a number: 1048576 sets a limit of 1 MiB, while 64MB stops at the M and
  // gives the default of 67,108,864 bytes.
  return error == std::errc() && end == narrow.data() + narrow.size() ? limit : kDefaultLogSizeLimit;
}

uint32_t CLogWriter::LoadLog(const char16_t* path) {
  index_ = Index{};
  if (path != nullptr) {
    const std::optional<uint64_t> size = FileSize(path);
    // A file exactly at the limit is still loaded; one whose size is unknown goes on to Load.
    if (size.has_value() && *size > LogSizeLimit()) {
      Load(nullptr);  // drops the document held
      return ErrorFileAccess;
    }
  }
  return Load(path);
}

uint32_t CLogWriter::CreateLog(CIEHandler* session) {
  if (CheckDocument() != ResultOk) index_ = Index{};
  if (const uint32_t created = CIEBaseLogger::CreateLog(session); created != ResultOk) return created;
  const uint32_t versioned = SetVersion();
  if (versioned != ResultOk || keepPrevious_ == 0) return versioned;
  return core::Guarded([&] {
    const transfer::NodeRef previous(FindNodeByAttribute(u"/transfer-log/previous-transfer", nullptr, nullptr));
    if (!previous) return;
    // Takes the first child each time until none is left, so no list is walked while it changes;
    // the removed node comes back as a reference, which its owner releases.
    while (true) {
      const transfer::NodeRef child(GetFirstChild(previous.get()));
      if (!child) return;
      IXMLDOMNode* removed = nullptr;
      core::ThrowIfFailed(RemoveChild(previous.get(), child.get(), &removed));
      const transfer::NodeRef released(removed);
    }
  });
}

// Without the zero, folder ab with file c and folder a with file bc would both become abc.
std::u16string CLogWriter::FileKey(const std::u16string& folderKey, std::u16string_view name) {
  // The folder key never holds a zero, so the pair cannot collide.
  return folderKey + u'\0' + transfer::FoldedKey(name);
}

void CLogWriter::BuildIndex() {
  if (index_.built) return;
  index_ = Index{};
  IXMLDOMNodeList* list = SelectNodes(transfer::kFolderListingPath);
  while (IXMLDOMNode* next = NextNode(list)) {
    transfer::NodeRef listing(next);
    const std::optional<std::u16string> folder = transfer::AttributeText(*this, listing.get(), u"source-folder-name");
    if (!folder.has_value()) continue;
    const std::u16string folderKey = transfer::FoldedKey(*folder);
    IXMLDOMNodeList* children = GetChildNodes(listing.get());
    while (IXMLDOMNode* child = NextNode(children)) {
      transfer::NodeRef file(child);
      const std::optional<std::u16string> name = transfer::AttributeText(*this, file.get(), u"source-name");
      // Files without a name are left out. When a folder has several listings, the files of all
      // are indexed, but only the first listing is kept to take new files.
      if (name.has_value()) index_.files.Add(FileKey(folderKey, *name), std::move(file));
    }
    ReleaseList(&children);
    index_.listings.Add(folderKey, std::move(listing));
  }
  ReleaseList(&list);
  // Set at the end, so a throw on the way makes the next search start over with an empty index.
  index_.built = true;
}

IXMLDOMNode* CLogWriter::FindFileElement(const char16_t* phoneFolderPath, const char16_t* fileName) {
  BuildIndex();
  IXMLDOMNode* found =
      index_.files.Find(FileKey(transfer::FoldedKey(transfer::LogFolderKey(phoneFolderPath)), TextOf(fileName)));
  if (found != nullptr) found->AddRef();
  return found;
}

IXMLDOMNode* CLogWriter::FindOrAddFileElement(const IEFetchedFile& file) {
  const std::u16string folder = transfer::LogFolderKey(file.node->folderPath);
  // This search also builds the index, which the listing look-up below relies on.
  if (IXMLDOMNode* existing = FindFileElement(file.node->folderPath, file.file->name)) return existing;
  const std::u16string folderKey = transfer::FoldedKey(folder);
  IXMLDOMNode* listing = index_.listings.Find(folderKey);
  if (listing == nullptr) {
    const transfer::NodeRef listings(FindNodeByAttribute(u"/transfer-log/folder-listings", nullptr, nullptr));
    transfer::NodeRef created(CreateElement(u"folder-listing"));
    core::ThrowIfFailed(SetAttribute(created.get(), u"source-folder-name", folder.c_str()));
    core::ThrowIfFailed(AppendChild(nullptr, listings.get(), created.get()));
    listing = created.get();
    index_.listings.Add(folderKey, std::move(created));
  }
  transfer::NodeRef element(CreateElement(u"file"));
  core::ThrowIfFailed(AppendChild(nullptr, listing, element.get()));
  // One reference goes to the index and one to the caller. A new element still has no attributes;
  // LogFile sets them.
  element.get()->AddRef();
  IXMLDOMNode* handed = element.get();
  index_.files.Add(FileKey(folderKey, TextOf(file.file->name)), std::move(element));
  return handed;
}

void CLogWriter::AddPreviousTransfer(const IEFetchedFile& file) {
  transfer::NodeRef previous(FindNodeByAttribute(u"/transfer-log/previous-transfer", nullptr, nullptr));
  if (!previous) {
    const transfer::NodeRef root(FindNodeByAttribute(u"/transfer-log", nullptr, nullptr));
    previous = transfer::NodeRef(CreateElement(u"previous-transfer"));
    core::ThrowIfFailed(AppendChild(nullptr, root.get(), previous.get()));
  }
  // No search for an earlier entry: a file logged twice stands here twice, unlike in the folder
  // listings.
  const transfer::NodeRef entry(CreateElement(u"file"));
  core::ThrowIfFailed(SetAttribute(entry.get(), u"path", file.targetPath.get()));
  core::ThrowIfFailed(AppendChild(nullptr, previous.get(), entry.get()));
}

uint32_t CLogWriter::LogFile(const IEFetchedFile* file) {
  if (file == nullptr || file->file == nullptr || file->node == nullptr) return ErrorBadPointer;
  // Failures of the single writes are not reported: the log takes what it can.
  core::Guarded([&] {
    if (keepPrevious_ != 0) AddPreviousTransfer(*file);
  });
  // Guarded apart from the step above, so that a failure there does not keep the file out of the
  // listings. An element found again gets the new time and size.
  core::Guarded([&] {
    const transfer::NodeRef element(FindOrAddFileElement(*file));
    SetAttribute(element.get(), u"source-name", file->file->name);
    SetAttribute(element.get(), u"modified", transfer::ModifiedText(file->file->modified).c_str());
    SetAttribute(element.get(), u"size", transfer::SizeText(file->file->size).c_str());
  });
  return ResultOk;
}

uint32_t CLogWriter::Save() {
  return core::Guarded([&] {
    const std::u16string path(TextOf(filePath_.get()));
    if (!path.empty() && CheckPath(path.c_str()) == ErrorFolderNotFound) {
      WCHAR drive[_MAX_DRIVE] = {};
      WCHAR folder[_MAX_DIR] = {};
      WCHAR joined[_MAX_PATH] = {};
      // _wmkdir makes one level: for C:\logs\a\log.xml it can create C:\logs\a only if C:\logs
      // exists. If the path cannot be split or joined, the save is still tried.
      if (_wsplitpath_s(path.c_str(), drive, _MAX_DRIVE, folder, _MAX_DIR, nullptr, 0, nullptr, 0) == 0 &&
          _wmakepath_s(joined, _MAX_PATH, drive, folder, nullptr, nullptr) == 0)
        _wmkdir(joined);  // it may exist already
    }
    return CXMLParser::Save(filePath_.get());
  });
}
