/*
 * Lists, reads, writes and deletes the text messages of one selected phone folder, where each
 * message is one or more files whose names carry folder, status, time and split data. GetUIDList
 * shows a split message once, under its first listed file, and ReadRecord finds the other parts
 * again from that name through FindSmsParts. Writing and deleting go through the phone: new files
 * wait in the exchange folder for an import, and a delete is a message sent over the connection.
 * The session, connection and target folder come from the base class, so a handler must be opened
 * and given a folder first.
 */
#include "pim/FtSmsHandler.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/qel/FileMessageCommands.h"
#include "content/qel/MessageFileName.h"
#include "content/qel/MessageFileSession.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/qel/SmsMessageFiles.h"
#include "content/sms/SmsTime.h"
#include "core/Guarded.h"
#include "core/vesk/VeskCatalogue.h"
#include "outside/Crandel.h"
#include "outside/Ostrum.h"
#include "outside/VeskMessageFiles.h"
#include "pim/PimMessageFiles.h"
#include "pim/PimSmsRecord.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kOutboxId = 2;
constexpr uint32_t kOutboxStatus = 7;
constexpr size_t kStatusCharacter = 26;
constexpr uint32_t kNoStamp = 0xFFFFFFFF;
constexpr int64_t kSecondsPerQuarterHour = 900;
constexpr uint8_t kSince1970 = 0;

// The status nibble of a device name (its character 26).
uint32_t StatusBitsOf(const std::u16string& name) {
  const char16_t digit = name.size() > kStatusCharacter ? name[kStatusCharacter] : u'0';
  return (static_cast<uint32_t>(digit) & 0xF) << MessageStatusShift;
}

// The stamp's wall-clock time, the phone's local time; none without a stamp.
std::optional<PIM_DATE_TIME> StampTime(const SMS_PDU_TIME& stamp) {
  // A stamp of 0 or of all ones means that no time was recorded.
  if (stamp.value == 0 || stamp.value == kNoStamp) return std::nullopt;
  // The zone counts quarter hours, so a zone of 4 adds 4 * 900 = 3600 seconds, one hour, and turns
  // the stamp into wall-clock time.
  const int64_t seconds = int64_t{stamp.value} + kSecondsPerQuarterHour * stamp.zone;
  std::tm local{};
  TimeFromSecondsSince1980(static_cast<uint32_t>(seconds), &local, kSince1970);
  // The fields start at zero and no real date has day 0, so a zero day with a zero year is taken
  // as no time at all.
  if (local.tm_year == 0 && local.tm_mday == 0) return std::nullopt;
  return pim::PimDateTimeOfTm(local);
}

// What the files gave, in the COM task memory of the PIM records.
void TakeContent(SmsFileContent& content, PIM_SMS_DATA& record) {
  if (!content.text.empty()) {
    record.text = static_cast<uint8_t*>(CoTaskMemAlloc(content.text.size()));
    if (record.text == nullptr) throw uint32_t{ErrorOutOfMemory};
    std::memcpy(record.text, content.text.data(), content.text.size());
    record.textLength = static_cast<uint32_t>(content.text.size());
  }
  if (content.address != nullptr) {
    auto* address = static_cast<ITEM_ADDRESS*>(CoTaskMemAlloc(sizeof(ITEM_ADDRESS)));
    if (address == nullptr) throw uint32_t{ErrorOutOfMemory};
    *address = {sizeof(ITEM_ADDRESS), AddressPhone, content.address.release()};
    record.addresses = address;
    record.addressCount = 1;
  }
}

// The parts of a split message are one item: the first listed file of each
// key and part count names it.
struct SplitKey {
  uint16_t GroupKey;
  uint8_t partCount;
  // The set in GetUIDList needs this order. The part count belongs to it, so messages that share a
  // GroupKey but have 2 and 3 parts stay two items.
  auto operator<=>(const SplitKey&) const = default;
};

std::optional<SplitKey> SplitKeyOf(const WCHAR* name) {
  const ParsedMessageFileName parsed = ParseMessageFileName(name);
  // A zero GroupKey or part count marks a message that is a single file, which is never merged
  // with another.
  if (parsed.GroupKey == 0 || parsed.partCount == 0) return std::nullopt;
  return SplitKey{parsed.GroupKey, parsed.partCount};
}

}  // namespace

// Close has to run here and not in the base destructor: by then the virtual call to
// OnDisconnecting would reach the base's empty version, and this object would stay registered as a
// listener.
CFTSmsHandler::~CFTSmsHandler() { Close(); }

uint32_t CFTSmsHandler::OnConnected() {
  VeskRegisterNotificationIF(connection_, VeskRegisterOn, this);
  VeskRegisterNotification(connection_, VeskRegisterOn, VeskNtfMessageFileId);
  // Only this last answer is returned, and it becomes the answer of Open.
  return VeskRegisterNotification(connection_, VeskRegisterOn, VeskNtfMessageStatusId);
}

void CFTSmsHandler::OnDisconnecting() {
  // Undoes OnConnected while the connection is still open, and drops the listener itself last.
  VeskRegisterNotification(connection_, VeskRegisterOff, VeskNtfMessageFileId);
  VeskRegisterNotification(connection_, VeskRegisterOff, VeskNtfMessageStatusId);
  VeskRegisterNotificationIF(connection_, VeskRegisterOff, this);
}

void CFTSmsHandler::OnNotification(uint32_t notificationId, const void* payload) {
  if (notificationId == VeskNtfMessageFileId) ReportEvent(ContentSms, PimEventItemReceived, nullptr);
  if (notificationId == VeskNtfMessageStatusId && IsMessageStatusPayload(payload)) {
    ReportEvent(ContentSms, PimEventItemChanged, nullptr);
  }
}

uint32_t CFTSmsHandler::GetUIDList(uint32_t* count, PIM_UID** list) {
  return core::Guarded([&]() -> uint32_t {
    // Without a session the call succeeds and leaves *count and *list untouched.
    if (session_ == nullptr) return ResultOk;
    std::vector<PIM_UID> files;
    const uint32_t listed = pim::ListPimMessageFiles(session_, targetPath_.Id(), MessageFileKindText, files);
    if (listed != ResultOk) return listed;
    std::vector<PIM_UID> uids;
    std::set<SplitKey> taken;
    for (const PIM_UID& file : files) {
      const std::optional<std::u16string> name = pim::PimUidFileName(file);
      if (!name) continue;
      const std::optional<SplitKey> key = SplitKeyOf(name->c_str());
      // Three files with the same GroupKey and a part count of 3 give one identifier, that of the
      // file listed first. Files without a split key skip this test and are all kept.
      if (key && !taken.insert(*key).second) continue;
      uids.push_back(file);
    }
    return HandOutPimUids(uids, count, list);
  });
}

uint32_t CFTSmsHandler::FindSmsParts(const std::u16string& name, std::vector<platform::BstrOwner>& parts) {
  const ParsedMessageFileName wanted = ParseMessageFileName(name.c_str());
  std::vector<PIM_UID> files;
  const uint32_t listed = pim::ListPimMessageFiles(session_, targetPath_.Id(), MessageFileKindText, files);
  if (listed != ResultOk) return listed;
  // One slot for each part, at part number minus one: part 2 of 3 goes to found[1] whatever its
  // place in the listing.
  std::vector<std::u16string> found(wanted.partCount);
  for (const PIM_UID& file : files) {
    const std::optional<std::u16string> candidate = pim::PimUidFileName(file);
    if (!candidate) continue;
    const ParsedMessageFileName parsed = ParseMessageFileName(candidate->c_str());
    // Part number 0 is ruled out before it is used as an index, and a number above the count would
    // fall outside the slots. When two files claim one part, the first listed keeps the slot.
    if (parsed.GroupKey != wanted.GroupKey || parsed.partCount != wanted.partCount || parsed.partNumber == 0 ||
        parsed.partNumber > wanted.partCount || !found[parsed.partNumber - 1].empty()) {
      continue;
    }
    found[parsed.partNumber - 1] = *candidate;
  }
  // A part the folder lacks is left out; the parts there are read in order.
  for (const std::u16string& part : found) {
    if (part.empty()) continue;
    parts.emplace_back(SysAllocStringLen(part.data(), static_cast<UINT>(part.size())));
    if (parts.back() == nullptr) throw uint32_t{ErrorOutOfMemory};
  }
  return ResultOk;
}

uint32_t CFTSmsHandler::ReadRecord(const std::u16string& name, PIM_SMS_DATA& record) {
  const std::u16string folder = pim::PimMessageFolderPath(targetPath_.Id());
  const MessageFileReader reader = [&](const WCHAR* file, std::vector<uint8_t>& bytes) {
    return ReadMessageFileIn(session_, folder, file, bytes);
  };
  SmsFileContent content;
  uint32_t read = ResultOk;
  if (!SplitKeyOf(name.c_str())) {
    read = ReadSmsFileContent(reader, name.c_str(), content);
  } else {
    std::vector<platform::BstrOwner> parts;
    read = FindSmsParts(name, parts);
    // No parts means the message is no longer in the folder, so its identifier is refused.
    if (read == ResultOk) read = parts.empty() ? ErrorBadArgument : ReadSmsPartsContent(reader, parts, content);
  }
  if (read != ResultOk) return read;
  // The status in the file name replaces whatever status the file content gave; the other flags
  // come from the content.
  record.flags = (content.flags & ~MessageStatusMask) | StatusBitsOf(name);
  TakeContent(content, record);
  // The stamp inside the message comes first. The time in the file name is used only while the
  // record still has no year.
  if (const std::optional<PIM_DATE_TIME> stamped = StampTime(content.timeStamp)) record.date = *stamped;
  if (record.date.year == 0) {
    if (const std::optional<PIM_DATE_TIME> named = pim::PimMessageTimeFromName(name.c_str())) record.date = *named;
  }
  return ResultOk;
}

uint32_t CFTSmsHandler::ReadItem(const PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (const uint32_t taken = TakePimSmsOutput(format, item); taken != ResultOk) return taken;
    const std::optional<std::u16string> name = FileNameOf(uid);
    if (!name) return ErrorBadArgument;
    if (session_ == nullptr) return ResultOk;
    // The read fills a working record, so a read that fails halfway returns before anything of it
    // is handed over to the caller's item.
    PimSmsWorkingRecord working(PimSmsWorkingRecord::Owner::Class, NewPimSmsRecord());
    const uint32_t read = ReadRecord(*name, working.Get());
    if (read != ResultOk) return read;
    return HandOverRead(format, CrandelKindSms, working, item);
  });
}

uint32_t CFTSmsHandler::DeleteItem(const PIM_UID* uid) {
  return core::Guarded([&]() -> uint32_t {
    const std::optional<std::u16string> name = FileNameOf(uid);
    if (!name) return ErrorBadArgument;
    if (session_ == nullptr || connection_ == nullptr) return ResultOk;
    // The phone is asked to delete by the message id taken from the name; no file is removed
    // through the session. A failure to send is reported as ErrorBadArgument whatever its own code
    // was.
    MESSAGE_DELETE_MSG request{0, MessageIdFromName(name->c_str())};
    return VeskSendMessage(connection_, VeskMsgMessageDelete, &request) == ResultOk ? ResultOk : ErrorBadArgument;
  });
}

uint32_t CFTSmsHandler::WriteItem(PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    const auto* record = static_cast<const PIM_SMS_DATA*>(item);
    if (format != ItemDataNative || record->size != PimSmsDataSize) return ErrorBadArgument;
    const uint32_t folder = targetPath_.Id();
    if (ValidateSmsItem(folder, record) != ResultOk) return ErrorBadArgument;
    *uid = PIM_UID{};
    // The folder is checked before any file is made, after *uid has been zeroed, so a refused
    // folder still leaves a zeroed identifier.
    if (const uint32_t known = RequireTargetFolder(folder); known != ResultOk) return known;
    const SmsFileMessage message{record->flags, record->text, record->textLength,
                                 record->addressCount != 0 ? record->addresses : nullptr};
    MessageFileNameFields name;
    name.folder = folder;
    // A message for the outbox gets a fixed status; in other folders the status follows the
    // record's flags.
    name.status = folder == kOutboxId ? kOutboxStatus : SmsRecordStatus(record->flags);
    name.seconds = record->date.year != 0 ? pim::PimMessageSeconds(record->date) : 0;
    std::vector<MessageExchangeFile> files;
    const uint32_t made = MakeSmsExchangeFiles(message, name, files);
    if (made != ResultOk) return made;
    // The lock is held until the return, so it spans the write, the import and the pause, and the
    // pause grows out of the number of files written.
    const ExchangeFolderLock exchange(connectionId_);
    const uint32_t written = WriteMessageExchangeFiles(session_, files);
    // The import is asked for even after a failed write, but the caller gets the answer of the
    // write.
    if (connection_ != nullptr) ImportExchangeFolder(connection_);
    Sleep(SmsImportPauseMs(files.size()));
    return written;
  });
}

uint32_t CFTSmsHandler::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] { return FreePimSmsItem(format, item); });
}
