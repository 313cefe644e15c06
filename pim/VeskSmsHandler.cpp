/*
 * Lists, reads, stores, sends and deletes a phone's text messages by exchanging message records
 * over one connection. A listing turns each used storage location into a signed identifier and
 * joins the parts of one message in it. Reading and deleting need nothing but that identifier:
 * they take the folder, store kind and part locations from its bytes. The selected target path
 * decides which folder is listed and whether a written record is stored or sent. Opening must come
 * first, since Send throws without a connection, and the public methods that talk to the phone run
 * inside core::Guarded, through which such thrown statuses leave.
 */
#include "pim/VeskSmsHandler.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/qel/MessageFolderTree.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/qel/SmsExchange.h"
#include "content/sms/SmsTime.h"
#include "core/Guarded.h"
#include "core/vesk/VeskCatalogue.h"
#include "outside/Crandel.h"
#include "pim/PimSmsRecord.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

namespace {

using content::sms::LocationReply;
using content::sms::RecordReply;

// The identifier's trailer: where its fields lie from byte 205.
constexpr size_t kTrailer = 205;
// BuildPimUid writes these fields as one 18-byte block, so an offset here and the position in that
// block must change together: total is element 5 there and lands at byte 210, the folder code is
// element 17 and lands at byte 222.
constexpr size_t kTotal = kTrailer + 5;
constexpr size_t kReference = kTrailer + 6;
constexpr size_t kByte18 = kTrailer + 9;
constexpr size_t kByte14 = kTrailer + 11;
constexpr size_t kEmpty = kTrailer + 13;
constexpr size_t kStoreKind = kTrailer + 15;
constexpr size_t kFolderCode = kTrailer + 17;
constexpr size_t kLocations = kTrailer + 18;
// The slots fill the rest of the identifier at two bytes each, so this is the largest number of
// parts one identifier can name; JoinMessage starts another identifier for parts beyond it.
constexpr size_t kLocationSlots = (PimUidSize - kLocations) / 2;

uint16_t LocationAt(const PIM_UID& uid, size_t slot) {
  // High byte first, as PlaceLocation writes it: the bytes 1 and 2 give 1 * 256 + 2 = 258. The
  // value 0 marks a free slot.
  const uint8_t* bytes = uid.bytes + kLocations + 2 * slot;
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

void PlaceLocation(PIM_UID& uid, size_t slot, uint16_t location) {
  uid.bytes[kLocations + 2 * slot] = static_cast<uint8_t>(location >> 8);
  uid.bytes[kLocations + 2 * slot + 1] = static_cast<uint8_t>(location);
}

// The part locations the identifier names, up to its first empty slot.
std::vector<uint16_t> LocationsOf(const PIM_UID& uid) {
  std::vector<uint16_t> locations;
  // Used slots must stay contiguous from slot 0, because a gap would hide the locations behind it
  // from reading and deleting. JoinMessage takes the first free slot and sorting rewrites just the
  // used ones, so both keep this.
  for (size_t slot = 0; slot < kLocationSlots && LocationAt(uid, slot) != 0; ++slot) {
    locations.push_back(LocationAt(uid, slot));
  }
  return locations;
}

uint16_t ReferenceOf(const PIM_UID& uid) { return static_cast<uint16_t>(uid.bytes[kReference] << 8 | uid.bytes[kReference + 1]); }

PIM_UID BuildPimUid(const SMS_LOCATION_MSG& reply) {
  PimUidBuilder builder;
  // A null field is appended with length 0, whatever its length member says. The text's length is
  // counted in characters by SysStringLen and therefore turned into bytes.
  builder.Append(reply.third, reply.third != nullptr ? reply.thirdLength : 0);
  builder.Append(reply.second, reply.second != nullptr ? reply.secondLength : 0);
  builder.Append(reply.first, reply.first != nullptr ? reply.firstLength : 0);
  if (reply.text != nullptr) builder.Append(reply.text, SysStringLen(reply.text) * sizeof(WCHAR));
  // The order follows the offset constants above. The reference goes in high byte first to suit
  // ReferenceOf, and zero4 fills the byte that reading and deleting later send back as the store
  // kind.
  const uint8_t trailer[18] = {0,
                               0,
                               0,
                               0,
                               0,
                               reply.total,
                               static_cast<uint8_t>(reply.reference >> 8),
                               static_cast<uint8_t>(reply.reference),
                               0,
                               reply.byte18,
                               0,
                               reply.byte14,
                               0,
                               reply.empty,
                               0,
                               reply.zero4,
                               0,
                               reply.folder};
  builder.Place(kTrailer, trailer, sizeof trailer);
  builder.PlaceSignature(kTrailer);
  PIM_UID uid = builder.Uid();
  // The slots are cleared and the first location placed after the signature. Joining and sorting
  // change the slots again later and do not sign anew.
  std::memset(uid.bytes + kLocations, 0, PimUidSize - kLocations);
  PlaceLocation(uid, 0, reply.location);
  return uid;
}

// Adds the location to the identifier of its message: the first of the same
// reference and total with a free slot. False when there is none, so that the
// part starts an identifier of its own.
bool JoinMessage(std::vector<PIM_UID>& uids, const SMS_LOCATION_MSG& reply) {
  // A total of 0 gives nothing to match parts by, so such a reply gets an identifier of its own.
  if (reply.total == 0) return false;
  for (PIM_UID& uid : uids) {
    // Example: parts with total 3 and reference 7 arrive from locations 12, 4 and 9. The first
    // starts an identifier, the other two match it and take slots 1 and 2, leaving 12, 4, 9 until
    // the listing sorts them.
    if (uid.bytes[kTotal] != reply.total || ReferenceOf(uid) != reply.reference) continue;
    for (size_t slot = 0; slot < kLocationSlots; ++slot) {
      if (LocationAt(uid, slot) != 0) continue;
      PlaceLocation(uid, slot, reply.location);
      return true;
    }
  }
  return false;
}

// Puts the used slots in ascending order, 12, 4, 9 becoming 4, 9, 12. The order matters to
// ReadRecord, which appends text in slot order and takes address, date and flags from slot 0.
void SortPimUidLocations(PIM_UID& uid) {
  std::vector<uint16_t> locations = LocationsOf(uid);
  std::sort(locations.begin(), locations.end());
  for (size_t slot = 0; slot < locations.size(); ++slot) PlaceLocation(uid, slot, locations[slot]);
}

struct PimFolderName {
  uint8_t code;
  uint32_t id;
  const char16_t* name;
};
// These folders get fixed identifiers and names, in place of the name the phone reports for the
// same code.
constexpr PimFolderName kPimFolderNames[] = {
    {SmsFolderInbox, SmsFolderIdInbox, u"Inbox"},
    {SmsFolderSent, SmsFolderIdSent, u"Sent"},
    {SmsFolderArchive, SmsFolderIdArchive, u"Archive"},
    {SmsFolderTemplates, SmsFolderIdTemplates, u"Templates"},
};

TARGET_PATH TargetPathOf(const SMS_FOLDER_ENTRY& entry) {
  for (const PimFolderName& folder : kPimFolderNames) {
    if (folder.code != entry.code) continue;
    // The name belongs to the returned path. A failed allocation leaves it null with length 0,
    // which GetTargetPaths checks for once its list is complete.
    const BSTR name = SysAllocString(folder.name);
    return {folder.id, SysStringLen(name), name};
  }
  const BSTR name = SysAllocStringLen(entry.name, SysStringLen(entry.name));
  // A folder without a fixed name keeps the phone's own, and its code is combined into the
  // identifier with the phone base.
  return {SmsFolderIdPhoneBase | entry.code, SysStringLen(name), name};
}

// The phone's status byte, kind byte and alphabet of a message to store.
uint8_t StoreStatus(uint32_t flags) {
  switch (SmsRecordStatus(flags)) {
    case 2: return 2;
    case 4: return 3;
    case 6: return 7;
    // A status other than 2, 4 or 6 is stored as 1, so no record is refused here for its status.
    default: return 1;
  }
}

uint8_t StoreKind(uint32_t flags) {
  switch (SmsRecordKind(flags)) {
    case 2: return SmsKindOther;
    case 3: return SmsKindOutgoing;
    default: return SmsKindReceived;
  }
}

// The reverse of StoreKind for the three known kinds. An unknown kind of the phone becomes 0, a
// value StoreKind would take as received.
uint8_t RecordKindOf(uint8_t deviceKind) {
  switch (deviceKind) {
    case SmsKindReceived: return 1;
    case SmsKindOther: return 2;
    case SmsKindOutgoing: return 3;
    default: return 0;
  }
}

void TakeDate(const SMS_RECORD_MSG& reply, PIM_SMS_DATA& record) {
  if (reply.timeStampLength != 0 && reply.timeStamp != nullptr) {
    SMS_TIME_FIELDS fields{};
    DecodeServiceCentreTimeStamp(reply.timeStampLength, reply.timeStamp, &fields);
    // A year of 0 after decoding counts as no date, and the record's date stays as it was.
    if (fields.year != 0) {
      record.date = {0, static_cast<uint16_t>(fields.year), static_cast<uint8_t>(fields.month),
                     static_cast<uint8_t>(fields.day), static_cast<uint8_t>(fields.hour),
                     static_cast<uint8_t>(fields.minute), static_cast<uint8_t>(fields.second), 0};
    }
  }
  // Comes second on purpose: when a reply carries both a time stamp and a date block, the block
  // replaces the decoded stamp.
  if (reply.date != nullptr) {
    const SMS_DATE_BLOCK& block = *reply.date;
    record.date = {0, block.year, block.month, block.day, block.hour, block.minute, block.second, 0};
  }
}

void TakeAddress(const SMS_RECORD_MSG& reply, PIM_SMS_DATA& record) {
  platform::BstrOwner copy = content::sms::DecodeOtherParty(reply);
  if (copy == nullptr) return;
  auto* address = static_cast<ITEM_ADDRESS*>(CoTaskMemAlloc(sizeof(ITEM_ADDRESS)));
  // The string is still held by its owner at this point, so the throw frees it; it is released
  // into the record only once there is an address block to hold it.
  if (address == nullptr) throw uint32_t{ErrorOutOfMemory};
  *address = {sizeof(ITEM_ADDRESS), AddressPhone, copy.release()};
  record.addresses = address;
  record.addressCount = 1;
}

}  // namespace

CVeskSmsHandler::CVeskSmsHandler() { VeskAPI_Initialize(VeskCallerVersion, 0); }

CVeskSmsHandler::~CVeskSmsHandler() {
  // The connection has to be closed while this handler still holds its use of the layer, hence
  // before the terminate call.
  Close();
  VeskAPI_Terminate(0);
}

uint32_t CVeskSmsHandler::Register() {
  // The interface is registered before the events that are to reach it. If this fails no event is
  // asked for, but connection_ stays set, and Close or the destructor still has to give it up.
  const uint32_t listening = VeskRegisterNotificationIF(connection_, VeskRegisterOn, this);
  if (listening != ResultOk) return listening;
  VeskRegisterNotification(connection_, VeskRegisterOn, VeskNtfSmsReceived);
  return VeskRegisterNotification(connection_, VeskRegisterOn, VeskNtfSmsChanged);
}

uint32_t CVeskSmsHandler::Open(uint32_t, uint32_t connectionId, uint32_t) {
  return core::Guarded([&] {
    const uint32_t opened = VeskOpenConnection(connectionId, &connection_);
    return opened != ResultOk ? opened : Register();
  });
}

uint32_t CVeskSmsHandler::OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t) {
  return core::Guarded([&] {
    // The next call overwrites connection_, so an open connection is closed first. That also ends
    // its notifications and forgets the selected target path.
    if (connection_ != nullptr) Close();
    const uint32_t opened = VeskOpenConnectionUsingSN(serial, media, &connection_);
    return opened != ResultOk ? opened : Register();
  });
}

uint32_t CVeskSmsHandler::Close() {
  return core::Guarded([&] {
    // The selection is dropped even when no connection is open, so a folder chosen for one phone
    // does not carry over to the next.
    targetPath_.Forget();
    if (connection_ == nullptr) return ResultOk;
    // Undoes Register in reverse, events before interface, and has to come before the close
    // because these calls need the connection.
    VeskRegisterNotification(connection_, VeskRegisterOff, VeskNtfSmsReceived);
    VeskRegisterNotification(connection_, VeskRegisterOff, VeskNtfSmsChanged);
    VeskRegisterNotificationIF(connection_, VeskRegisterOff, this);
    const uint32_t closed = VeskCloseConnection(connection_);
    // Cleared whatever the layer answered, so a second Close answers ResultOk and a later Send
    // throws instead of using the old connection.
    connection_ = nullptr;
    return closed;
  });
}

void CVeskSmsHandler::OnNotification(uint32_t notificationId, const void*) {
  // Both events go out without the phone's payload, and other notification identifiers are
  // ignored.
  if (notificationId == VeskNtfSmsReceived) ReportEvent(ContentSms, PimEventItemReceived, nullptr);
  if (notificationId == VeskNtfSmsChanged) ReportEvent(ContentSms, PimEventItemChanged, nullptr);
}

uint32_t CVeskSmsHandler::Send(uint32_t messageId, void* record) {
  // Thrown rather than returned, so that callers need not tell it from a status of the layer,
  // which they pass through MapSmsResult.
  if (connection_ == nullptr) throw uint32_t{ErrorNoConnection};
  return VeskSendMessage(connection_, messageId, record);
}

uint32_t CVeskSmsHandler::GetTargetPaths(uint16_t* count, TARGET_PATH** paths) {
  return core::Guarded([&]() -> uint32_t {
    SMS_FOLDER_LIST_MSG list{};
    const uint32_t listed = Send(VeskMsgSmsFolderList, &list);
    // Declared before the status is looked at, so the list is released on the failing way out as
    // well.
    const FolderListRelease<SMS_FOLDER_LIST_MSG> release{list};
    if (listed != ResultOk) return MapSmsResult(listed);
    std::vector<TARGET_PATH> made;
    const auto freeMade = [&] {
      for (TARGET_PATH& path : made) SysFreeString(path.name);
    };
    for (uint8_t i = 0; list.entries != nullptr && i < list.count; ++i) {
      if (list.entries[i].code == SmsFolderHidden) continue;
      made.push_back(TargetPathOf(list.entries[i]));
    }
    const BSTR outbox = SysAllocString(u"Outbox");
    // The outbox is added by the handler after the phone's folders. It is therefore present even
    // when the phone lists none, and the block below is never of size 0.
    made.push_back({SmsFolderIdOutbox, SysStringLen(outbox), outbox});
    auto* block = static_cast<TARGET_PATH*>(CoTaskMemAlloc(made.size() * sizeof(TARGET_PATH)));
    const bool named = std::all_of(made.begin(), made.end(), [](const TARGET_PATH& path) { return path.name != nullptr; });
    // Checks the block and the names together, so one cleanup serves both failures; freeing a null
    // block or a null name does nothing. Past this point the copied paths carry the names to the
    // caller, and made must not free them.
    if (block == nullptr || !named) {
      CoTaskMemFree(block);
      freeMade();
      throw uint32_t{ErrorOutOfMemory};
    }
    std::memcpy(block, made.data(), made.size() * sizeof(TARGET_PATH));
    *count = static_cast<uint16_t>(made.size());
    *paths = block;
    return ResultOk;
  });
}

uint32_t CVeskSmsHandler::GetUIDList(uint32_t* count, PIM_UID** list) {
  return core::Guarded([&]() -> uint32_t {
    // Answers success without touching *count and *list. They are written only when at least one
    // message was found, so a caller has to set them to zero beforehand to recognise an empty
    // folder.
    if (targetPath_.Id() == SmsFolderIdOutbox) return ResultOk;
    const uint8_t code = SmsDeviceFolderCode(targetPath_.Id());
    SMS_LIST_MSG request{};
    request.folder = code;
    request.mask = SmsListMask;
    const uint32_t listed = Send(VeskMsgSmsList, &request);
    // Takes over the location array before the status check, so that it is freed on failure too.
    const platform::TaskMemOwner<uint16_t> locations(request.locations);
    if (listed != ResultOk) return MapSmsResult(listed);
    uint32_t result = ResultOk;
    std::vector<PIM_UID> uids;
    for (uint16_t i = 0; locations != nullptr && i < request.count; ++i) {
      LocationReply reply(code, locations.get()[i]);
      const uint32_t answer = Send(VeskMsgSmsReadLocation, &reply.message);
      // The loop goes on after a failed read, and result ends up with the last failure.
      if (answer != ResultOk) {
        result = answer;
        continue;
      }
      if (reply.message.empty == SmsLocationEmpty) continue;
      if (!JoinMessage(uids, reply.message)) uids.push_back(BuildPimUid(reply.message));
    }
    // A list without the messages that could not be read would pass for the
    // whole folder: a failed listing hands out none.
    if (result != ResultOk) return MapSmsResult(result);
    if (!uids.empty()) {
      auto* block = static_cast<PIM_UID*>(CoTaskMemAlloc(uids.size() * sizeof(PIM_UID)));
      if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
      for (size_t i = 0; i < uids.size(); ++i) {
        // Sorting waits until the whole folder has been walked, since a later location may still
        // join an earlier identifier.
        SortPimUidLocations(uids[i]);
        block[i] = uids[i];
      }
      *count = static_cast<uint32_t>(uids.size());
      *list = block;
    }
    return ResultOk;
  });
}

uint32_t CVeskSmsHandler::ReadItem(const PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (const uint32_t taken = TakePimSmsOutput(format, item); taken != ResultOk) return taken;
    // The signature is checked before bytes of the caller's identifier go into a request.
    if (CheckSignedPimUid(uid, kTrailer) != ResultOk) return ErrorBadArgument;
    PimSmsWorkingRecord working(PimSmsWorkingRecord::Owner::Class, NewPimSmsRecord());
    const uint32_t read = ReadRecord(*uid, working.Get());
    if (read != ResultOk) return read;
    return HandOverRead(format, CrandelKindSms, working, item);
  });
}

uint32_t CVeskSmsHandler::ReadRecord(const PIM_UID& uid, PIM_SMS_DATA& record) {
  const std::vector<uint16_t> locations = LocationsOf(uid);
  // With no location there is no part to ask for, and last would still say ResultOk for an empty
  // record.
  if (locations.empty()) return ErrorBadArgument;
  std::vector<uint8_t> text;
  uint32_t last = ResultOk;
  for (size_t i = 0; i < locations.size(); ++i) {
    RecordReply reply(uid.bytes[kFolderCode], locations[i], 0);
    reply.message.storeKind = uid.bytes[kStoreKind];
    reply.message.status = i == 0 ? 1 : 0;
    last = Send(VeskMsgSmsRead, &reply.message);
    // The first part supplies the address, date and flags, so without it the read ends at once.
    // Later failures only skip their text: of locations 4, 9 and 12, a failure at 9 gives the text
    // of 4 and 12, while one at 12 fails the read.
    if (i == 0 && last != ResultOk) return MapSmsResult(last);
    if (last != ResultOk) continue;
    if (i == 0) {
      TakeAddress(reply.message, record);
      TakeDate(reply.message, record);
      record.flags = content::sms::ReadPartFlags(reply.message) |
                     uint32_t{RecordKindOf(reply.message.kind)} << SmsRecordKindShift;
    }
    content::sms::AppendSmsPartText(reply.message, text);
  }
  // A missing middle part leaves its text out; a missing last part fails the
  // read, as the message's end cannot be told.
  if (last != ResultOk) return MapSmsResult(last);
  // A message without text leaves the record's text fields as they were created, and no block of
  // size 0 is allocated.
  if (!text.empty()) {
    record.text = static_cast<uint8_t*>(CoTaskMemAlloc(text.size()));
    if (record.text == nullptr) throw uint32_t{ErrorOutOfMemory};
    std::memcpy(record.text, text.data(), text.size());
    record.textLength = static_cast<uint32_t>(text.size());
  }
  return ResultOk;
}

uint32_t CVeskSmsHandler::WriteItem(PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) {
      const auto* record = static_cast<const PIM_SMS_DATA*>(item);
      // The size is checked before *uid is cleared, so a record of the wrong size leaves the
      // caller's identifier untouched; later failures leave zeros in it.
      if (record->size != PimSmsDataSize) return ErrorBadArgument;
      *uid = PIM_UID{};
      const uint32_t valid = ValidatePimSmsRecord(targetPath_.Id(), record);
      return valid != ResultOk ? valid : WriteRecord(*uid, *record);
    }
    if (format != ItemDataVersit) return ErrorBadArgument;
    if (!IsConverterLoaded()) return ErrorNotAvailable;
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    *uid = PIM_UID{};
    PimSmsWorkingRecord converted(PimSmsWorkingRecord::Owner::Converter, NewPimSmsRecord());
    const uint32_t status = UseConverter([&](const core::ConverterFunctions& converter) {
      return MapConverterResult(converter.convertFromVersit(CrandelKindSms, versit, &converted.Get()));
    });
    if (status != ResultOk) return status;
    // The converted record passes the same check against the selected folder as a native one, so
    // both formats reach WriteRecord under the same conditions.
    const uint32_t valid = ValidatePimSmsRecord(targetPath_.Id(), &converted.Get());
    return valid != ResultOk ? valid : WriteRecord(*uid, converted.Get());
  });
}

uint32_t CVeskSmsHandler::WriteRecord(PIM_UID& uid, const PIM_SMS_DATA& record) {
  const content::sms::SmsSend send = [this](uint32_t messageId, void* message) { return Send(messageId, message); };
  const uint8_t alphabet =
      (record.flags & SmsRecordAlphabetMask) == SmsRecordAlphabetUcs2 ? SmsDeviceAlphabetUcs2 : SmsDeviceAlphabetGsm;
  // Just the first address is used; a record without one passes null to Prepare.
  const BSTR address = record.addressCount != 0 && record.addresses != nullptr ? record.addresses[0].address : nullptr;
  content::sms::SmsOutgoingParts parts;
  const uint32_t ready = parts.Prepare(send, address, record.text, record.textLength, alphabet);
  if (ready != ResultOk) return ready;
  // Sending returns before any identifier is built, so the caller keeps the zeros set by
  // WriteItem.
  if (targetPath_.Id() == SmsFolderIdOutbox) return parts.Send(send);

  const uint8_t kind = StoreKind(record.flags);
  SMS_RECORD_MSG request{};
  request.folder = SmsDeviceFolderCode(targetPath_.Id());
  request.storeKind = kind == SmsKindReceived ? SmsStoreReceived : 0;
  request.status = StoreStatus(record.flags);
  request.kind = kind;
  // The stamp and the date are declared outside the branches below because request points at them
  // until Store has returned.
  uint8_t stamp[kSmsTimeStampOctets] = {};
  SMS_DATE_BLOCK date{};
  // The kind decides the form of the date: a time stamp for received messages, a date block for
  // outgoing ones. For another kind, or with year 0, the request carries no date.
  if (record.date.year != 0 && kind == SmsKindReceived) {
    // The record holds the phone's local time: the stamp shows it with zone 0.
    const SMS_TIME_FIELDS time{record.date.second, record.date.minute, record.date.hour,
                               record.date.day,    record.date.month,  record.date.year};
    // A date that cannot be encoded is refused here, before anything is stored.
    if (EncodeServiceCentreTimeStamp(&time, 0, sizeof stamp, stamp) != 1) return ErrorBadArgument;
    request.timeStampLength = SmsTimeStampLength;
    request.timeStamp = stamp;
  } else if (record.date.year != 0 && kind == SmsKindOutgoing) {
    date = {0, record.date.year, record.date.month, record.date.day, record.date.hour, record.date.minute,
            record.date.second, 0, 0, 0};
    request.date = &date;
  }
  SMS_RECORD_MSG last{};
  const uint32_t stored = parts.Store(send, request, &last);
  if (stored != ResultOk) return stored;
  // The message is stored; an identifier that cannot be had leaves the
  // caller's zeros, to be found again by a listing.
  LocationReply reply(last.folder, last.location);
  // The identifier comes from a single location, so it names one slot even for a message of
  // several parts; a later listing builds the joined one. A failure here does not change the
  // answer.
  if (Send(VeskMsgSmsReadLocation, &reply.message) == ResultOk && reply.message.empty != SmsLocationEmpty) {
    uid = BuildPimUid(reply.message);
  }
  return stored;
}

uint32_t CVeskSmsHandler::DeleteItem(const PIM_UID* uid) {
  return core::Guarded([&]() -> uint32_t {
    if (CheckSignedPimUid(uid, kTrailer) != ResultOk) return ErrorBadArgument;
    // Every part is tried; the first failure is the answer, so that a part
    // left on the phone is never reported as deleted.
    uint32_t result = ResultOk;
    for (const uint16_t location : LocationsOf(*uid)) {
      SMS_DELETE_MSG request{0, uid->bytes[kStoreKind], uid->bytes[kFolderCode], location};
      const uint32_t deleted = Send(VeskMsgSmsDelete, &request);
      // With locations 4, 9 and 12 and a failure at 9, location 12 is still deleted and the status
      // for 9 is returned.
      if (result == ResultOk) result = deleted;
    }
    return MapSmsResult(result);
  });
}

uint32_t CVeskSmsHandler::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] { return FreePimSmsItem(format, item); });
}
