// The feature phone's messages restore reading a hostile messages section in
// both its forms: the message form (user folders, blocks, stored messages)
// read as the handler reads it with a recorder in the phone's place, and the
// two file list blocks of the file form read as the handler reads them, each
// confined to its own root. No record may go out with a length that has no
// block, a location or bytes at 7 and 8 its folder does not give, or bytes
// read from beyond the section; no file record may be taken outside its root.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "RuvResultCodes.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DevicePaths.h"
#include "backup/families/MessagesSection.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

// The least an item record takes.
constexpr uint64_t kRecordBytes = 22;

const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"msg");
  return container;
}

std::u16string_view TextOf(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

// Takes what a phone would be sent, refuses every third message as a full
// phone would, and asks for a cancel after a number of them.
class Recorder : public backup::qel::MessageFolderPhone {
 public:
  Recorder(CFileAccess& file, uint32_t cancelAfter) : file_(file), cancelAfter_(cancelAfter) {}

  bool Cancelled() const override { return cancelAfter_ != 0 && stored_ >= cancelAfter_; }
  uint32_t CreateFolder(uint8_t folder, const WCHAR* name) override {
    if (folder <= backup::qel::kLastFixedMessageFolder || name == nullptr || TextOf(name).empty()) __builtin_trap();
    Inside();
    return ResultOk;
  }
  uint32_t StoreMessage(SMS_RECORD_MSG& record) override {
    Inside();
    if (record.size != SmsReadRecordSize || !backup::qel::IsWholeMessageRecord(record)) __builtin_trap();
    if (record.folder != SmsFolderTemplates && record.location != 0) __builtin_trap();
    if ((record.storeKind == SmsStoreReceived) != (record.folder == SmsFolderInbox)) __builtin_trap();
    if (record.folder == SmsFolderSent && record.status != 1) __builtin_trap();
    // Every block is whole: touch its last byte.
    for (const auto& [length, block] : {std::pair<uint64_t, const uint8_t*>{record.timeStampLength, record.timeStamp},
                                        {record.spareLength, record.spare},
                                        {record.firstLength, record.firstAddress},
                                        {record.secondLength, record.secondAddress},
                                        {record.extraLength, record.extra},
                                        {record.octets, record.userData}}) {
      if (length != 0) touched_ = touched_ ^ block[length - 1];
    }
    ++stored_;
    return stored_ % 3 == 0 ? ErrorDeviceFull : ResultOk;
  }

 private:
  void Inside() const {
    if (file_.GetPosition() > file_.GetSectionEnd()) __builtin_trap();
  }

  CFileAccess& file_;
  uint32_t cancelAfter_;
  uint32_t stored_ = 0;
  volatile uint8_t touched_ = 0;
};

void ReadFileBlock(CFileAccess& file, uint32_t subItem, const WCHAR* root) {
  if (file.FindSubItem(subItem) != ResultOk) return;
  const uint64_t end = file.GetSectionEnd();
  const uint32_t count = file.ReadDWord();
  if (!file.CountFits(count, kRecordBytes)) return;
  for (uint32_t at = 0; at < count; ++at) {
    backup::qel::StoredRecord record;
    const uint32_t read = backup::qel::ReadConfinedRecord(file, root, record);
    if (file.GetPosition() > end) __builtin_trap();
    if (read == ResultOk && !backup::qel::LiesWithin(root, TextOf(record.folder))) __builtin_trap();
    if (read == ResultOk && !backup::qel::IsPlainName(TextOf(record.info.name))) __builtin_trap();
    if (read == ErrorBadSection) break;
  }
  file.EndSubItem();
}

// The input's first byte is the cancel point (0: none), the next two the
// length of the message form's payload, the next one that of the settings
// block; the rest is the message tree's block.
bool WriteContainer(const uint8_t* data, size_t size) {
  if (size < 4) return false;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != ResultOk) return false;
  const uint8_t* at = data + 4;
  size_t left = size - 4;
  const size_t messageBytes = std::min<size_t>(static_cast<size_t>(data[1] | data[2] << 8), left);
  file.BeginSection(backup::XrbSectionMessages);
  if (messageBytes != 0) file.WriteBytes(static_cast<uint32_t>(messageBytes), at);
  file.CloseSection();
  at += messageBytes;
  left -= messageBytes;
  const size_t settingsBytes = std::min<size_t>(data[3], left);
  file.BeginSection(backup::XrbSectionSettings);
  file.BeginSubItem(0x303);
  if (settingsBytes != 0) file.WriteBytes(static_cast<uint32_t>(settingsBytes), at);
  file.EndSubItem();
  file.BeginSubItem(0x304);
  if (left > settingsBytes) file.WriteBytes(static_cast<uint32_t>(left - settingsBytes), at + settingsBytes);
  file.EndSubItem();
  file.CloseSection();
  return file.Close() == ResultOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteContainer(data, size)) return 0;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessRead) != ResultOk) return 0;
  if (file.OpenSection(backup::XrbSectionMessages) == ResultOk) {
    Recorder phone(file, data[0]);
    backup::qel::RestoreStoredMessages(file, phone);
    if (file.GetPosition() > file.GetSectionEnd()) __builtin_trap();
    file.CloseSection();
  }
  if (file.OpenSection(backup::XrbSectionSettings) == ResultOk) {
    ReadFileBlock(file, 0x303, backup::qel::kMessageSettingsFolder);
    ReadFileBlock(file, 0x304, backup::qel::kMessageRoot);
    file.CloseSection();
  }
  file.Close();
  return 0;
}
