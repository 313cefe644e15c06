/*
 * Converts between multimedia message files and the native CA_MMS_DATA record. On reading,
 * TakeOutput checks and empties the caller's record, and ReadByFileNames loads the file and fills
 * a record from both its name and its contents. On writing, WriteMessage builds a file name from
 * the record's fields, places the payload under that name in the exchange folder and starts the
 * import. A record owns its payload, its address array and the address strings, which
 * FreeMmsRecord releases together.
 */
#include "content/qel/QelFtMmsContent.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "content/DateTimeConversions.h"
#include "content/RecordHelpers.h"
#include "content/qel/MessageFileHeader.h"
#include "content/qel/MessageFileName.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/Memory.h"

namespace {

constexpr uint32_t kMmsRecordSize = 56;
constexpr uint32_t kInboxFolder = 1;
constexpr uint32_t kKindReceived = 1;
constexpr uint32_t kKindOther = 3;
constexpr uint32_t kListingPauseMs = 20;

// Frees the strings before the array that holds them, then resets pointers and counts so that a
// second call finds nothing left to free. Size, date and flags stay as they were.
void FreeMmsRecord(CA_MMS_DATA& record) {
  if (record.addresses != nullptr) {
    for (uint8_t i = 0; i < record.addressCount; ++i) SafeSysFreeString(record.addresses[i].address);
    SafeHeapFree(record.addresses, false);
  }
  SafeHeapFree(record.data, false);
  record.addresses = nullptr;
  record.addressCount = 0;
  record.data = nullptr;
  record.dataSize = 0;
}

// Chooses the address type: one at sign anywhere makes it an e-mail address, while digits alone,
// or an empty text, count as a phone number.
bool HoldsAtSign(const WCHAR* text) {
  for (; *text != 0; ++text) {
    if (*text == u'@') return true;
  }
  return false;
}

// Reads the message file `name` of the folder of `code` into `record`: the
// name's time, status and kind, then the payload and the address.
uint32_t FillFromFile(const std::vector<uint8_t>& file, uint32_t code, const WCHAR* name, CA_MMS_DATA& record) {
  // An empty file is a success that leaves the record with nothing but its size.
  if (file.empty()) return ResultOk;
  if (MessageTimeFromName(name, record.date)) SetDateTimeOffsets(&record.date);
  std::vector<uint8_t> payload;
  ReadMessageFilePayload(static_cast<uint32_t>(file.size()), file.data(), payload);
  // Without a payload, data stays null and dataSize 0, so the two agree.
  if (!payload.empty()) {
    record.data = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(payload.size()), payload.data()));
    if (record.data == nullptr) throw uint32_t{ErrorOutOfMemory};
    record.dataSize = static_cast<uint32_t>(payload.size());
  }
  // The shifts bind tighter than the "or": the status goes to its own position and the kind starts
  // at bit 12. Folder code 1 gives 1 << 12 = 0x1000, any other code 3 << 12 = 0x3000.
  record.flags = ParseMessageFileName(name).status << MessageStatusShift |
                 (code == kInboxFolder ? kKindReceived : kKindOther) << 12;
  platform::BstrOwner address;
  // A failure here does not stop the filling; it is returned at the end, with the date, payload
  // and flags already in the record.
  const uint32_t result = ReadMessageFileAddress(static_cast<uint32_t>(file.size()), file.data(), address);
  if (address != nullptr) {
    auto* item = static_cast<ITEM_ADDRESS*>(HeapAllocCopy(sizeof(ITEM_ADDRESS), nullptr));
    // The string passes to the record once there is a block to hold it; until then its owner frees
    // it.
    if (item != nullptr) {
      *item = {sizeof(ITEM_ADDRESS), HoldsAtSign(address.get()) ? AddressEmail : AddressPhone, address.release()};
      record.addresses = item;
      record.addressCount = 1;
    }
  }
  return result;
}

}  // namespace

CQelFtMMSContent::CQelFtMMSContent() : CQelMessageFileContent(MessageFileKindMultimedia, kListingPauseMs, {}) {}

CQelFtMMSContent::~CQelFtMMSContent() { Close(); }

uint32_t CQelFtMMSContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&] { return OpenMessageFiles(serial, media); });
}

// Builds an 8-byte key: two zero bytes, the low 16 bits of the folder code, then the message id,
// most significant byte first. Code 1 with id 0x12345678 gives 00 00 00 01 12 34 56 78.
CQelMessageFileContent::MessageKey CQelFtMMSContent::KeyOfGroup(uint32_t code, const MessageGroup& group) const {
  const uint32_t id = group.messageId;
  return {0, 0, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), static_cast<uint8_t>(id >> 24),
          static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
}

// The old contents are overwritten, not freed, so a caller that reuses a filled record calls
// FreeItemData first. The zeroed pointers let ReadByFileNames release the record before filling
// it.
bool CQelFtMMSContent::TakeOutput(uint32_t, void* item) const {
  auto* record = static_cast<CA_MMS_DATA*>(item);
  if (record->size != kMmsRecordSize) return false;
  *record = CA_MMS_DATA{};
  record->size = kMmsRecordSize;
  return true;
}

uint32_t CQelFtMMSContent::ReadByFileNames(uint32_t code, std::vector<platform::BstrOwner>& names, uint32_t,
                                           void* item) {
  // The first name alone is read; further names of the message are ignored.
  if (names.empty() || names.front() == nullptr) return ErrorBadPointer;
  const WCHAR* name = names.front().get();
  std::vector<uint8_t> file;
  const uint32_t read = ReadMessageFile(code, name, file);
  if (read != ResultOk) return read;
  // Filled apart from the caller's record, which therefore stays unchanged if the file cannot be
  // read or the filling throws.
  CA_MMS_DATA record{};
  record.size = kMmsRecordSize;
  uint32_t result = ResultOk;
  try {
    result = FillFromFile(file, code, name, record);
  } catch (uint32_t) {
    // The record has no owner object, so a payload already allocated is freed here before the
    // error travels on.
    FreeMmsRecord(record);
    throw;
  }
  auto* out = static_cast<CA_MMS_DATA*>(item);
  // The copy below hands the pointers to the caller, so the local record must not be freed after
  // it. This happens for a failed address result too, and the caller then still has a record to
  // free.
  FreeMmsRecord(*out);
  *out = record;
  return result;
}

uint32_t CQelFtMMSContent::WriteMessage(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    // Of the identifier only the folder is used: the index plays no part, and the message goes out
    // as a new file.
    const uint32_t code = DeviceFolderOf(id->folderId);
    if (format != ItemDataNative) return ErrorBadArgument;
    const auto* record = static_cast<const CA_MMS_DATA*>(item);
    // Both size and pointer are required, because the file's bytes are copied from that range
    // below.
    if (record->size != kMmsRecordSize || record->dataSize == 0 || record->data == nullptr) return ErrorBadArgument;
    // The file name has room for one recipient, so the first address is taken, or null when there
    // is none.
    const WCHAR* recipient = record->addressCount != 0 && record->addresses != nullptr
                                 ? record->addresses[0].address
                                 : nullptr;
    // The reverse of the packing in FillFromFile: the status bits are masked out and moved down
    // before MessageFileNameStatus fits them to the folder.
    const uint32_t status = MessageFileNameStatus(code, (record->flags & MessageStatusMask) >> MessageStatusShift);
    MessageFileNameFields name{MessageFileKindMultimedia, code, status, &record->date, 0, 0, 0, recipient};
    std::vector<ExchangeFile> files;
    files.push_back({MakeMessageFileName(name), std::vector<uint8_t>(record->data, record->data + record->dataSize)});
    // Taken before the first write and held until the lambda returns, so the import runs under the
    // same lock as the files it picks up.
    const ExchangeFolderLock exchange(PhoneConnectionId());
    const uint32_t written = WriteExchangeFiles(files);
    // Import starts after a complete write only; the caller receives the result of the write.
    if (written == ResultOk) Import();
    return written;
  });
}

uint32_t CQelFtMMSContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    core::CheckPointer(item);
    if (format != ItemDataNative) return;
    auto* record = static_cast<CA_MMS_DATA*>(item);
    // The size is tested first, since a record of another layout would have its pointers read from
    // the wrong places.
    if (record->size != kMmsRecordSize) throw uint32_t{ErrorBadArgument};
    FreeMmsRecord(*record);
  });
}

uint32_t CQelFtMMSContent::ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    core::CheckPointer(id);
    core::CheckPointer(item);
    // Called for its failure on an unknown folder; the code itself is not used.
    DeviceFolderOf(id->folderId);
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ResultOk;
  });
}
