/*
 * Collects the files fetched from one phone memory in an XML document and writes it to the phone.
 * CreateLog has to come first, since it supplies the tree that LogFile extends and the session
 * that Upload needs. LogFile groups files under one listing per source folder and turns away files
 * of another memory once a memory name is set. Publish leads to Upload, which converts the
 * document to UTF-8 in a transfer buffer, names it after the computer and transfer start, and
 * picks the folder by the same memory name.
 */
#include "transfer/YerlWriter.h"

#include <memory>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "platform/CodePages.h"
#include "platform/Text.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"
#include "transfer/IEYerlConfig.h"

using transfer::TextOf;

namespace {

constexpr char16_t kDefaultLogFolder[] = u"\\\\C:\\data\\Yerl\\log\\";
constexpr uint32_t kLogFileAttributes = 0x700;

// Buffers from OstrumAllocBuffer have to go back through OstrumFreeBuffer, not delete.
struct TransferBufferFree {
  void operator()(uint8_t* buffer) const { OstrumFreeBuffer(buffer); }
};

}  // namespace

uint32_t CYerlWriter::SetYerlConfig(CIEYerlConfig* settings) {
  // Only the pointer is kept and this class never frees it, so the settings must outlive its use
  // in GetDeviceLogFolder.
  settings_ = settings;
  return ResultOk;
}

uint32_t CYerlWriter::SetMemoryName(const char16_t* name) {
  // Null clears the name: LogFile then takes files of any memory, and the default log folder is
  // used.
  memoryName_.reset(name == nullptr ? nullptr : SysAllocString(name));
  if (name != nullptr && memoryName_ == nullptr) return ErrorOutOfMemory;
  return ResultOk;
}

const char16_t* CYerlWriter::GetMemoryType(std::u16string_view memoryName) {
  // Every name other than Dev counts as a card, the empty one included.
  return transfer::SameNameIgnoringCase(memoryName, u"Dev") ? u"Dev" : u"Card";
}

uint32_t CYerlWriter::CreateLog(CIEHandler* session) {
  if (session == nullptr) return ErrorBadPointer;
  const uint32_t created = CIEBaseLogger::CreateLog(session);
  return created == ResultOk ? SetVersion() : created;
}

uint32_t CYerlWriter::LogFile(const IEFetchedFile* file) {
  if (file == nullptr || file->file == nullptr || file->node == nullptr) return ErrorBadPointer;
  const std::u16string_view memory = transfer::MemoryNameOf(*file);
  // ErrorNotSupported marks a file that belongs to another memory; the document is not changed.
  if (!TextOf(memoryName_.get()).empty() && !transfer::SameNameIgnoringCase(memory, TextOf(memoryName_.get())))
    return ErrorNotSupported;
  return core::Guarded([&] {
    std::u16string folder = transfer::LogFolderKey(file->node->folderPath);
    // Listings carry the folder without its final backslash, \data\Images rather than
    // \data\Images\. A key cut at its length limit may have none to remove.
    if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
    transfer::NodeRef listing(FindNodeByAttribute(transfer::kFolderListingPath, u"source-folder-name", folder.c_str()));
    if (!listing) {
      const transfer::NodeRef listings(FindNodeByAttribute(u"/transfer-log/folder-listings", nullptr, nullptr));
      listing = transfer::NodeRef(CreateElement(u"folder-listing"));
      core::ThrowIfFailed(SetAttribute(listing.get(), u"transfer-direction", u"device-to-external"));
      core::ThrowIfFailed(SetAttribute(listing.get(), u"memory-type", GetMemoryType(memory)));
      core::ThrowIfFailed(SetAttribute(listing.get(), u"source-folder-name", folder.c_str()));
      core::ThrowIfFailed(AppendChild(nullptr, listings.get(), listing.get()));
    }
    const transfer::NodeRef existing(FindChildBySourceName(listing.get(), u"source-name", file->file->name));
    // A file already listed keeps its first entry, even if its size or time now differs.
    if (existing) return;
    const transfer::NodeRef element(CreateElement(u"file"));
    core::ThrowIfFailed(AppendChild(nullptr, listing.get(), element.get()));
    core::ThrowIfFailed(SetAttribute(element.get(), u"source-name", file->file->name));
    core::ThrowIfFailed(SetAttribute(element.get(), u"modified", transfer::ModifiedText(file->file->modified).c_str()));
    core::ThrowIfFailed(SetAttribute(element.get(), u"size", transfer::SizeText(file->file->size).c_str()));
  });
}

std::u16string CYerlWriter::MakeLogFileName() const {
  // Needs session_, which Upload checks beforehand. Computer PC1 with start T gives PC1_T.tfr.
  return transfer::ComputerName() + u"_" + std::u16string(TextOf(session_->GetTransferStart())) + u".tfr";
}

std::u16string CYerlWriter::GetDeviceLogFolder() const {
  if (settings_ == nullptr || memoryName_ == nullptr) return kDefaultLogFolder;
  // The settings are walked until a null entry ends them. The first entry whose type matches the
  // memory name wins, and entries without a type are passed over.
  for (int32_t index = 0;; ++index) {
    const YerlMemorySetting* setting = settings_->GetMemorySetting(index);
    if (setting == nullptr) return kDefaultLogFolder;
    if (setting->memoryType != nullptr &&
        transfer::SameNameIgnoringCase(TextOf(setting->memoryType.get()), TextOf(memoryName_.get())))
      return u"\\\\" + std::u16string(TextOf(setting->folder.get()));
  }
}

uint32_t CYerlWriter::Upload() {
  return core::Guarded([&] {
    if (session_ == nullptr) throw uint32_t{ErrorBadPointer};
    BSTR xml = nullptr;
    core::ThrowIfFailed(GetXml(&xml));
    const platform::BstrOwner text(xml);
    if (text == nullptr) throw uint32_t{ErrorUnexpected};
    const int length = static_cast<int>(SysStringLen(text.get()));
    // Measured with the terminator, so even an empty document asks for at least one byte of
    // buffer.
    const int measured = WideCharToMultiByte(CP_UTF8, 0, text.get(), length + 1, nullptr, 0, nullptr, nullptr);
    if (measured <= 0) throw uint32_t{ErrorUnexpected};
    const std::unique_ptr<uint8_t, TransferBufferFree> buffer(OstrumAllocBuffer(static_cast<uint32_t>(measured)));
    if (buffer == nullptr) throw uint32_t{ErrorOutOfMemory};
    // The terminator is left out this time: three ASCII characters measure 4 and write 3. An empty
    // text skips the call, because WideCharToMultiByte fails on a length of 0.
    const int written = length == 0 ? 0
                                    : WideCharToMultiByte(CP_UTF8, 0, text.get(), length,
                                                          reinterpret_cast<char*>(buffer.get()), measured, nullptr,
                                                          nullptr);
    if (length != 0 && written <= 0) throw uint32_t{ErrorUnexpected};
    const std::u16string name = MakeLogFileName();
    // From here on GetFilePath gives the name used on the phone, and the record below points at
    // that stored string.
    core::ThrowIfFailed(SetFilePath(name.c_str()));
    OSTRUM_FILE_INFO record{};
    record.name = filePath_.get();
    record.attributes = kLogFileAttributes;
    record.size = static_cast<uint32_t>(written);
    const std::u16string folder = GetDeviceLogFolder();
    return OstrumWriteFile(session_->FileSystemSession(), &record, buffer.get(), folder.c_str());
  });
}
