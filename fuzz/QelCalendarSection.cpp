// The feature phone's calendar restore reading a hostile calendar section,
// with a recorder in the phone's place: the input is cut into the payloads of
// the three kind sub-items of a container written for it, and each kind is
// restored as the handler restores it. No entry may be handed on with a
// field array that is not whole, a location field other than 0, or bytes
// read from beyond its sub-item.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backup/DECTHandler.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/CalendarSection.h"
#include "backup/families/DEHandlerQel.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"cal");
  return container;
}

// Takes what a phone would be sent, and asks for a cancel after a number of entries.
class Recorder : public backup::qel::CalendarEntryWriter {
 public:
  Recorder(CFileAccess& file, uint64_t end, uint32_t cancelAfter)
      : file_(file), end_(end), cancelAfter_(cancelAfter) {}

  bool Cancelled() const override { return cancelAfter_ != 0 && written_ >= cancelAfter_; }
  void BeginKind(uint8_t, uint32_t) override {}
  uint32_t WriteEntry(uint32_t, CALENDAR_FIELD* fields, uint8_t count) override {
    if (fields == nullptr || count == 0 || file_.GetPosition() > end_) __builtin_trap();
    for (uint8_t at = 0; at < count; ++at) {
      const CALENDAR_FIELD& field = fields[at];
      if (field.size != CalendarFieldRestoreSize) __builtin_trap();
      if (field.id == 0x101 && field.value.number != 0) __builtin_trap();
      // A stored text has at most 65535 units.
      if (IsCalendarTextId(field.id) && field.value.text != nullptr && SysStringLen(field.value.text) > 0xFFFF) {
        __builtin_trap();
      }
    }
    ++written_;
    // Every fifth entry is refused, as a full phone would.
    return written_ % 5 == 0 ? ErrorDeviceFull : ResultOk;
  }

 private:
  CFileAccess& file_;
  uint64_t end_;
  uint32_t cancelAfter_;
  uint32_t written_ = 0;
};

// The input's first byte is the cancel point (0: none), the next two the
// lengths of the first two payloads; the rest is the third.
bool WriteContainer(const uint8_t* data, size_t size) {
  if (size < 3) return false;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != ResultOk) return false;
  const uint8_t* at = data + 3;
  size_t left = size - 3;
  file.BeginSection(backup::XrbSectionCalendar);
  file.WriteByte(SectionFormatMessages);
  for (size_t kind = 0; kind < 3; ++kind) {
    const size_t length = kind < 2 ? std::min<size_t>(data[1 + kind], left) : left;
    file.BeginSubItem(backup::qel::kCalendarKinds[kind].subItem);
    if (length != 0) file.WriteBytes(static_cast<uint32_t>(length), at);
    file.EndSubItem();
    at += length;
    left -= length;
  }
  file.CloseSection();
  return file.Close() == ResultOk;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteContainer(data, size)) return 0;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessRead) != ResultOk) return 0;
  if (file.OpenSection(backup::XrbSectionCalendar) == ResultOk) {
    for (const backup::qel::CalendarKind& kind : backup::qel::kCalendarKinds) {
      if (file.FindSubItem(kind.subItem) != ResultOk) continue;
      const uint64_t end = backup::SubItemEnd(file, kind.subItem);
      Recorder phone(file, end, data[0]);
      backup::qel::RestoreCalendarKind(file, end, phone);
      file.EndSubItem();
    }
    file.CloseSection();
  }
  file.Close();
  return 0;
}
