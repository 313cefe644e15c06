// The decision rules and the order of a plan, on entries made by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foldersync/SyncAction.h"
#include "foldersync/SyncFixture.h"

namespace {

// One side's version of a file: its size and time tell whether it changed.
enum Side { Missing, Same, Changed };

struct FileCase {
  const char* name;
  bool oneWay;
  Side first;
  Side second;
  uint32_t code;
  int actedOn;  // 0 previous state, 1 item1, 2 item2
};

class Decisions : public testing::Test {
 protected:
  // A missing side is a null pointer, which is how the decision functions learn that the file is
  // not there. The time is 1000 in every record, so only the size marks a change: Same gives 10,
  // the size of the previous state, and Changed gives the size passed in. The entry points at the
  // caller's record, so both must last until the decision is checked.
  CSyncEntry* Entry(Side side, SYNC_FILE_INFO& file, CSyncEntry& entry, uint64_t size) {
    if (side == Missing) return nullptr;
    file = records.File(&root, u"f.txt", side == Same ? 10 : size, 1000);
    entry = CSyncEntry{records.Keep(u"\\f.txt"), &file, 0, nullptr};
    return &entry;
  }
  synctest::Records records;
  // Has to stay below records, because members are initialised in the order of their declaration
  // and this one is built by records.
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  SYNC_FILE_INFO previousFile{}, firstFile{}, secondFile{};
  CSyncEntry previous{}, first{}, second{};
};

TEST_F(Decisions, FilesByPreviousStateAndBothSides) {
  const FileCase cases[] = {
      {"two-way unchanged", false, Same, Same, SyncActionUnchanged, 1},
      {"two-way changed on 1", false, Changed, Same, SyncActionUpdateFile, 1},
      {"two-way changed on 2", false, Same, Changed, SyncActionUpdateFile, 2},
      {"two-way changed on both", false, Changed, Changed, SyncActionConflict, 1},
      {"two-way deleted on 2", false, Same, Missing, SyncActionDeleteFile, 1},
      {"two-way deleted on 1", false, Missing, Same, SyncActionDeleteFile, 2},
      {"two-way deleted on 2, changed on 1", false, Changed, Missing, SyncActionCopyNewFile, 1},
      {"two-way deleted on 1, changed on 2", false, Missing, Changed, SyncActionCopyNewFile, 2},
      {"two-way gone on both", false, Missing, Missing, SyncActionDeleteFile, 0},
      {"one-way changed on 1", true, Changed, Same, SyncActionUpdateFile, 1},
      {"one-way changed on 2 only", true, Same, Changed, SyncActionUnchanged, 1},
      {"one-way deleted on 2", true, Same, Missing, SyncActionCopyNewFile, 1},
      {"one-way deleted on 1", true, Missing, Same, SyncActionDeleteFile, 2},
      {"one-way deleted on 1, changed on 2", true, Missing, Changed, SyncActionCopyNewFile, 2},
      {"one-way gone on both", true, Missing, Missing, SyncActionDeleteFile, 0},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous state has size 10 in each case, while a changed side 1 gets 11 and a changed
    // side 2 gets 12. A file changed on both sides thus differs from the previous state and also
    // from the other side, which is what makes it a conflict.
    Entry(Same, previousFile, previous, 10);
    CSyncEntry* one = Entry(c.first, firstFile, first, 11);
    CSyncEntry* two = Entry(c.second, secondFile, second, 12);
    const SyncDecision decision =
        c.oneWay ? DecideFileOneWay(&previous, one, two) : DecideFileTwoWay(&previous, one, two);
    EXPECT_EQ(decision.code, c.code);
    // Indexed by actedOn. The pointers are compared, not the contents, so a decision that names
    // the wrong side fails even where the two entries are alike. With both sides gone, the
    // previous state is the one entry left to act on.
    const CSyncEntry* expected[] = {&previous, one, two};
    EXPECT_EQ(decision.first, expected[c.actedOn]);
    // An update or a conflict involves both sides, so the entry not acted on must come back as the
    // second one.
    if (decision.code == SyncActionUpdateFile || decision.code == SyncActionConflict) {
      EXPECT_EQ(decision.second, c.actedOn == 1 ? two : one);
    }
  }
}

TEST_F(Decisions, FoldersByBothSides) {
  CSyncEntry folder{records.Keep(u"\\A\\"), &root, 0, nullptr};
  // Equal copies of one entry, so the result can depend only on which pointers are null, and the
  // address tells which entry was chosen.
  CSyncEntry one = folder, two = folder;
  EXPECT_EQ(DecideFolderTwoWay(&folder, &one, &two).code, SyncActionFolderKept);
  EXPECT_EQ(DecideFolderTwoWay(&folder, &one, nullptr).first, &one);
  EXPECT_EQ(DecideFolderTwoWay(&folder, nullptr, &two).first, &two);
  EXPECT_EQ(DecideFolderTwoWay(&folder, nullptr, nullptr).first, &folder);
  EXPECT_EQ(DecideFolderOneWay(&folder, &one, nullptr).code, SyncActionFolderKept);
  // One-way sync is not symmetric: a folder that is only on side 1 is kept, while one that is only
  // on side 2 is deleted there.
  EXPECT_EQ(DecideFolderOneWay(&folder, nullptr, &two).code, SyncActionDeleteFolder);
  EXPECT_EQ(DecideFolderOneWay(&folder, nullptr, &two).first, &two);
}

TEST_F(Decisions, SameFileStateLooksAtPathSizeAndBothHalvesOfTheTime) {
  SYNC_FOLDER_INFO other = records.Folder(u"\\", u"B");
  // Both 32-bit halves of this time are 1. The later records change one property each: highHalf
  // turns the upper half into 2 and lowHalf the lower half, so a comparison that looked at one
  // half alone would miss one of them.
  SYNC_FILE_INFO base = records.File(&root, u"f.txt", 5, 0x100000001ull);
  SYNC_FILE_INFO upper = records.File(&root, u"F.TXT", 5, 0x100000001ull);
  SYNC_FILE_INFO elsewhere = records.File(&other, u"f.txt", 5, 0x100000001ull);
  SYNC_FILE_INFO bigger = records.File(&root, u"f.txt", 6, 0x100000001ull);
  SYNC_FILE_INFO highHalf = records.File(&root, u"f.txt", 5, 0x200000001ull);
  SYNC_FILE_INFO lowHalf = records.File(&root, u"f.txt", 5, 0x100000002ull);
  // A name that differs only in case still counts as the same file.
  EXPECT_EQ(SameFileState(&base, &upper), 1u);
  EXPECT_EQ(SameFileState(&base, &elsewhere), 0u);
  EXPECT_EQ(SameFileState(&base, &bigger), 0u);
  EXPECT_EQ(SameFileState(&base, &highHalf), 0u);
  EXPECT_EQ(SameFileState(&base, &lowHalf), 0u);
  EXPECT_EQ(SameFileState(&base, nullptr), 0u);
}

TEST(ActionOrder, CodesFirstThenFolderDepth) {
  synctest::Records records;
  const auto action = [&](uint32_t code, const char16_t* key) {
    // The entries stay null, so the order has to come from the code and the key alone.
    return CSyncAction{records.Keep(key), code, nullptr, nullptr, 0};
  };
  std::vector<CSyncAction> plan = {
      action(SyncActionCopyNewFile, u"\\n.txt"),   action(SyncActionCreateFolder, u"\\A\\B\\"),
      action(SyncActionDeleteFolder, u"\\X\\"),    action(SyncActionCreateFolder, u"\\A\\"),
      action(SyncActionDeleteFolder, u"\\X\\Y\\"), action(SyncActionUnchanged, u"\\u.txt"),
      action(SyncActionDeleteFolder, u"\\w\\"),    action(SyncActionConflict, u"\\c.txt"),
      action(SyncActionDeleteFile, u"\\d.txt"),    action(SyncActionCreateFolder, u"\\b\\"),
  };
  std::sort(plan.begin(), plan.end(), ActionLess);
  std::vector<std::string> order;
  for (const CSyncAction& step : plan) order.push_back(std::to_string(step.code) + synctest::Narrow(step.key));
  EXPECT_EQ(order, (std::vector<std::string>{"0\\u.txt", "10\\d.txt", "15\\X\\Y\\", "15\\w\\", "15\\X\\",
                                             "30\\c.txt", "40\\A\\", "40\\b\\", "40\\A\\B\\", "45\\n.txt"}));
}

}  // namespace
