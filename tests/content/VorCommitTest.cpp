// The pending server objects of a smartphone content object, driven through
// its slots against the simulated PIM server as the operation buffer drives
// them: every record keeps its place, and objects of a commit that never
// reached FlushCommit are released and never sent with a later one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuvContentAccessExports.h"
#include "RuvResultCodes.h"
#include "content/vor/VorNotesContent.h"
#include "e2e/WorldFixture.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ServerControl.h"

namespace {

class VorCommit : public e2e::World {
 protected:
  // The media value given to Open is the same 4 the connection above was built with. The ASSERT
  // checks end SetUp at the first failure, so no test body runs against content that did not open.
  void SetUp() override {
    World::SetUp();
    sim::DeviceBuilder builder("VORX-SLOTS", 0x2000020);
    builder.Connection({0, 4, "USB", "VORX-SLOTS", 0});
    device_ = builder.Build();
    uint32_t media = 4;
    ASSERT_EQ(notes_.Open(u"VORX-SLOTS", &media), ResultOk);
    // The structure tells its own size before the call. The two strings come back owned by the
    // caller, hence the frees.
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    ASSERT_EQ(notes_.GetFolderInfo(&root), ResultOk);
    SysFreeString(root.name);
    SysFreeString(root.path);
  }
  void TearDown() override {
    notes_.Close();
    World::TearDown();
  }

  // Queues one note in folder 1 and hands back the raw result, so a test can place it among
  // refused records. The text has to outlive WriteItem, because the note borrows the pointer from
  // its owner.
  uint32_t WriteNew(const char16_t* text) {
    platform::BstrOwner owned(SysAllocString(text));
    CA_NOTE_DATA note{sizeof(CA_NOTE_DATA), 0, owned.get()};
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 0x10000, 0, nullptr, 0};
    return notes_.WriteItem(ItemDataNative, &id, &note);
  }
  // Opens the notes store anew on each call, so the answer is what the server holds at that moment
  // and not what is still pending.
  std::vector<std::string> Stored() const {
    std::vector<std::string> texts;
    for (const sim::PimStoredItem& item : sim::PimStore(*device_, PimServerNotes).Contents().items) {
      texts.push_back(item.bytes);
    }
    return texts;
  }

  // Empty until SetUp builds the device; Stored dereferences it without a check.
  std::optional<sim::Device> device_;
  CVorNotesContent notes_;
};

TEST_F(VorCommit, ObjectsOfACancelledCommitAreReleasedUnsent) {
  ASSERT_EQ(notes_.BeginCommit(), ResultOk);
  ASSERT_EQ(WriteNew(u"cancelled"), ResultOk);
  EXPECT_EQ(notes_.PendingCount(), 1u);
  EXPECT_EQ(notes_.CancelCommit(), ResultOk);
  EXPECT_EQ(notes_.PendingCount(), 0u);
  // Flushing after the cancel shows that the object is really gone: a zero count alone would not
  // prove that nothing is sent.
  EXPECT_EQ(notes_.FlushCommit(nullptr), ResultOk);
  EXPECT_TRUE(Stored().empty());
}

TEST_F(VorCommit, ObjectsOfACommitThatStoppedAreReleasedByTheNextOne) {
  ASSERT_EQ(notes_.BeginCommit(), ResultOk);
  ASSERT_EQ(WriteNew(u"stopped"), ResultOk);
  // No FlushCommit: the commit stopped. The next one starts afresh.
  ASSERT_EQ(notes_.BeginCommit(), ResultOk);
  // BeginCommit itself has dropped the leftover object, before any new write.
  EXPECT_EQ(notes_.PendingCount(), 0u);
  ASSERT_EQ(WriteNew(u"committed"), ResultOk);
  EXPECT_EQ(notes_.FlushCommit(nullptr), ResultOk);
  EXPECT_EQ(Stored(), std::vector<std::string>{"committed"});
}

// Two accepted writes with a refused write and a refused delete between them. Places are what tie
// a pending object to its result entry: without the two empty places "fourth" would sit at index 1
// and its outcome would land in the wrong entry.
TEST_F(VorCommit, ARecordThatMadeNoObjectKeepsItsPlace) {
  ASSERT_EQ(notes_.BeginCommit(), ResultOk);
  CA_NOTE_DATA wrongSize{8, 0, nullptr};
  CA_ITEM_ID unknownFolder{sizeof(CA_ITEM_ID), 7, 0x10000, 0, nullptr, 0};
  CA_ITEM_ID unknownIndex{sizeof(CA_ITEM_ID), 1, 5, 0, nullptr, 0};
  EXPECT_EQ(WriteNew(u"first"), ResultOk);
  EXPECT_EQ(notes_.WriteItem(ItemDataNative, &unknownFolder, &wrongSize), ErrorBadArgument);
  EXPECT_EQ(notes_.DeleteItem(&unknownIndex), ErrorBadArgument);
  EXPECT_EQ(WriteNew(u"fourth"), ResultOk);
  // Four records were handed in, so four places are counted, although two hold no object.
  EXPECT_EQ(notes_.PendingCount(), 4u);

  // The caller records the refusals in entries 1 and 2 before the flush. FlushCommit has to leave
  // those as they are and report success at 0 and 3.
  CA_COMMIT_RESULT_ENTRY entries[4] = {};
  entries[1].result = ErrorBadArgument;
  entries[2].result = ErrorBadArgument;
  CA_COMMIT_RESULTS results{0, 4, entries};
  EXPECT_EQ(notes_.FlushCommit(&results), ResultOk);
  EXPECT_EQ(entries[0].result, ResultOk);
  EXPECT_EQ(entries[1].result, ErrorBadArgument);
  EXPECT_EQ(entries[2].result, ErrorBadArgument);
  EXPECT_EQ(entries[3].result, ResultOk);
  EXPECT_EQ(notes_.PendingCount(), 0u);
  EXPECT_EQ(Stored(), (std::vector<std::string>{"first", "fourth"}));
}

TEST_F(VorCommit, ACommitOfOnlyFailedRecordsSendsNothing) {
  ASSERT_EQ(notes_.BeginCommit(), ResultOk);
  CA_ITEM_ID unknownIndex{sizeof(CA_ITEM_ID), 1, 5, 0, nullptr, 0};
  EXPECT_EQ(notes_.DeleteItem(&unknownIndex), ErrorBadArgument);
  CA_COMMIT_RESULT_ENTRY entries[1] = {};
  entries[0].result = ErrorBadArgument;
  CA_COMMIT_RESULTS results{0, 1, entries};
  // A Synchronize would answer this: none is made.
  sim::PimServerControl control;
  control.Inject("Synchronize", E_FAIL, 1);
  // The injected failure makes the success meaningful: had a Synchronize been made, it would have
  // met E_FAIL.
  EXPECT_EQ(notes_.FlushCommit(&results), ResultOk);
  EXPECT_EQ(entries[0].result, ErrorBadArgument);
}

}  // namespace
