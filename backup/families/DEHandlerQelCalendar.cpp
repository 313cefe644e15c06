// The calendar section of the feature-phone backup: the calendar messages
// that list, read, write and clear the phone's entries of each kind, around
// the section's stored form (backup/families/CalendarSection.h).
#include <memory>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/DECTHandler.h"
#include "backup/families/CalendarSection.h"
#include "backup/families/DEHandlerQel.h"
#include "core/Guarded.h"
#include "core/vesk/VeskApi.h"
#include "platform/Memory.h"

using backup::qel::CalendarFields;
using backup::qel::CalendarKind;
using backup::qel::kCalendarKinds;

namespace {

// The array of locations in a list reply is COM task memory; this lets a unique_ptr free it on
// whichever path the backup leaves.
struct TaskMemoryRelease {
  void operator()(void* block) const { CoTaskMemFree(block); }
};
using Locations = std::unique_ptr<uint32_t[], TaskMemoryRelease>;

// The handler in the phone's place of a kind's restore: each entry goes out
// in one write, and its outcome is reported.
class CalendarWriteSender : public backup::qel::CalendarEntryWriter {
 public:
  // Holds the state of one kind, so RestoreCalendar makes a new sender for each sub-item it finds.
  explicit CalendarWriteSender(CDEHandlerQel& handler) : handler_(handler) {}

  bool Cancelled() const override { return handler_.Cancelled(); }
  void BeginKind(uint8_t kind, uint32_t count) override {
    detail_ = backup::qel::CalendarDetailOf(kind);
    begun_ = true;
    handler_.Tell(DEPhaseSectionBegin, 0, detail_, 0);
    handler_.StartProgress(count);
  }
  // The fields are lent for the write and not freed here. Progress advances only when the phone
  // took the entry.
  uint32_t WriteEntry(uint32_t location, CALENDAR_FIELD* fields, uint8_t count) override {
    CALENDAR_ENTRY_MSG write{CalendarReadMsgSize, location, count, {}, fields};
    const uint32_t result = handler_.Send(VeskMsgCalendarWrite, &write);
    if (result == ResultOk) {
      handler_.Tell(DEPhaseProgress, 0, detail_, handler_.StepProgress());
    } else {
      handler_.Tell(DEPhaseError, 0, detail_, result);
    }
    return result;
  }

  // A sub-item too short for its own kind byte still has its begin.
  uint32_t Detail() {
    if (!begun_) handler_.Tell(DEPhaseSectionBegin, 0, detail_, 0);
    return detail_;
  }

 private:
  CDEHandlerQel& handler_;
  // The detail reported when the kind byte could not be read and BeginKind was therefore not
  // called.
  uint32_t detail_ = 1;
  bool begun_ = false;
};

}  // namespace

void CDEHandlerQel::FreeCalendarFields(CALENDAR_FIELD* fields, uint32_t count) {
  backup::qel::FreeCalendarFieldArray(fields, count);
}

// --- Backup ----------------------------------------------------------------------

uint32_t CDEHandlerQel::BackupCalendar() {
  if (!Connected()) return ErrorBadHandle;
  return core::Guarded([&]() -> uint32_t {
    // A failed container write leaves by exception, here and in the two methods called below, so
    // no later step writes behind it.
    core::ThrowIfFailed(Stored(WriteByte(SectionFormatMessages)));
    uint32_t last = ResultOk;
    uint32_t kindsStored = 0;
    for (const CalendarKind& kind : kCalendarKinds) {
      // Only a failure that ends the run stops the loop; a kind that failed otherwise is passed
      // over and the next one is tried.
      if (Cancelled() || MapError(last) != ResultOk) break;
      last = BackupCalendarKind(kind, &kindsStored);
    }
    core::ThrowIfFailed(Stored(SetSectionItemCount(kindsStored)));
    const uint32_t result = MapError(last);
    // A section without a stored kind would hold only its format byte, so it is answered as not
    // found.
    return result == ResultOk && kindsStored == 0 ? ErrorNotFound : result;
  });
}

// Stores the kind byte, the entry count and the entries. A kind with nothing stored leaves through
// CloseSubItem and is not counted in *kindsStored.
uint32_t CDEHandlerQel::BackupCalendarKind(const CalendarKind& kind, uint32_t* kindsStored) {
  const uint32_t detail = kind.detail;
  Tell(DEPhaseSectionBegin, 0, detail, 0);
  uint32_t last = BeginSubItem(kind.subItem);
  if (last != ResultOk) {
    Tell(DEPhaseError, 0, detail, last);
    Tell(DEPhaseSectionEnd, 0, detail, 0);
    return last;
  }
  CALENDAR_LIST_MSG list{CalendarListMsgSize, CalendarListAllKinds, kind.kind, 0, 0, 0, nullptr};
  const uint32_t status = SendMessage(VeskMsgCalendarList, &list);
  // Ownership is taken before the status is judged, so the array is freed on the early returns as
  // well.
  const Locations locations(list.locations);
  // An empty kind answers "no entry" and hands out no array: a list of none.
  const bool empty = status == CalendarStatusNoEntry || (status == ResultOk && list.count == 0);
  last = empty ? ResultOk : ResultOfSend(status);
  // A count without its array cannot be walked, and is a failure rather than an empty kind.
  if (last == ResultOk && !empty && locations == nullptr) last = ErrorBadArgument;
  if (last != ResultOk || empty) {
    if (last != ResultOk) Tell(DEPhaseError, 0, detail, last);
    Tell(DEPhaseSectionEnd, 0, detail, 0);
    CloseSubItem();
    return last;
  }
  core::ThrowIfFailed(Stored(WriteByte(kind.kind)));
  const uint64_t countPosition = GetPosition();
  // The listed count is written first and corrected after the loop only if entries were passed
  // over: with 5 listed and 1 unreadable, the 5 is overwritten by 4.
  core::ThrowIfFailed(Stored(WriteDWord(list.count)));
  StartProgress(list.count);
  uint32_t counted = 0;
  // `last` holds the outcome of the latest entry; a failure that does not end the run lets the
  // loop go on to the next location.
  for (uint32_t at = 0; at < list.count && !Cancelled() && MapError(last) == ResultOk; ++at) {
    last = BackupCalendarEntry(locations[at], detail);
    if (last == ResultOk) ++counted;
  }
  if (last != ResultOk) Tell(DEPhaseError, 0, detail, last);
  Tell(DEPhaseSectionEnd, 0, detail, 0);
  if (counted != list.count) core::ThrowIfFailed(Stored(WriteAt(countPosition, sizeof(counted), &counted)));
  // Entries passed over have been reported already and do not make the kind fail; a code that ends
  // the run is kept.
  if (MapError(last) == ResultOk) last = ResultOk;
  if (counted == 0) {
    CloseSubItem();
    return last;
  }
  core::ThrowIfFailed(Stored(EndSubItem()));
  ++*kindsStored;
  return last;
}

// Gathers the whole entry in memory before the container sees it, so an entry that is unreadable
// or cancelled midway leaves no partial bytes among the stored ones.
uint32_t CDEHandlerQel::BackupCalendarEntry(uint32_t location, uint32_t detail) {
  CALENDAR_ENTRY_MSG read{CalendarReadMsgSize, location, 0, {}, nullptr};
  const uint32_t result = Send(VeskMsgCalendarRead, &read);
  const CalendarFields fields(read.fields, read.fieldCount);
  std::vector<uint8_t> bytes;
  const bool readable = result == ResultOk && read.fields != nullptr;
  // A length of 0 from AppendCalendarEntry means that there is nothing to store; it is treated
  // like a failed read.
  if (!readable || backup::qel::AppendCalendarEntry(bytes, location, read.fields, read.fieldCount,
                                                    [this] { return Cancelled(); }) == 0) {
    Tell(DEPhaseError, 0, detail, ErrorNotFound);
    // A failure of the layer that ends the run does so here.
    return MapError(result) != ResultOk ? result : ErrorNotFound;
  }
  core::ThrowIfFailed(Stored(WriteBytes(static_cast<uint32_t>(bytes.size()), bytes.data())));
  Tell(DEPhaseProgress, 0, detail, StepProgress());
  return ResultOk;
}

// --- Restore ---------------------------------------------------------------------

uint32_t CDEHandlerQel::ClearCalendar() {
  if (!Connected()) return ErrorBadHandle;
  uint32_t status = ResultOk;
  for (const CalendarKind& kind : kCalendarKinds) {
    // The first kind the phone does not clear ends the loop, so the kinds after it keep their
    // entries.
    if (Cancelled() || status != ResultOk) break;
    CALENDAR_CLEAR_MSG clear{CalendarClearMsgSize, kind.kind, {}};
    status = SendMessage(VeskMsgCalendarClear, &clear);
  }
  return Cancelled() ? ErrorCancelled : status;
}

uint32_t CDEHandlerQel::RestoreCalendar() {
  if (!Connected()) return ErrorBadHandle;
  uint32_t last = ResultOk;
  uint32_t firstFailure = ResultOk;
  for (const CalendarKind& kind : kCalendarKinds) {
    if (Cancelled() || MapError(last) != ResultOk) break;
    if (FindSubItem(kind.subItem) != ResultOk) {
      // A kind missing from the file is not recorded in `firstFailure`, so the restore does not
      // answer it as a failure.
      last = ErrorNotFound;
      continue;
    }
    CalendarWriteSender phone(*this);
    const backup::qel::CalendarKindOutcome outcome =
        backup::qel::RestoreCalendarKind(*this, backup::SubItemEnd(*this, kind.subItem), phone);
    // Asked for after the kind's restore, because it sends the begin notice if none was sent; the
    // error and end notices must follow that.
    const uint32_t detail = phone.Detail();
    EndSubItem();
    last = outcome.last;
    if (last != ResultOk) Tell(DEPhaseError, 0, detail, last);
    Tell(DEPhaseSectionEnd, 0, detail, 0);
    // The first failure over the kinds is kept, so a later kind that succeeds does not hide it.
    if (firstFailure == ResultOk) firstFailure = outcome.firstFailure;
  }
  if (Cancelled()) return ErrorCancelled;
  return firstFailure;
}
