// What the item-level backup and restore of feature phones tell their
// caller, step by step, when contents are empty, missing or fail, and how
// a cancel or a lost connection ends them.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>

#include "e2e/ItemLevelWorld.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Wipe.h"

namespace {

using e2e::DeTold;

// The option half of each expected status. The tables OR it with a phase number, so telling a
// backup from a restore rests on this part alone.
constexpr uint32_t B = DEOptionContentBackup;
constexpr uint32_t R = DEOptionContentRestore;

// One notification reduced to the four numbers the tables compare. The text that comes with an
// entry is not carried over, so a difference there fails no case. The member order is the order of
// the braces in the tables.
struct Step {
  uint32_t status, content, detail, value;
  bool operator==(const Step&) const = default;
};

// gtest finds this through the argument's namespace and uses it to print both lists when they
// differ. The stream keeps std::hex once set, hence the std::dec at the end.
std::ostream& operator<<(std::ostream& out, const Step& step) {
  return out << std::hex << "{0x" << step.status << ", 0x" << step.content << ", 0x" << step.detail << ", 0x"
             << step.value << "}" << std::dec;
}

class ItemLevelNotify : public e2e::ItemLevelWorld {
 protected:
  // What the log holds, without the progress and the call's start.
  static std::vector<Step> StepsOf(const std::vector<DeTold>& entries) {
    std::vector<Step> steps;
    for (const DeTold& told : entries) {
      // The status also carries the option bits, so the phase has to be masked out before it can
      // be compared.
      const uint32_t phase = told.status & DEPhaseMask;
      if (phase == DEPhaseProgress || phase == DEPhaseStart) continue;
      steps.push_back({told.status, told.content, told.detail, told.value});
    }
    return steps;
  }
  // The last notifications of a call may be delivered after it returns:
  // the steps once `count` of them have come, or what came within the wait.
  std::vector<Step> StepsOnceThere(size_t count) {
    // The condition filters the log just as the result does, so progress entries never count
    // towards `count`. A wait that runs out is not an error here: the shorter list is returned and
    // the caller's comparison shows what is missing.
    log_.WaitFor([count](const std::vector<DeTold>& told) { return StepsOf(told).size() >= count; });
    return StepsOf(log_.Entries());
  }
  // Whether the file holds an item-level section of these bits.
  static bool HasSection(const std::u16string& file, uint32_t contentBit, uint32_t subBit) {
    DE_FILE_INFO info{};
    info.cbSize = sizeof(info);
    // A file whose information cannot be read answers false too, the same as one without the
    // section.
    if (DEGetFileInfo(nullptr, file.c_str(), &info) != ResultOk) return false;
    bool found = false;
    // The loop runs to the end instead of returning at a match, so that the structure is always
    // freed below.
    for (uint32_t at = 0; at < info.sectionCount; ++at) {
      const DE_SECTION_INFO& listed = info.sections[at];
      found = found || (listed.category == SectionCategoryContentTransfer && listed.contentBits == contentBit &&
                        listed.subBits == subBit);
    }
    DEFreeFileInfoStructure(&info);
    return found;
  }
};

// One row of the test. The same contents and sub bits go to the backup and to the restore; `fill`
// runs on a wiped phone and alone decides what there is to find.
struct Sequence {
  const char* what;
  uint32_t contents;
  uint32_t subBits;
  std::function<void(const sim::Device&)> fill;
  std::vector<Step> backup;
  std::vector<Step> restore;  // after a wipe, of the file the backup made
};

// Each row runs wipe, fill, backup, wipe, restore on a phone of its own. With sub bits, the outer
// begin carries their number: 0x800 and 0x400 together give {B | 0x100, 2, 0, 2}. The outer
// content tells an error of its own only when no sub-section succeeded: notes alone and missing
// add {B | 0x600, 2, 0, missing}, while a missing calendar beside good notes does not.
TEST_F(ItemLevelNotify, WhatEachContentTellsWhenItIsEmptyMissingOrFails) {
  // Every backup error in the table carries this value; the one restore error carries
  // ErrorBadSection.
  const uint32_t missing = ErrorNotFound;
  const Sequence cases[] = {
      {"contacts and bookmarks without items: no sections, and the call goes on", BackupContactsBit | BackupBookmarksBit, 0,
       [](const sim::Device&) {},
       {{B | 0x100, 1, 0, 0}, {B | 0x1300, 1, 0, 0}, {B | 0x1400, 1, 0, 0}, {B | 0x600, 1, 0, missing},
        {B | 0x300, 1, 0, 0}, {B | 0x100, 0x10, 0, 0}, {B | 0x1300, 0x10, 0, 0}, {B | 0x1400, 0x10, 0, 0},
        {B | 0x600, 0x10, 0, missing}, {B | 0x300, 0x10, 0, 0}},
       // The file lacks both: only their begins and ends.
       {{R | 0x100, 1, 0, 0}, {R | 0x300, 1, 0, 0}, {R | 0x100, 0x10, 0, 0}, {R | 0x300, 0x10, 0, 0}}},
      {"bit 2 without its sub bits", BackupCalendarBit, 0, [](const sim::Device&) {},
       {{B | 0x100, 2, 0, 0}, {B | 0x600, 2, 0, missing}, {B | 0x300, 2, 0, 0}},
       {{R | 0x100, 2, 0, 0}, {R | 0x300, 2, 0, 0}}},
      {"bit 8 without its sub bits", BackupMessagesBit, 0, [](const sim::Device&) {},
       {{B | 0x100, 8, 0, 0}, {B | 0x600, 8, 0, missing}, {B | 0x300, 8, 0, 0}},
       {{R | 0x100, 8, 0, 0}, {R | 0x300, 8, 0, 0}}},
      {"only notes, and they fail: the content tells 0x80100025", BackupCalendarBit, BackupSubNotes,
       [](const sim::Device& phone) { AddCalendar(phone, 2, 0, 0); },
       {{B | 0x100, 2, 0, 1}, {B | 0x100, 2, 0x400, 0}, {B | 0x1300, 2, 0x400, 0}, {B | 0x1400, 2, 0x400, 0},
        {B | 0x600, 2, 0x400, missing}, {B | 0x300, 2, 0x400, 0}, {B | 0x600, 2, 0, missing}, {B | 0x300, 2, 0, 0}},
       {{R | 0x100, 2, 0, 1}, {R | 0x100, 2, 0x400, 0}, {R | 0x300, 2, 0x400, 0}, {R | 0x300, 2, 0, 0}}},
      {"calendar fails alone: only its sub-section tells", BackupCalendarBit, BackupSubCalendar | BackupSubNotes,
       [](const sim::Device& phone) { AddCalendar(phone, 0, 0, 1); },
       {{B | 0x100, 2, 0, 2}, {B | 0x100, 2, 0x800, 0}, {B | 0x1300, 2, 0x800, 0}, {B | 0x1400, 2, 0x800, 0},
        {B | 0x600, 2, 0x800, missing}, {B | 0x300, 2, 0x800, 0}, {B | 0x100, 2, 0x400, 0},
        {B | 0x1300, 2, 0x400, 0}, {B | 0x1400, 2, 0x400, 0}, {B | 0x300, 2, 0x400, 0}, {B | 0x300, 2, 0, 0}},
       // The masks name the calendar's content bit, but its section is not there.
       {{R | 0x100, 2, 0, 2}, {R | 0x100, 2, 0x800, 0}, {R | 0x600, 2, 0x800, ErrorBadSection},
        {R | 0x300, 2, 0x800, 0}, {R | 0x100, 2, 0x400, 0}, {R | 0x1300, 2, 0x400, 0}, {R | 0x1400, 2, 0x400, 0},
        {R | 0x300, 2, 0x400, 0}, {R | 0x300, 2, 0, 0}}},
      {"multimedia without items: its section is left out, and its restore tells nothing", BackupMessagesBit,
       BackupSubSms | BackupSubMms,
       [](const sim::Device& phone) { sim::MessageFiles(phone).Add(sim::TextMessageFile(1, "t", "+49")); },
       {{B | 0x100, 8, 0, 2}, {B | 0x100, 8, 0x80, 0}, {B | 0x1300, 8, 0x80, 0}, {B | 0x1400, 8, 0x80, 0},
        {B | 0x300, 8, 0x80, 0}, {B | 0x100, 8, 0x100, 0}, {B | 0x1300, 8, 0x100, 0}, {B | 0x1400, 8, 0x100, 0},
        {B | 0x600, 8, 0x100, missing}, {B | 0x300, 8, 0x100, 0}, {B | 0x300, 8, 0, 0}},
       {{R | 0x100, 8, 0, 2}, {R | 0x100, 8, 0x80, 0}, {R | 0x1300, 8, 0x80, 0}, {R | 0x1400, 8, 0x80, 0},
        {R | 0x300, 8, 0x80, 0}, {R | 0x100, 8, 0x100, 0}, {R | 0x300, 8, 0x100, 0}, {R | 0x300, 8, 0, 0}}},
  };
  int number = 0;
  for (const Sequence& c : cases) {
    SCOPED_TRACE(c.what);
    // The number keeps both the phone and the file, which is named after the serial, apart from
    // those of other rows.
    const std::string serial = "QEL-SEQ" + std::to_string(number++);
    const sim::Device phone = AddFeaturePhone(serial);
    // A new feature phone comes with five bookmarks, which would spoil the row that expects none.
    sim::WipeContents(phone);
    c.fill(phone);
    void* handle = OpenWithCallback(serial);
    DE_ITEMS items = Items(0, 0, c.contents, c.subBits);
    const std::u16string file = File(serial + ".xrb");
    // Contents that are missing do not fail the call; they show only in the steps.
    EXPECT_EQ(DEBackup(handle, DEOptionContentBackup, &items, file.c_str()), ResultOk);
    EXPECT_EQ(StepsOnceThere(c.backup.size()), c.backup);
    // A content that told 0x80100025 left no section.
    for (const Step& step : c.backup) {
      // A detail of 0 speaks for the content as a whole, not for a sub-section, so it is passed
      // over here.
      if (step.value == missing && step.detail != 0) {
        EXPECT_FALSE(HasSection(file, step.content, step.detail));
      }
    }
    // Only the first row has this step at index 3. Contacts have no sub bits, so their section is
    // looked up with 0. The size is tested first because some rows have just three steps.
    if (c.backup.size() > 3 && c.backup[3] == Step{B | 0x600, 1, 0, missing}) {
      EXPECT_FALSE(HasSection(file, BackupContactsBit, 0));
    }
    // This must follow the wait above: cleared earlier, late backup steps would land among those
    // of the restore.
    log_.Clear();
    sim::WipeContents(phone);
    DERestore(handle, DEOptionContentRestore, &items, file.c_str());
    EXPECT_EQ(StepsOnceThere(c.restore.size()), c.restore);
    // All rows share one log, so the next backup has to start with it empty.
    log_.Clear();
  }
}

}  // namespace
