/*
 * Serves multimedia messages that a phone keeps as files, taking much of what a record holds from
 * the file name. Listing and reading go through the session, while deleting sends the phone a
 * message over the connection. Writing needs both: the file goes into the exchange folder first,
 * then the phone is asked to import it. A record filled by a read belongs to the caller until
 * `FreeItemData` releases it.
 */
#include "pim/FtMmsHandler.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "content/qel/FileMessageCommands.h"
#include "content/qel/MessageFileHeader.h"
#include "content/qel/MessageFileName.h"
#include "content/qel/MessageFileSession.h"
#include "core/Guarded.h"
#include "core/vesk/VeskCatalogue.h"
#include "outside/Ostrum.h"
#include "outside/VeskMessageFiles.h"
#include "pim/PimMessageFiles.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

namespace {

constexpr uint32_t kOutboxId = 2;
constexpr uint32_t kOutboxStatus = 7;
// Zero-based, so a name needs at least 27 characters to carry a status.
constexpr size_t kStatusCharacter = 26;
// The address length the PIM multimedia name template carries.
constexpr char16_t kMultimediaAddressLength = u'C';

// A read overwrites the record without freeing anything, so one that still holds data is refused.
bool IsEmptyMmsOutput(const PIM_MMS_DATA& record) {
  return record.size == PimMmsDataSize && record.flags == 0 && record.dataSize == 0 && record.data == nullptr;
}

// Both free functions accept null; only reaching into the address record needs a check. One
// address is freed, the most a read makes.
void FreeMmsFields(PIM_MMS_DATA& record) {
  if (record.address != nullptr) {
    SysFreeString(record.address->address);
    CoTaskMemFree(record.address);
  }
  CoTaskMemFree(record.data);
  record.address = nullptr;
  record.addressCount = 0;
  record.data = nullptr;
  record.dataSize = 0;
}

// The message's address record, or none when it cannot be had.
PIM_MMS_ADDRESS* NewMmsAddress(platform::BstrOwner text) {
  // `text` still owns the string if this fails, so it is freed on return; ownership passes on only
  // once the record exists.
  auto* address = static_cast<PIM_MMS_ADDRESS*>(CoTaskMemAlloc(sizeof(PIM_MMS_ADDRESS)));
  if (address == nullptr) return nullptr;
  // An "@" anywhere makes it an e-mail address; all else, empty text included, counts as a phone
  // number.
  const std::u16string_view view(text.get(), SysStringLen(text.get()));
  *address = {0, view.find(u'@') != std::u16string_view::npos ? AddressEmail : AddressPhone, text.release()};
  return address;
}

}  // namespace

CFTMmsHandler::~CFTMmsHandler() { Close(); }

uint32_t CFTMmsHandler::GetUIDList(uint32_t* count, PIM_UID** list) {
  return core::Guarded([&]() -> uint32_t {
    // Success without a session leaves `count` and `list` untouched.
    if (session_ == nullptr) return ResultOk;
    std::vector<PIM_UID> uids;
    const uint32_t listed = pim::ListPimMessageFiles(session_, targetPath_.Id(), MessageFileKindMultimedia, uids);
    return listed != ResultOk ? listed : HandOutPimUids(uids, count, list);
  });
}

uint32_t CFTMmsHandler::ReadItem(const PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    auto* out = static_cast<PIM_MMS_DATA*>(item);
    if (format != ItemDataNative || !IsEmptyMmsOutput(*out)) return ErrorBadArgument;
    const std::optional<std::u16string> name = FileNameOf(uid);
    if (!name) return ErrorBadArgument;
    // Cleared before the session check, so that a success without a session still leaves a defined
    // date.
    out->date = PIM_DATE_TIME{};
    if (session_ == nullptr) return ResultOk;
    std::vector<uint8_t> file;
    const uint32_t read =
        ReadMessageFileIn(session_, pim::PimMessageFolderPath(targetPath_.Id()), name->c_str(), file);
    if (read != ResultOk) return read;
    PIM_MMS_DATA record{};
    record.size = PimMmsDataSize;
    const char16_t statusDigit = name->size() > kStatusCharacter ? (*name)[kStatusCharacter] : u'0';
    // The low four bits of a digit character are its value: '7' is 0x37 and gives 7. A name too
    // short for a status gives 0.
    record.flags = (static_cast<uint32_t>(statusDigit) & 0xF) << MessageStatusShift;
    // An empty file still succeeds, with only the size and status set and no date.
    if (file.empty()) {
      *out = record;
      return ResultOk;
    }
    if (const std::optional<PIM_DATE_TIME> date = pim::PimMessageTimeFromName(name->c_str())) record.date = *date;
    std::vector<uint8_t> payload;
    ReadMessageFilePayload(static_cast<uint32_t>(file.size()), file.data(), payload);
    if (!payload.empty()) {
      record.data = static_cast<uint8_t*>(CoTaskMemAlloc(payload.size()));
      // Thrown before `*out` is assigned, so the caller's record has no half-built pointers.
      if (record.data == nullptr) throw uint32_t{ErrorOutOfMemory};
      std::memcpy(record.data, payload.data(), payload.size());
      record.dataSize = static_cast<uint32_t>(payload.size());
    }
    platform::BstrOwner address(nullptr);
    // The answer is held back until the record is handed over: even when it is an error, the
    // caller receives the payload and must free it.
    const uint32_t answer = ReadMessageFileAddress(static_cast<uint32_t>(file.size()), file.data(), address);
    if (address != nullptr) {
      record.address = NewMmsAddress(std::move(address));
      record.addressCount = record.address != nullptr ? 1 : 0;
    }
    *out = record;
    return answer;
  });
}

uint32_t CFTMmsHandler::DeleteItem(const PIM_UID* uid) {
  return core::Guarded([&]() -> uint32_t {
    const std::optional<std::u16string> name = FileNameOf(uid);
    if (!name) return ErrorBadArgument;
    // The name is checked first, so a bad identifier is refused even when there is no phone to
    // ask.
    if (session_ == nullptr || connection_ == nullptr) return ResultOk;
    MESSAGE_DELETE_MSG request{0, MessageIdFromName(name->c_str())};
    return VeskSendMessage(connection_, VeskMsgMessageDelete, &request);
  });
}

uint32_t CFTMmsHandler::WriteItem(PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    const auto* record = static_cast<const PIM_MMS_DATA*>(item);
    if (format != ItemDataNative || record->size != PimMmsDataSize) return ErrorBadArgument;
    if (record->dataSize != 0 && record->data == nullptr) return ErrorBadArgument;
    *uid = PIM_UID{};
    const uint32_t folder = targetPath_.Id();
    // `*uid` is already zeroed when an unknown folder is refused, but not when the arguments above
    // are.
    if (const uint32_t known = RequireTargetFolder(folder); known != ResultOk) return known;
    // Held until the function returns, so it covers both writing the file and importing it.
    const ExchangeFolderLock exchange(connectionId_);
    uint32_t written = ResultOk;
    // A record without data writes no file, yet the import below still runs.
    if (record->dataSize != 0) {
      MessageFileNameFields fields;
      fields.kind = MessageFileKindMultimedia;
      fields.folder = folder;
      // In the outbox the status is always 7, whatever the record's flags say.
      fields.status = folder == kOutboxId ? kOutboxStatus : (record->flags & MessageStatusMask) >> MessageStatusShift;
      // Year 0 marks a missing date, the same form a read gives a message whose name has no time.
      fields.seconds = record->date.year != 0 ? pim::PimMessageSeconds(record->date) : 0;
      fields.fixedAddressLength = kMultimediaAddressLength;
      std::vector<MessageExchangeFile> files;
      // Only the PDU bytes go into the file; the record's separate address is not used.
      files.push_back({MakeMessageFileName(fields), std::vector<uint8_t>(record->data, record->data + record->dataSize)});
      written = WriteMessageExchangeFiles(session_, files);
    }
    // Runs even after a failed write; the code returned is the write's.
    if (connection_ != nullptr) ImportExchangeFolder(connection_);
    return written;
  });
}

uint32_t CFTMmsHandler::FreeItemData(uint32_t, void* item) {
  return core::Guarded([&]() -> uint32_t {
    auto* record = static_cast<PIM_MMS_DATA*>(item);
    if (record->size != PimMmsDataSize) return ErrorBadArgument;
    // The size stays set, so a second call finds null pointers and succeeds.
    FreeMmsFields(*record);
    return ResultOk;
  });
}
