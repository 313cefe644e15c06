/*
 * Turns text-message files of a phone into CA_SMS_DATA or versit records and back, on top of the
 * session, listing and key handling of the base class. A read arrives in ReadByFileNames with the
 * file names of one message, gets the bytes through ReaderOf and hands the finished record to the
 * caller. A write arrives in WriteMessage, is validated against the device folder and leaves
 * through WriteRecord as exchange files for the phone to import. The private helpers report some
 * failures by throwing uint32_t result codes, so they belong inside core::Guarded.
 */
#include "content/qel/QelFtSmsContent.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "RuvResultCodes.h"
#include "content/DateTimeConversions.h"
#include "content/RecordHelpers.h"
#include "content/qel/MessageFileName.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/qel/SmsMessageFiles.h"
#include "content/qel/SmsRecords.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "outside/Crandel.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

namespace {

// An empty text leaves the text pointer and length as they were. The length is set only after the
// allocation succeeded, so it never describes a missing block.
void SetText(CA_SMS_DATA& record, const std::vector<uint8_t>& text) {
  if (text.empty()) return;
  record.text = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(text.size()), text.data()));
  if (record.text == nullptr) throw uint32_t{ErrorOutOfMemory};
  record.textLength = static_cast<uint32_t>(text.size());
}

// The string stays with its BstrOwner until the address block exists, so a failed second
// allocation frees it. After release() the record holds both.
void SetAddress(CA_SMS_DATA& record, const WCHAR* text, uint32_t length) {
  platform::BstrOwner copy(SysAllocStringLen(text, length));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  auto* address = static_cast<ITEM_ADDRESS*>(HeapAllocCopy(sizeof(ITEM_ADDRESS), nullptr));
  if (address == nullptr) throw uint32_t{ErrorOutOfMemory};
  *address = {sizeof(ITEM_ADDRESS), AddressPhone, copy.release()};
  record.addresses = address;
  record.addressCount = 1;
}

// What the files gave, in the process heap of the content-access records.
void TakeContent(const SmsFileContent& content, CA_SMS_DATA& record) {
  record.flags = content.flags;
  SetText(record, content.text);
  if (content.address != nullptr) SetAddress(record, content.address.get(), SysStringLen(content.address.get()));
}

}  // namespace

CQelFtSMSContent::CQelFtSMSContent()
    : CQelMessageFileContent(MessageFileKindText, 0, {VeskNtfMessageFileId, VeskNtfMessageStatusId}) {}

// The base class has a defaulted destructor and a plain session handle, so without this call the
// file-system session would stay open.
CQelFtSMSContent::~CQelFtSMSContent() { Close(); }

uint32_t CQelFtSMSContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&] { return OpenMessageFiles(serial, media); });
}

void CQelFtSMSContent::OnNotification(uint32_t notificationId, const void* payload) {
  ReportMessageNotification(*this, notificationId, payload);
}

// Bytes 0 and 1 come from the time in the first file name, or are 0 without one; bytes 2-3 hold
// the folder code and 4-7 the message id, high byte first. The base class reads both back from
// these positions, so they must not move. For 5 March 14:37, folder 0x0102 and id 0x1A2B: minute
// 37, then 14|5|3 = 15, giving 25 0F 01 02 00 00 1A 2B in hex.
CQelMessageFileContent::MessageKey CQelFtSMSContent::KeyOfGroup(uint32_t code, const MessageGroup& group) const {
  ITEM_DATE_TIME time{};
  const bool timed = !group.names.empty() && MessageTimeFromName(group.names.front().get(), time);
  const uint32_t id = group.messageId;
  return {timed ? time.minute : uint8_t{0},
          timed ? static_cast<uint8_t>(time.hour | time.day | time.month) : uint8_t{0},
          static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), static_cast<uint8_t>(id >> 24),
          static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
}

bool CQelFtSMSContent::TakeOutput(uint32_t format, void* item) const {
  if (!IsEmptyOutput(format, item)) return false;
  if (format == ItemDataNative) static_cast<CA_SMS_DATA*>(item)->date = ITEM_DATE_TIME{};
  return true;
}

// The function keeps a bare this pointer, so it must not outlive the object; here it is used up
// within one read.
MessageFileReader CQelFtSMSContent::ReaderOf(uint32_t code) {
  return [this, code](const WCHAR* name, std::vector<uint8_t>& file) { return ReadMessageFile(code, name, file); };
}

uint32_t CQelFtSMSContent::ReadSmsFile(uint32_t code, const WCHAR* name, CA_SMS_DATA& record) {
  SmsFileContent content;
  const uint32_t read = ReadSmsFileContent(ReaderOf(code), name, content);
  // A file that was read but not decoded still answers ResultOk, with the record left as
  // NewSmsRecord made it and no date taken from the name.
  if (read != ResultOk || !content.decoded) return read;
  TakeContent(content, record);
  if (MessageTimeFromName(name, record.date)) SetDateTimeOffsets(&record.date);
  return ResultOk;
}

// Takes the date from the first name, so the names must not be empty and must already be in part
// order.
uint32_t CQelFtSMSContent::ReadSmsParts(uint32_t code, const std::vector<platform::BstrOwner>& names,
                                        CA_SMS_DATA& record) {
  SmsFileContent content;
  const uint32_t read = ReadSmsPartsContent(ReaderOf(code), names, content);
  if (read != ResultOk) return read;
  TakeContent(content, record);
  if (MessageTimeFromName(names.front().get(), record.date)) SetDateTimeOffsets(&record.date);
  return ResultOk;
}

uint32_t CQelFtSMSContent::ReadByFileNames(uint32_t code, std::vector<platform::BstrOwner>& names, uint32_t format,
                                           void* item) {
  if (names.empty()) return ErrorBadArgument;
  SmsWorkingRecord working(SmsWorkingRecord::Owner::Class, NewSmsRecord());
  CA_SMS_DATA& record = working.Get();
  uint32_t read = ResultOk;
  if (names.size() == 1) {
    read = ReadSmsFile(code, names.front().get(), record);
  } else {
    // Listing order need not be part order: parts listed as 3, 1, 2 become 1, 2, 3 here. The
    // caller's vector itself is reordered.
    std::stable_sort(names.begin(), names.end(), [](const platform::BstrOwner& left, const platform::BstrOwner& right) {
      return ParseMessageFileName(left.get()).partNumber < ParseMessageFileName(right.get()).partNumber;
    });
    read = ReadSmsParts(code, names, record);
  }
  if (read != ResultOk) return read;
  if (format == ItemDataNative) {
    std::memcpy(item, &record, sizeof record);
    // The copied record shares its text and address pointers with the working one, so the working
    // record must let go of them or the caller would be left with freed memory.
    working.Release();
    return ResultOk;
  }
  // The caller gets the converter's text here, so the working record keeps its own blocks and is
  // not released.
  return MapConverterResultCA(ConvertToVersit(CrandelKindSms, &record, static_cast<VERSIT_DATA*>(item)));
}

uint32_t CQelFtSMSContent::WriteMessage(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    const uint32_t code = DeviceFolderOf(id->folderId);
    if (format == ItemDataNative) {
      const auto* record = static_cast<const CA_SMS_DATA*>(item);
      // The size is compared first, so a record of another layout is refused before its other
      // fields are validated.
      if (record->size != SmsRecordSize || ValidateSmsItem(code, record) != ResultOk) return ErrorBadArgument;
      return WriteRecord(code, *record);
    }
    if (format != ItemDataVersit) return ErrorBadArgument;
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    SmsWorkingRecord converted(SmsWorkingRecord::Owner::Converter, NewSmsRecord());
    const uint32_t status = MapConverterResultCA(ConvertFromVersit(CrandelKindSms, versit, &converted.Get()));
    if (status != ResultOk) return status;
    // Converted text has to pass the same folder-dependent check as a native record before
    // anything reaches the phone.
    if (ValidateSmsItem(code, &converted.Get()) != ResultOk) return ErrorBadArgument;
    return WriteRecord(code, converted.Get());
  });
}

uint32_t CQelFtSMSContent::WriteRecord(uint32_t code, const CA_SMS_DATA& record) {
  const SmsFileMessage message{record.flags, record.text, record.textLength,
                               record.addressCount != 0 ? record.addresses : nullptr};
  MessageFileNameFields name;
  name.folder = code;
  name.status = MessageFileNameStatus(code, SmsRecordStatus(record.flags));
  // The name fields point into the record, so it has to stay alive until the exchange files are
  // made.
  name.date = &record.date;
  std::vector<ExchangeFile> files;
  const uint32_t made = MakeSmsExchangeFiles(message, name, files);
  if (made != ResultOk) return made;
  // The files are made before the lock is taken, so a message that cannot be encoded does not hold
  // up the exchange folder. The lock lasts to the end of the method and thus covers the write, the
  // import and the pause.
  const ExchangeFolderLock exchange(PhoneConnectionId());
  const uint32_t written = WriteExchangeFiles(files);
  // The import is requested whatever the write answered; the caller gets the answer of the write.
  Import();
  Sleep(SmsImportPauseMs(files.size()));
  return written;
}

uint32_t CQelFtSMSContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    core::CheckPointer(item);
    // The flags are touched only when the size field confirms the native layout.
    if (format == ItemDataNative && static_cast<CA_SMS_DATA*>(item)->size == SmsRecordSize) {
      static_cast<CA_SMS_DATA*>(item)->flags = 0;
    }
    FreeSmsItemData(format, item);
  });
}

uint32_t CQelFtSMSContent::ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    core::CheckPointer(id);
    core::CheckPointer(item);
    const uint32_t code = DeviceFolderOf(id->folderId);
    // The folder is resolved before the format is looked at, so an unknown folder id fails for
    // every format. Formats other than these two pass here and are refused by WriteMessage.
    if (format == ItemDataNative) return ValidateSmsItem(code, static_cast<const CA_SMS_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ResultOk;
  });
}

// An unknown folder id throws before the assignment, so the output keeps its old value.
uint32_t CQelFtSMSContent::GetDeviceFolderId(uint32_t folderId, uint32_t* deviceFolder) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(deviceFolder);
    *deviceFolder = DeviceFolderOf(folderId);
  });
}
