/*
 * Carries a phone's text messages over one device connection: the folder tree, listings, reads,
 * writes, sends and deletes. A listing reads each location of a folder, joins the parts that
 * belong together and packs each message into an 8-byte key; reading and deleting go back from
 * such a key to the locations holding the parts. Writing branches on the record's kind and folder,
 * and an outgoing record for the outbox is sent rather than stored. GetFolderInfo fills folders_,
 * which calls naming a message by index depend on, and GetIDList fills items_, where those indexes
 * are looked up. Helpers report trouble either as a returned code or by throwing a uint32_t, so
 * they are run inside core::Guarded.
 */
#include "content/qel/QelVeskSmsContent.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "RuvResultCodes.h"
#include "content/DateTimeConversions.h"
#include "content/ItemForms.h"
#include "content/RecordHelpers.h"
#include "content/qel/MessageFolderTree.h"
#include "content/qel/SmsExchange.h"
#include "content/qel/SmsRecords.h"
#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsAddress.h"
#include "content/sms/SmsSegments.h"
#include "content/sms/SmsTime.h"
#include "content/sms/SmsUserData.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "outside/Crandel.h"
#include "outside/VeskCalendar.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace {

using SmsMessageKey = CQelVeskSMSContent::SmsMessageKey;

constexpr uint32_t kListingPauseMs = 20;
// Must match the size of SmsMessageKey: the copies in KeyOf and KeyOfIndex move this many bytes
// into that array.
constexpr uint32_t kKeyLength = 8;
constexpr uint8_t kHiddenFolderCode = SmsFolderHidden;
constexpr uint32_t kFolderOptionsMessages = 0x701;
constexpr uint32_t kFolderOptionsSent = 8;
constexpr uint32_t kQuarterHourMinutes = 15;
constexpr uint8_t kZoneWest = 0x80;

// The key holds its 16-bit numbers high byte first, as ListMessages writes them: bytes 6 and 7 of
// 0x01 and 0x2C give location 300.
uint16_t KeyLocation(const SmsMessageKey& key) { return static_cast<uint16_t>(key[6] << 8 | key[7]); }
uint16_t KeyReference(const SmsMessageKey& key) { return static_cast<uint16_t>(key[4] << 8 | key[5]); }
uint32_t KeyFolder(const SmsMessageKey& key) { return static_cast<uint32_t>(key[2] << 8 | key[3]); }

// The cache knows a message by these eight bytes as one number. Listing, reading and deleting all
// have to form it here, or they would miss each other's entries.
uint64_t CacheKey(const SmsMessageKey& key) {
  uint64_t value = 0;
  KeyToU64(kKeyLength, key.data(), &value);
  return value;
}

// Copies the key out of the caller's block, so that nothing later depends on that block staying
// alive. A missing key or one of another length is thrown as ErrorBadPointer.
SmsMessageKey KeyOf(const CA_ITEM_ID& id) {
  if (id.keyLength != kKeyLength || id.key == nullptr) throw uint32_t{ErrorBadPointer};
  SmsMessageKey key;
  std::copy(id.key, id.key + kKeyLength, key.begin());
  return key;
}

// The other party of the first reply, in the process heap.
void TakeAddress(const SMS_RECORD_MSG& reply, CA_SMS_DATA& record) {
  platform::BstrOwner copy = content::sms::DecodeOtherParty(reply);
  if (copy == nullptr) return;
  auto* address = static_cast<ITEM_ADDRESS*>(HeapAllocCopy(sizeof(ITEM_ADDRESS), nullptr));
  // The string still belongs to `copy` at this point, so the throw frees it; it moves into the
  // address only with release() once the block exists.
  if (address == nullptr) throw uint32_t{ErrorOutOfMemory};
  *address = {sizeof(ITEM_ADDRESS), AddressPhone, copy.release()};
  record.addresses = address;
  record.addressCount = 1;
}

// The time stamp as universal time with its second, then the date block
// instead when the phone keeps one.
void TakeDate(const SMS_RECORD_MSG& reply, CA_SMS_DATA& record) {
  if (reply.timeStampLength != 0 && reply.timeStamp != nullptr) {
    SMS_TIME_FIELDS fields{};
    DecodeServiceCentreTimeStampLocal(reply.timeStampLength, reply.timeStamp, &fields, nullptr);
    // The fields start zeroed, so a year of 0 means the stamp gave no date, and the record's date
    // is left as it was.
    if (fields.year != 0) {
      record.date.year = static_cast<uint16_t>(fields.year);
      record.date.month = static_cast<uint8_t>(fields.month);
      record.date.day = static_cast<uint8_t>(fields.day);
      record.date.hour = static_cast<uint8_t>(fields.hour);
      record.date.minute = static_cast<uint8_t>(fields.minute);
      record.date.second = static_cast<uint8_t>(fields.second);
      SetDateTimeOffsets(&record.date);
    }
  }
  // The block also brings its own two offsets, which replace those that SetDateTimeOffsets worked
  // out for the time stamp.
  if (reply.date != nullptr) {
    const SMS_DATE_BLOCK& block = *reply.date;
    record.date.year = block.year;
    record.date.month = block.month;
    record.date.day = block.day;
    record.date.hour = block.hour;
    record.date.minute = block.minute;
    record.date.second = block.second;
    record.date.utcOffset = block.utcOffset;
    record.date.periodOffset = block.periodOffset;
  }
}

void TakeFlags(const SMS_RECORD_MSG& reply, CA_SMS_DATA& record) {
  // Flags are only added, so the kind bits have to be clear beforehand. A reply of neither kind
  // below adds no kind bits of its own.
  record.flags |= content::sms::ReadPartFlags(reply);
  if (reply.kind == SmsKindReceived) {
    record.flags |= SmsRecordKindReceived << SmsRecordKindShift;
  } else if (reply.kind == SmsKindOutgoing) {
    record.flags |= SmsRecordKindOutgoing << SmsRecordKindShift;
  }
}

}  // namespace

void CQelVeskSMSContent::TakeFirstPart(const SMS_RECORD_MSG& reply, CA_SMS_DATA& record) {
  TakeAddress(reply, record);
  TakeDate(reply, record);
  TakeFlags(reply, record);
}

// A virtual call from a destructor reaches this class's own Close, so the notifications are
// dropped and the cache is closed while the base part still exists.
CQelVeskSMSContent::~CQelVeskSMSContent() { Close(); }

// Asks for the connection anew for each message, so a call made when none is open throws instead
// of using an old handle.
uint32_t CQelVeskSMSContent::Send(uint32_t messageId, void* record) {
  return VeskSendMessage(RequireConnection(), messageId, record);
}

uint32_t CQelVeskSMSContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&]() -> uint32_t {
    // Drops the notifications and connection of an earlier Open first. Close also closes the
    // device cache, so OpenContentCache has to be called after Open, not before it.
    Close();
    const uint32_t opened = OpenConnection(serial, media);
    if (opened != ResultOk) return opened;
    VeskRegisterNotification(RequireConnection(), VeskRegisterOn, VeskNtfSmsReceived);
    VeskRegisterNotification(RequireConnection(), VeskRegisterOn, VeskNtfSmsChanged);
    OPEN_PARAMETERS_MSG parameters{};
    // An answer of 0x80000001 has the top bit set and turns into ResultOk, while an answer of
    // 0x202 is returned as it is.
    const uint32_t answer = Send(VeskMsgOpenParameters, &parameters);
    // Only a device status is passed on; the layer's failures count as none.
    return (answer & 0x80000000u) != 0 ? ResultOk : answer;
  });
}

// The notifications are taken back before the base class closes, because that needs the live
// connection. With nothing open, RequireConnection throws, the steps in the try block are skipped
// and the result stays ResultOk, so closing twice does no harm. The cache is closed after the try
// block and therefore in both cases.
uint32_t CQelVeskSMSContent::Close() {
  uint32_t result = ResultOk;
  try {
    const VeskConnection connection = RequireConnection();
    VeskRegisterNotification(connection, VeskRegisterOff, VeskNtfSmsReceived);
    VeskRegisterNotification(connection, VeskRegisterOff, VeskNtfSmsChanged);
    result = CQelContentBase::Close();
  } catch (uint32_t) {
    // Nothing was open.
  }
  CloseDeviceCache();
  return result;
}

void CQelVeskSMSContent::OnNotification(uint32_t notificationId, const void* payload) {
  ReportMessageNotification(*this, notificationId, payload);
}

// Only the success of the lookup matters here; the device folder it yields is dropped. An id that
// the map cannot resolve ends the calling operation by a throw.
void CQelVeskSMSContent::RequireFolder(uint32_t folderId) {
  uint32_t deviceFolder = 0;
  core::ThrowIfFailed(folders_.GetDeviceFolder(folderId, &deviceFolder));
}

uint32_t CQelVeskSMSContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(root);
    // Emptied before the phone is asked, so a failed request leaves no folders of an earlier tree
    // behind.
    folders_.Clear();
    SMS_FOLDER_LIST_MSG list{};
    const uint32_t result = Send(VeskMsgSmsFolderList, &list);
    // Set up before the result is looked at, so that whatever the reply holds is released on the
    // failure path too.
    const FolderListRelease<SMS_FOLDER_LIST_MSG> release{list};
    if (result != ResultOk) return result;
    std::vector<MessageFolderOfTree> folders = FoldersOfList(list);
    // SysAllocString answers null when memory runs out. Checking all names before the tree is
    // filled keeps a half-built tree from reaching the caller.
    for (const MessageFolderOfTree& folder : folders) {
      if (!folder.name) throw uint32_t{ErrorOutOfMemory};
    }
    FillMessageFolderTree(root, folders, folders_, CItemIdMap::FolderIdIsDeviceFolder);
    return ResultOk;
  });
}

std::vector<MessageFolderOfTree> CQelVeskSMSContent::FoldersOfList(const SMS_FOLDER_LIST_MSG& list) {
  std::vector<MessageFolderOfTree> folders;
  for (uint8_t i = 0; list.entries != nullptr && i < list.count; ++i) {
    const SMS_FOLDER_ENTRY& entry = list.entries[i];
    switch (entry.code) {
      // This `continue` belongs to the loop, not the switch: the hidden folder gets no node in the
      // tree.
      case kHiddenFolderCode: continue;
      case SmsFolderInbox: folders.push_back({SmsFolderIdInbox, kFolderOptionsMessages, platform::BstrOwner(SysAllocString(u"predefinbox"))}); break;
      case SmsFolderSent: folders.push_back({SmsFolderIdSent, kFolderOptionsSent, platform::BstrOwner(SysAllocString(u"predefsent"))}); break;
      case SmsFolderArchive: folders.push_back({SmsFolderIdArchive, kFolderOptionsMessages, platform::BstrOwner(SysAllocString(u"predefarchive"))}); break;
      case SmsFolderTemplates: folders.push_back({SmsFolderIdTemplates, kFolderOptionsMessages, platform::BstrOwner(SysAllocString(u"predeftemplates"))}); break;
      default:
        // The phone's own code goes into the low byte of the id, and SmsDeviceFolderCode gets it
        // back by cutting the id down to that byte; the base must therefore leave those eight bits
        // clear. SysStringLen reads the length stored with a BSTR and gives 0 for null, so a
        // folder without a name gets an empty one.
        folders.push_back({SmsFolderIdPhoneBase | entry.code, kFolderOptionsMessages,
                           platform::BstrOwner(SysAllocStringLen(entry.name, SysStringLen(entry.name)))});
    }
  }
  // Added whatever the phone reports, since the outbox exists only on this side: writing an
  // outgoing message into it is how one is sent.
  folders.push_back({SmsFolderIdOutbox, 0, platform::BstrOwner(SysAllocString(u"predefoutbox"))});
  return folders;
}

uint32_t CQelVeskSMSContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    uint32_t deviceFolder = 0;
    const uint32_t begun = BeginListing(folderId, list, deviceFolder);
    if (begun != ResultOk) return begun;
    std::vector<SmsMessageKey> keys;
    const uint32_t result = ListMessages(folderId, keys);
    // A failed or cancelled listing ends here, before any index is handed out and before the cache
    // is touched.
    if (result != ResultOk) return result;
    std::set<uint64_t> cacheKeys;
    // The array stays with this owner until it is complete, so a throw from AddItem or GetKey in
    // the loop frees it. An empty folder allocates nothing and gives a null list with count 0.
    platform::HeapBlockOwner<CA_ITEM_ID> items(
        keys.empty() ? nullptr
                     : static_cast<CA_ITEM_ID*>(HeapAllocCopy(BlockSize(keys.size(), sizeof(CA_ITEM_ID)), nullptr)));
    if (!keys.empty() && items == nullptr) throw uint32_t{ErrorOutOfMemory};
    for (size_t i = 0; i < keys.size(); ++i) {
      CA_ITEM_ID& id = items.get()[i];
      id = CA_ITEM_ID{};
      id.size = sizeof(CA_ITEM_ID);
      id.folderId = folderId;
      // Each entry ends up with both an index into items_ and the key itself, so a caller can
      // later name the message either way.
      items_.AddItem(0, kKeyLength, keys[i].data(), &id.index);
      core::ThrowIfFailed(items_.GetKey(id.index, &id.keyLength, &id.key));
      cacheKeys.insert(CacheKey(keys[i]));
    }
    list->count = static_cast<uint32_t>(keys.size());
    list->items = items.release();
    // Reached only after a full listing, so the cache is not synchronised against a set of keys
    // that lacks messages merely because a read failed.
    SyncContentCache(cacheKeys, folderId);
    return ResultOk;
  });
}

uint32_t CQelVeskSMSContent::ListMessages(uint32_t folderId, std::vector<SmsMessageKey>& keys) {
  // The phone lists no outbox: what is sent leaves it.
  if (folderId == SmsFolderIdOutbox) return ResultOk;
  const uint8_t code = SmsDeviceFolderCode(folderId);
  SMS_LIST_MSG list{};
  list.folder = code;
  list.mask = SmsListMask;
  uint32_t result = Send(VeskMsgSmsList, &list);
  // Takes over the phone layer's array whatever the result was, so the early exits below need no
  // freeing of their own.
  const platform::TaskMemOwner<uint16_t> locations(list.locations);
  std::vector<SmsPartGroup> groups;
  if (result == ResultOk && list.count != 0 && locations != nullptr) {
    result = GroupMessageParts(code, locations.get(), list.count, groups);
  }
  // Sorting puts the lowest location first, which makes the key independent of the order in which
  // the phone lists the parts. For a message of 3 parts of which 2 were found, at locations 300
  // and 258, in folder id 4 with reference 18, the key is 3, 2, 0, 4, 0, 18, 1, 2, as 258 is
  // 0x0102.
  for (SmsPartGroup& group : groups) {
    std::sort(group.locations.begin(), group.locations.end());
    const uint16_t lowest = group.locations.front();
    keys.push_back({static_cast<uint8_t>(group.total), static_cast<uint8_t>(group.locations.size()),
                    static_cast<uint8_t>(folderId >> 8), static_cast<uint8_t>(folderId),
                    static_cast<uint8_t>(group.reference >> 8), static_cast<uint8_t>(group.reference),
                    static_cast<uint8_t>(lowest >> 8), static_cast<uint8_t>(lowest)});
  }
  // GroupMessageParts leaves its loop on a cancel without reporting an error, so the groups may be
  // incomplete. They are dropped here, and ErrorCancelled is returned directly because
  // MapSmsResult would turn it into ErrorUnexpected.
  if (IsCancelled()) {
    keys.clear();
    return ErrorCancelled;
  }
  return MapSmsResult(result);
}

uint32_t CQelVeskSMSContent::GroupMessageParts(uint8_t code, const uint16_t* locations, uint16_t count,
                                               std::vector<SmsPartGroup>& groups) {
  uint32_t result = ResultOk;
  for (uint16_t i = 0; i < count && !IsCancelled(); ++i) {
    // One progress event and one pause for each location, before it is read. A folder of 500
    // locations thus spends at least 10 seconds in the pauses alone, which is why the loop looks
    // for a cancel each time round.
    PostEvent(CaEventListProgress);
    Sleep(kListingPauseMs);
    content::sms::LocationReply reply(code, locations[i]);
    const uint32_t answer = Send(VeskMsgSmsReadLocation, &reply.message);
    if (answer != ResultOk) {
      // The failure is remembered and the remaining locations are still read. A later success does
      // not erase it, so the listing as a whole fails with the last error seen.
      result = answer;
      continue;
    }
    if (reply.message.empty == SmsLocationEmpty) continue;
    const uint16_t total = reply.message.total;
    const uint16_t reference = reply.message.reference;
    // Parts of one message share reference and total: two messages that
    // happen to draw one reference stay apart when their totals differ.
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const SmsPartGroup& candidate) {
      // A total of 0 marks a message that stands alone. The test then fails for each candidate, so
      // such messages get a group of their own even when their references are equal.
      return total != 0 && candidate.total == total && candidate.reference == reference;
    });
    if (group != groups.end()) {
      group->locations.push_back(locations[i]);
    } else {
      groups.push_back({reference, total, {locations[i]}});
    }
  }
  return result;
}

// Finds the locations that hold the parts of a message now, in ascending order. ResultOk with no
// locations means that the location named in the key is empty or that no part matched; ReadMessage
// treats this as an error, DeleteMessage as done.
uint32_t CQelVeskSMSContent::GetMessageLocations(uint32_t folderId, const SmsMessageKey& key,
                                                 std::vector<uint16_t>& locations) {
  const uint8_t code = SmsDeviceFolderCode(folderId);
  content::sms::LocationReply first(code, KeyLocation(key));
  const uint32_t answer = Send(VeskMsgSmsReadLocation, &first.message);
  if (answer != ResultOk || first.message.empty == SmsLocationEmpty) return answer;
  // A message that stands alone has just this location, which saves reading the whole folder
  // again.
  if (first.message.total == 0) {
    locations.push_back(KeyLocation(key));
    return ResultOk;
  }
  SMS_LIST_MSG list{};
  list.folder = code;
  list.mask = SmsListMask;
  const uint32_t listed = Send(VeskMsgSmsList, &list);
  const platform::TaskMemOwner<uint16_t> listedLocations(list.locations);
  if (listed != ResultOk) return listed;
  for (uint16_t i = 0; listedLocations != nullptr && i < list.count; ++i) {
    content::sms::LocationReply reply(code, listedLocations.get()[i]);
    if (Send(VeskMsgSmsReadLocation, &reply.message) != ResultOk || reply.message.empty == SmsLocationEmpty) continue;
    // The same pair of total and reference that GroupMessageParts joins by. The number of parts
    // found, in key[1], is not compared, so a part that arrived after the listing is picked up as
    // well.
    if (reply.message.total == key[0] && reply.message.reference == KeyReference(key)) {
      locations.push_back(listedLocations.get()[i]);
    }
  }
  std::sort(locations.begin(), locations.end());
  return ResultOk;
}

uint32_t CQelVeskSMSContent::ReadMessage(uint32_t folderId, const SmsMessageKey& key, uint32_t format, void* item) {
  // Checked before any exchange with the phone, since the result is later written straight over
  // the caller's item.
  if (!IsEmptyOutput(format, item)) return ErrorBadArgument;
  std::vector<uint16_t> locations;
  const uint32_t found = GetMessageLocations(folderId, key, locations);
  if (found != ResultOk) return MapSmsResult(found);
  // A message no longer on the phone is no message.
  if (locations.empty()) return ErrorBadArgument;

  // Owns the record and what is hung on it, so the early returns and throws below free the address
  // and text gathered so far.
  SmsWorkingRecord working(SmsWorkingRecord::Owner::Class, NewSmsRecord());
  CA_SMS_DATA& record = working.Get();
  std::vector<uint8_t> text;
  const uint8_t code = SmsDeviceFolderCode(folderId);
  for (size_t i = 0; i < locations.size(); ++i) {
    content::sms::RecordReply reply(code, locations[i]);
    // One part that cannot be read fails the whole message, so a caller does not receive a text
    // with a hole in it.
    if (Send(VeskMsgSmsRead, &reply.message) != ResultOk) return ErrorBadArgument;
    // Address, date and flags come from the first location alone; from the later parts only the
    // text is used.
    if (i == 0) TakeFirstPart(reply.message, record);
    content::sms::AppendSmsPartText(reply.message, text);
  }
  if (!text.empty()) {
    record.text = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(text.size()), text.data()));
    if (record.text == nullptr) throw uint32_t{ErrorOutOfMemory};
    record.textLength = static_cast<uint32_t>(text.size());
  }
  if (format == ItemDataNative) {
    // A plain copy of the bytes: the address and text pointers now belong to the caller, who gives
    // them back through FreeItemData. Without Release the working record would free the same
    // blocks on return. The converted form below needs no Release, as its source record is to be
    // freed here.
    std::memcpy(item, &record, sizeof record);
    working.Release();
    return ResultOk;
  }
  return MapConverterResultCA(ConvertToVersit(CrandelKindSms, &record, static_cast<VERSIT_DATA*>(item)));
}

CQelVeskSMSContent::SmsMessageKey CQelVeskSMSContent::KeyOfIndex(const CA_ITEM_ID& id) {
  RequireFolder(id.folderId);
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  core::ThrowIfFailed(items_.GetKey(id.index, &keyLength, &key));
  // Takes charge of the block before the length is checked, so the throw on the next line does not
  // lose it.
  const content::KeyBlock owned(key);
  if (keyLength != kKeyLength || key == nullptr) throw uint32_t{ErrorBadArgument};
  SmsMessageKey copy;
  std::copy(key, key + kKeyLength, copy.begin());
  return copy;
}

uint32_t CQelVeskSMSContent::ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    // With this flag the message is named by the key in the id, otherwise by its index from
    // GetIDList, which also requires its folder to be in folders_.
    const bool byKey = (readFlags & CaReadFromCache) != 0;
    const SmsMessageKey key = byKey ? KeyOf(*id) : KeyOfIndex(*id);
    const uint64_t cacheKey = CacheKey(key);
    // Only a read by key may be answered from the cache. A miss or a closed cache is no error and
    // falls through to the phone.
    if (byKey && ContentCache().IsOpen() && ContentCache().ReadItem(ContentSms, cacheKey, format, item) == ResultOk) {
      return ResultOk;
    }
    // A read by key takes the folder from bytes 2 and 3 of the key, and id->folderId is not looked
    // at.
    const uint32_t read = ReadMessage(byKey ? KeyFolder(key) : id->folderId, key, format, item);
    if (read != ResultOk) return read;
    // Reads by index are stored too, so a later read by key can find them. The outcome of storing
    // is ignored, because the caller already has the item.
    if (ContentCache().IsOpen()) ContentCache().StoreItem(ContentSms, format, cacheKey, item);
    return ResultOk;
  });
}

// Of the id only folderId is used, and nothing is written back to it: the new message's index and
// key come from the next GetIDList.
uint32_t CQelVeskSMSContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    return WriteMessage(id->folderId, format, item);
  });
}

uint32_t CQelVeskSMSContent::WriteMessage(uint32_t folderId, uint32_t format, void* item) {
  if (format == ItemDataNative) {
    const auto* record = static_cast<const CA_SMS_DATA*>(item);
    // The size comes first, as the validation and everything after it rely on the layout of
    // CA_SMS_DATA.
    if (record->size != SmsRecordSize) return ErrorBadArgument;
    const uint32_t valid = ValidatePimSmsRecord(folderId, record);
    return valid != ResultOk ? valid : WriteRecord(folderId, *record);
  }
  if (format == ItemDataVersit) {
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    // The converter fills this record, so it is owned as Owner::Converter, unlike the one
    // ReadMessage fills itself.
    SmsWorkingRecord converted(SmsWorkingRecord::Owner::Converter, NewSmsRecord());
    const uint32_t status = MapConverterResultCA(ConvertFromVersit(CrandelKindSms, versit, &converted.Get()));
    if (status != ResultOk) return status;
    // Text that converts well can still give a record that does not suit the folder, so it passes
    // the same check as a native one.
    const uint32_t valid = ValidatePimSmsRecord(folderId, &converted.Get());
    return valid != ResultOk ? valid : WriteRecord(folderId, converted.Get());
  }
  return ErrorBadArgument;
}

uint32_t CQelVeskSMSContent::WriteRecord(uint32_t folderId, const CA_SMS_DATA& record) {
  switch (SmsRecordKind(record.flags)) {
    case SmsRecordKindReceived: return StoreReceivedMessage(folderId, record);
    case SmsRecordKindOutgoing:
      // The outbox is the one folder where writing means sending. In any other folder an outgoing
      // record is only stored, which is how drafts and sent copies are kept.
      if (folderId != SmsFolderIdOutbox) return StoreOutgoingMessage(folderId, record);
      {
        const uint32_t sent = SendSms(record);
        // The copy in the sent folder is a courtesy: its failure is not the send's.
        if (sent == ResultOk) StoreOutgoingMessage(SmsFolderIdSent, record);
        return sent;
      }
    default: return ErrorBadArgument;
  }
}

namespace {

// The device alphabet is a choice of two, so a record marked 8-bit is stored as GSM.
uint8_t StoreAlphabet(uint32_t flags) {
  return (flags & SmsRecordAlphabetMask) == SmsRecordAlphabetUcs2 ? SmsDeviceAlphabetUcs2 : SmsDeviceAlphabetGsm;
}

// Minutes since 1970 of a record's date and time (days from the civil date).
int64_t MinutesOf(const ITEM_DATE_TIME& date) {
  // The year is counted from March, so that a leap day falls at its end; January and February
  // belong to the year before.
  const int64_t year = date.month <= 2 ? date.year - 1 : date.year;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t month = date.month;
  // With March as month 0, the formula gives the days before each month: for 15 April, (153 * 1 +
  // 2) / 5 is 31, and 14 more make day 45, counted from 0 at 1 March.
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 is the day count of 1 January 1970. That date
  // gives era 4 and day 135080 of it: 584388 + 135080 - 719468 is 0.
  const int64_t days = era * 146097 + dayOfEra - 719468;
  return days * 1440 + date.hour * 60 + date.minute;
}

}  // namespace

// The text is split into parts before anything is stored, so a record that cannot be prepared
// leaves the phone unchanged. A date with year 0 means no time, and the message then goes without
// a stamp.
uint32_t CQelVeskSMSContent::StoreReceivedMessage(uint32_t folderId, const CA_SMS_DATA& record) {
  content::sms::SmsOutgoingParts prepared;
  const uint32_t ready = Prepare(record, StoreAlphabet(record.flags), prepared);
  if (ready != ResultOk) return ready;
  uint8_t stamp[kSmsTimeStampOctets] = {};
  bool stamped = false;
  if (record.date.year != 0) {
    ITEM_DATE_TIME local = record.date;
    uint32_t fields[6] = {};
    if (DateTimeUtcToLocal(&local, fields) != ResultOk) return ErrorBadArgument;
    // The stamp carries the whole offset of the local time it shows from
    // universal time, so that the message keeps its time in every zone and
    // season.
    const int64_t offset = MinutesOf(local) - MinutesOf(record.date);
    // Quarter hours with the top bit for a negative offset. Local 14:30 against universal 12:30 is
    // 120 minutes and gives 8; five hours behind is -300 minutes and gives 20 with 0x80, that is
    // 0x94. Taking the difference in whole minutes keeps it right when the two times fall on
    // different days.
    const uint8_t zone = static_cast<uint8_t>((offset < 0 ? -offset : offset) / kQuarterHourMinutes) |
                         (offset < 0 ? kZoneWest : 0);
    const SMS_TIME_FIELDS time{local.second, local.minute, local.hour, local.day, local.month, local.year};
    if (EncodeServiceCentreTimeStamp(&time, zone, sizeof stamp, stamp) != 1) return ErrorBadArgument;
    stamped = true;
  }
  SMS_RECORD_MSG request{};
  request.storeKind = SmsStoreReceived;
  request.status = SmsRecordStatus(record.flags) == MessageStatusUnread ? 3 : 1;
  request.kind = SmsKindReceived;
  request.timeStampLength = stamped ? SmsTimeStampLength : 0;
  // Only a pointer to the local buffer, so the stamp has to live until StoreSegments returns.
  request.timeStamp = stamped ? stamp : nullptr;
  return StoreSegments(folderId, prepared, request);
}

// Unlike a received message, this one carries its time in a date block, with the record's fields
// taken over unconverted. The block is a local that the request merely points to, so it must
// outlast StoreSegments.
uint32_t CQelVeskSMSContent::StoreOutgoingMessage(uint32_t folderId, const CA_SMS_DATA& record) {
  content::sms::SmsOutgoingParts prepared;
  const uint32_t ready = Prepare(record, StoreAlphabet(record.flags), prepared);
  if (ready != ResultOk) return ready;
  SMS_DATE_BLOCK date{};
  if (record.date.year != 0) {
    date = {0, record.date.year, record.date.month, record.date.day, record.date.hour, record.date.minute,
            record.date.second, 0, 0, 0};
  }
  SMS_RECORD_MSG request{};
  request.status = SmsRecordStatus(record.flags) == 6 ? 7 : 1;
  request.kind = SmsKindOutgoing;
  request.date = record.date.year != 0 ? &date : nullptr;
  return StoreSegments(folderId, prepared, request);
}

uint32_t CQelVeskSMSContent::Prepare(const CA_SMS_DATA& record, uint8_t alphabet,
                                     content::sms::SmsOutgoingParts& prepared) {
  // Only the first address counts. Without one, null is passed on, and it is up to the preparation
  // to accept or refuse it.
  const BSTR address = record.addresses != nullptr ? record.addresses[0].address : nullptr;
  return prepared.Prepare(Sender(), address, record.text, record.textLength, alphabet);
}

uint32_t CQelVeskSMSContent::StoreSegments(uint32_t folderId, const content::sms::SmsOutgoingParts& prepared,
                                           SMS_RECORD_MSG request) {
  // The request came by value, so setting the folder does not touch the caller's copy.
  request.folder = SmsDeviceFolderCode(folderId);
  return prepared.Store(Sender(), request);
}

uint32_t CQelVeskSMSContent::SendSms(const CA_SMS_DATA& record) {
  content::sms::SmsOutgoingParts prepared;
  const uint32_t ready = Prepare(record, SmsDeviceAlphabetGsm, prepared);
  return ready != ResultOk ? ready : prepared.Send(Sender());
}

// The function holds a bare `this`, so it must not be kept beyond the life of this object. It goes
// through Send and so asks for the connection for each segment.
content::sms::SmsSend CQelVeskSMSContent::Sender() {
  return [this](uint32_t messageId, void* record) { return Send(messageId, record); };
}

// Deletes part by part and stops at the first failure, whose code is returned; parts deleted until
// then stay deleted. A message already gone has no locations and counts as deleted.
uint32_t CQelVeskSMSContent::DeleteMessage(uint32_t folderId, const SmsMessageKey& key) {
  std::vector<uint16_t> locations;
  uint32_t result = GetMessageLocations(folderId, key, locations);
  for (size_t i = 0; i < locations.size() && result == ResultOk; ++i) {
    SMS_DELETE_MSG request{0, 0, SmsDeviceFolderCode(folderId), locations[i]};
    result = Send(VeskMsgSmsDelete, &request);
  }
  return MapSmsResult(result);
}

uint32_t CQelVeskSMSContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    // There is no flag here as in ReadItem: a complete key in the id wins over the index, so an
    // entry straight from GetIDList is deleted by its key.
    const bool byKey = id->keyLength == kKeyLength && id->key != nullptr;
    const SmsMessageKey key = byKey ? KeyOf(*id) : KeyOfIndex(*id);
    const uint32_t result = DeleteMessage(byKey ? KeyFolder(key) : id->folderId, key);
    // The cached copy goes only once the phone has confirmed, so a failed delete leaves the
    // message readable from the cache.
    if (result == ResultOk && byKey && ContentCache().IsOpen()) ContentCache().RemoveItem(ContentSms, CacheKey(key));
    return result;
  });
}

// Needs no connection, so items read earlier can still be freed after Close.
uint32_t CQelVeskSMSContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    core::CheckPointer(item);
    FreeSmsItemData(format, item);
  });
}

uint32_t CQelVeskSMSContent::ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    // The folder has to come from the tree that GetFolderInfo last built.
    RequireFolder(id->folderId);
    if (format == ItemDataNative) return ValidatePimSmsRecord(id->folderId, static_cast<const CA_SMS_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ResultOk;
  });
}

// Tells only whether the index is known to items_; the phone is not asked. The key is fetched just
// for this and handed to KeyBlock.
uint32_t CQelVeskSMSContent::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    uint32_t keyLength = 0;
    uint8_t* key = nullptr;
    core::ThrowIfFailed(items_.GetKey(id->index, &keyLength, &key));
    const content::KeyBlock owned(key);
  });
}
