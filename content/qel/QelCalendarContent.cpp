/*
 * Reads, writes, deletes and checks single calendar entries on the phone. The public entry points
 * check the connection, the pointers and the folder, turn the identifier's index into a phone
 * location and pass it to a private method that fills a message record, sends it and maps the
 * answer. Text goes through the converter with the native record as the step between, on reading
 * as on writing. Folder ids and indexes come from tables the base class fills, so the folder
 * information and a listing come before reading, replacing or deleting an entry; adding one needs
 * the folder alone.
 */
#include "content/qel/QelCalendarContent.h"

#include <memory>

#include "RuvCalendarRecords.h"
#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/RecordHelpers.h"
#include "content/qel/CalendarEntryFields.h"
#include "content/qel/CalendarMessages.h"
#include "content/qel/FirstListEntry.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "outside/Crandel.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace {

// An index with a bit set in its upper half stands for a new item: 0x00010000 is temporary, while
// 0x0000FFFF is looked up in the item table.
constexpr uint32_t kTemporaryIndexMask = 0xFFFF0000;

using WorkingRecord = content::WorkingRecord<CA_CALENDAR_DATA, CrandelKindCalendar, FreeCalendarRecordFields>;

// A record the class fills: every date empty until a field sets it.
CA_CALENDAR_DATA NewCalendarRecord() {
  CA_CALENDAR_DATA record{};
  record.size = CalendarDataSize;
  record.dateTime1 = record.dateTime2 = record.dateTime3 = record.dateTime4 = EmptyItemDateTime();
  return record;
}

// True means the read may go on. A format other than the two known ones counts as empty, so
// ReadEntry still asks the phone and gives back its result without touching the item.
bool IsEmptyOutput(uint32_t format, void* item) {
  if (format == ItemDataNative) {
    return content::IsEmptyOutputRecord(*static_cast<const CA_CALENDAR_DATA*>(item), CalendarDataSize);
  }
  if (format == ItemDataVersit) return content::IsEmptyVersitOutput(item);
  return true;
}

}  // namespace

// Closes here because the base destructor gives up the layer without closing the connection. A
// Close made earlier does no harm: with no connection left, the second one returns at once.
CQelCalendarContent::~CQelCalendarContent() { Close(); }

uint32_t CQelCalendarContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&] { return OpenConnection(serial, media); });
}

uint32_t CQelCalendarContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    return ReadEntry(LocationOf(*id), format, item);
  });
}

uint32_t CQelCalendarContent::ReadEntry(uint32_t location, uint32_t format, void* item) {
  // Refused before anything is sent, since filling a record that still holds fields would lose the
  // caller's pointers to them.
  if (!IsEmptyOutput(format, item)) return ErrorBadArgument;
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, location, 0, {}, nullptr};
  const uint32_t sent = Send(VeskMsgCalendarRead, &reply);
  // Bound to the reply before the result is looked at, so the error return below is covered as
  // well as the successful ones.
  const CalendarMessageTexts replyTexts{reply};
  const uint32_t result = MapCalendarResult(sent);
  if (result != ResultOk) return result;

  // Owner::Class because this class fills the fields itself; WriteEntry uses Owner::Converter for
  // a record that ConvertFromVersit fills.
  WorkingRecord working(WorkingRecord::Owner::Class, NewCalendarRecord());
  RecordFromEntryFields(reply, working.Get());
  if (format == ItemDataNative) {
    // The fields change hands here: from now on the caller owns them and gives them back through
    // FreeItemData.
    content::MoveToCaller(working.Get(), *static_cast<CA_CALENDAR_DATA*>(item));
    return ResultOk;
  }
  if (format == ItemDataVersit) {
    return MapConverterResultCA(ConvertToVersit(CrandelKindCalendar, &working.Get(), static_cast<VERSIT_DATA*>(item)));
  }
  return ResultOk;
}

uint32_t CQelCalendarContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    // Location 0 asks for a new entry. An index of 0x00010000 gives 0, an index of 5 gives the
    // location listed under 5, and an unknown index without upper bits fails in LocationOf instead
    // of adding an entry.
    const uint32_t location = (id->index & kTemporaryIndexMask) != 0 ? 0 : LocationOf(*id);
    return WriteEntry(location, format, item);
  });
}

uint32_t CQelCalendarContent::WriteEntry(uint32_t location, uint32_t format, void* item) {
  // Declared outside the branches because record may point into it until the message has been
  // sent.
  std::unique_ptr<WorkingRecord> converted;
  const CA_CALENDAR_DATA* record = nullptr;
  if (format == ItemDataNative) {
    record = static_cast<const CA_CALENDAR_DATA*>(item);
    if (record->size != CalendarDataSize) return ErrorBadArgument;
  } else if (format == ItemDataVersit) {
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    converted = std::make_unique<WorkingRecord>(WorkingRecord::Owner::Converter, NewCalendarRecord());
    const uint32_t status = MapConverterResultCA(ConvertFromVersit(CrandelKindCalendar, versit, &converted->Get()));
    if (status != ResultOk) return status;
    // Text can convert without error and still give an unusable record, so the result passes the
    // check ValidateItem applies to native records before the phone sees it.
    const uint32_t valid = ValidateCalendarRecord(&converted->Get());
    if (valid != ResultOk) return valid;
    record = &converted->Get();
  } else {
    return ErrorBadArgument;
  }

  CALENDAR_ENTRY_MSG request{0, location, 0, {}, nullptr};
  // Set up before the fields are built, so that texts already placed in the request are covered if
  // building throws.
  const CalendarMessageTexts requestTexts{request};
  if (record->entryType == CalendarEntrySecondList) {
    BuildKind2EntryFields(location, *record, request);
  } else {
    BuildCalendarEntryFields(location, *record, request);
  }
  return MapCalendarResult(Send(VeskMsgCalendarWrite, &request));
}

uint32_t CQelCalendarContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    RequireFolder(*id);
    // The item table is left as it is, so the index goes on naming this location until the next
    // listing.
    return DeleteEntry(LocationOf(*id));
  });
}

uint32_t CQelCalendarContent::DeleteEntry(uint32_t location) {
  CALENDAR_DELETE_MSG request{CalendarDeleteMsgSize, location};
  return MapCalendarResult(Send(VeskMsgCalendarDelete, &request));
}

// Needs no connection, so a caller can still free its items after Close.
uint32_t CQelCalendarContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    core::CheckPointer(item);
    if (format == ItemDataNative) {
      auto* record = static_cast<CA_CALENDAR_DATA*>(item);
      // Thrown, not returned, because this lambda has no return value.
      if (record->size != CalendarDataSize) throw uint32_t{ErrorBadArgument};
      FreeCalendarRecordFields(*record);
    } else if (format == ItemDataVersit) {
      content::FreeVersitItem(item);
    }
  });
}

uint32_t CQelCalendarContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(item);
    if (format == ItemDataNative) return ValidateCalendarRecord(static_cast<const CA_CALENDAR_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ResultOk;
  });
}
