/*
 * Carries out calendar calls by sending one message per step over the connection that Open or
 * OpenBySerial made. A listing fetches the locations, reads each entry and turns it into an
 * identifier; reading and deleting take the location back out of that identifier. Writing sends a
 * new entry and reads it back to learn its identifier. Send is the one way to the phone and throws
 * ErrorNoConnection before an open or after Close. Device answers pass through MapCalendarResult
 * before callers see them, and texts in a reply belong to a CalendarMessageTexts made right after
 * the read.
 */
#include "pim/VeskCalendarHandler.h"

#include <cstring>
#include <vector>

#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/qel/CalendarMessages.h"
#include "content/qel/FirstListEntry.h"
#include "core/Guarded.h"
#include "outside/Crandel.h"
#include "pim/PimCalendarRecord.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

namespace {

constexpr char16_t kFolderName[] = u"Calendar";

using WorkingRecord = content::WorkingRecord<PIM_CALENDAR_DATA, CrandelKindCalendar, FreePimCalendarRecordFields,
                                             pim::FreeLoadedConverterData>;

// A record the handler fills: every date empty until a field sets it.
PIM_CALENDAR_DATA NewPimCalendarRecord() {
  PIM_CALENDAR_DATA record{};
  record.size = PimCalendarDataSize;
  record.dateTime1 = record.dateTime2 = record.dateTime3 = record.dateTime4 = EmptyPimDateTime();
  return record;
}

}  // namespace

CVeskCalendarHandler::CVeskCalendarHandler() { VeskAPI_Initialize(VeskCallerVersion, 0); }

CVeskCalendarHandler::~CVeskCalendarHandler() {
  // The connection must be closed while this object still holds its reference on the layer, so
  // this comes before VeskAPI_Terminate.
  Close();
  VeskAPI_Terminate(0);
}

uint32_t CVeskCalendarHandler::Open(uint32_t, uint32_t connectionId, uint32_t) {
  return core::Guarded([&] { return VeskOpenConnection(connectionId, &connection_); });
}

uint32_t CVeskCalendarHandler::OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t) {
  return core::Guarded([&] {
    // The open below overwrites the handle, so an earlier connection is closed first or it could
    // no longer be closed at all. Close also forgets the target path.
    if (connection_ != nullptr) Close();
    return VeskOpenConnectionUsingSN(serial, media, &connection_);
  });
}

uint32_t CVeskCalendarHandler::Close() {
  return core::Guarded([&] {
    targetPath_.Forget();
    if (connection_ == nullptr) return ResultOk;
    const uint32_t closed = VeskCloseConnection(connection_);
    // The handle is dropped even when the layer reports a failed close. A further Close then
    // returns 0 instead of closing the same handle twice.
    connection_ = nullptr;
    return closed;
  });
}

uint32_t CVeskCalendarHandler::Send(uint32_t messageId, void* record) {
  if (connection_ == nullptr) throw uint32_t{ErrorNoConnection};
  return VeskSendMessage(connection_, messageId, record);
}

// The same record is request and reply: the location goes out in it and the entry comes back in
// it. The result is the device's own code, so callers map it, and they must also release the texts
// the reply received.
uint32_t CVeskCalendarHandler::ReadEntry(uint32_t location, CALENDAR_ENTRY_MSG& reply) {
  reply = CALENDAR_ENTRY_MSG{CalendarReadMsgSize, location, 0, {}, nullptr};
  return Send(VeskMsgCalendarRead, &reply);
}

uint32_t CVeskCalendarHandler::ListLocations(std::vector<uint32_t>& locations) {
  CALENDAR_LIST_MSG request{CalendarListMsgSize, CalendarListAllKinds, CalendarListFirst, 0, 0, 0, nullptr};
  const uint32_t listed = Send(VeskMsgCalendarList, &request);
  // Ownership is taken before the result is looked at, so the block is freed on each return below,
  // the failing ones included.
  const platform::TaskMemOwner<uint32_t> owned(request.locations);
  // "No entries" is an empty calendar, not a failure.
  if (listed == CalendarStatusNoEntry) return ResultOk;
  if (listed != ResultOk) return MapCalendarResult(listed);
  // The locations are copied out because the block they came in is freed when this method returns.
  if (request.locations != nullptr) locations.assign(request.locations, request.locations + request.count);
  return ResultOk;
}

// Two passes: ListLocations gives the locations, then each entry is read, since its identifier is
// built from its content. With locations 4, 7 and 9 and an entry at 7 that cannot be read, the
// caller gets two identifiers.
uint32_t CVeskCalendarHandler::GetUIDList(uint32_t* count, PIM_UID** list) {
  return core::Guarded([&]() -> uint32_t {
    std::vector<uint32_t> locations;
    const uint32_t listed = ListLocations(locations);
    if (listed != ResultOk) return listed;
    std::vector<PIM_UID> uids;
    uids.reserve(locations.size());
    for (const uint32_t location : locations) {
      CALENDAR_ENTRY_MSG reply{};
      const uint32_t read = MapCalendarResult(ReadEntry(location, reply));
      // Made before either test of `read`, so the texts of this reply are released before the next
      // entry is read, whatever the outcome.
      const CalendarMessageTexts replyTexts{reply};
      // Without the connection the rest cannot be read either: a list of
      // what came before would pass for the whole calendar.
      if (read == ErrorConnectionLost) return read;
      if (read == ResultOk) uids.push_back(BuildCalendarUid(reply));
    }
    // An empty calendar succeeds without touching `count` and `list`, so the caller must have set
    // them beforehand.
    if (uids.empty()) return ResultOk;
    auto* block = static_cast<PIM_UID*>(CoTaskMemAlloc(uids.size() * sizeof(PIM_UID)));
    if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
    std::memcpy(block, uids.data(), uids.size() * sizeof(PIM_UID));
    *count = static_cast<uint32_t>(uids.size());
    *list = block;
    return ResultOk;
  });
}

uint32_t CVeskCalendarHandler::GetTargetPaths(uint16_t* count, TARGET_PATH** paths) {
  return core::Guarded([&] { return HandOutOneTargetPath(PimFolderCalendar, kFolderName, count, paths); });
}

uint32_t CVeskCalendarHandler::ReadItem(const PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    // The output is checked before anything is sent: filling a record that already holds fields
    // would lose the memory they point to.
    if (format == ItemDataNative && !content::IsEmptyOutputRecord(*static_cast<const PIM_CALENDAR_DATA*>(item), PimCalendarDataSize)) {
      return ErrorBadArgument;
    }
    if (format == ItemDataVersit) {
      if (!IsConverterLoaded()) return ErrorNotAvailable;
      if (!content::IsEmptyVersitOutput(item)) return ErrorBadArgument;
    }
    if (CheckCalendarUid(uid) != ResultOk) return ErrorBadArgument;

    CALENDAR_ENTRY_MSG reply{};
    const uint32_t read = MapCalendarResult(ReadEntry(CalendarUidLocation(*uid), reply));
    const CalendarMessageTexts replyTexts{reply};
    if (read != ResultOk) return read;
    // The working record takes the fields first, so a failure on the way leaves the caller's
    // output as it was and the fields are freed here. Owner::Class marks them as allocated by this
    // side, not by the converter.
    WorkingRecord working(WorkingRecord::Owner::Class, NewPimCalendarRecord());
    PimRecordFromEntryFields(reply, working.Get());
    if (format == ItemDataNative) {
      content::MoveToCaller(working.Get(), *static_cast<PIM_CALENDAR_DATA*>(item));
      return ResultOk;
    }
    // The converter makes its text from the working record, which keeps its fields and is released
    // once the conversion is over.
    return UseConverter([&](const core::ConverterFunctions& converter) {
      return MapConverterResult(
          converter.convertToVersit(CrandelKindCalendar, &working.Get(), static_cast<VERSIT_DATA*>(item)));
    });
  });
}

// Both forms end in WriteRecord after the same validation; a versit text is first converted to a
// native record. `uid` is output alone: its old value is not read, and the write does not replace
// the entry it named.
uint32_t CVeskCalendarHandler::WriteItem(PIM_UID* uid, uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) {
      const auto* record = static_cast<const PIM_CALENDAR_DATA*>(item);
      if (record->size != PimCalendarDataSize) return ErrorBadArgument;
      const uint32_t valid = ValidatePimCalendarRecord(record);
      return valid != ResultOk ? valid : WriteRecord(*uid, *record);
    }
    if (format != ItemDataVersit) return ErrorBadArgument;
    if (!IsConverterLoaded()) return ErrorNotAvailable;
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    // The converter allocates these fields, so the record is marked as the converter's and not, as
    // in ReadItem, as the handler's own.
    WorkingRecord converted(WorkingRecord::Owner::Converter, NewPimCalendarRecord());
    const uint32_t status = UseConverter([&](const core::ConverterFunctions& converter) {
      return MapConverterResult(converter.convertFromVersit(CrandelKindCalendar, versit, &converted.Get()));
    });
    if (status != ResultOk) return status;
    const uint32_t valid = ValidatePimCalendarRecord(&converted.Get());
    return valid != ResultOk ? valid : WriteRecord(*uid, converted.Get());
  });
}

uint32_t CVeskCalendarHandler::WriteRecord(PIM_UID& uid, const PIM_CALENDAR_DATA& record) {
  // Cleared before the send, so a write that fails does not leave an older identifier that looks
  // like its result.
  uid = PIM_UID{};
  CALENDAR_ENTRY_MSG request{0, 0, 0, {}, nullptr};
  // Made while the request is still empty, so texts already built are released even if building
  // the rest throws.
  const CalendarMessageTexts requestTexts{request};
  BuildPimCalendarFields(record, request);
  const uint32_t written = MapCalendarResult(Send(VeskMsgCalendarWrite, &request));
  if (written != ResultOk) return written;
  // The entry was written; an identifier that cannot be had leaves the
  // caller's zeros, to be found again by a listing.
  CALENDAR_ENTRY_MSG reply{};
  // The location is taken from the request after the write. The identifier has to come from the
  // stored entry, because BuildCalendarUid works on a reply, as it does in a listing.
  const uint32_t readBack = ReadEntry(request.location, reply);
  const CalendarMessageTexts replyTexts{reply};
  if (MapCalendarResult(readBack) == ResultOk) uid = BuildCalendarUid(reply);
  // The result is that of the write alone. Reporting a failed read-back would invite the caller to
  // write again and so make a second entry.
  return written;
}

uint32_t CVeskCalendarHandler::DeleteItem(const PIM_UID* uid) {
  return core::Guarded([&]() -> uint32_t {
    if (CheckCalendarUid(uid) != ResultOk) return ErrorBadArgument;
    // The location held in the identifier is what tells the phone which entry to delete.
    CALENDAR_DELETE_MSG request{CalendarDeleteMsgSize, CalendarUidLocation(*uid)};
    return MapCalendarResult(Send(VeskMsgCalendarDelete, &request));
  });
}

uint32_t CVeskCalendarHandler::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    if (format == ItemDataNative) {
      auto* record = static_cast<PIM_CALENDAR_DATA*>(item);
      // The size is checked before any pointer in the record is followed. A format that is neither
      // native nor versit frees nothing and returns 0.
      if (record->size != PimCalendarDataSize) return ErrorBadArgument;
      FreePimCalendarRecordFields(*record);
      return ResultOk;
    }
    if (format == ItemDataVersit) return pim::FreeVersitText(*static_cast<VERSIT_DATA*>(item));
    return ResultOk;
  });
}
