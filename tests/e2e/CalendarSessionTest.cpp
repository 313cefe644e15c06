// Sessions on a simulated feature phone's calendar through the content-access
// exports: the folder, listings, reads in both formats, queued changes
// committed with their results and progress, cancel, a phone unplugged during
// a commit, and a terminate with handles still open.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "e2e/CalendarPhone.h"
#include "sim/phone/CalendarStore.h"

namespace e2e {
namespace {

// Drives one calendar connection of the simulated phone from queue to commit. Changes are written
// to an operation handle and a commit sends them; the outcome is then checked against the answers
// and results, the progress heard by a listener or a plain callback, and the phone's own store.
// The fixture supplies the open connection and its root folder, and tests that need an operation
// begin their own. An operation has to be begun before anything is registered or queued on it, and
// registration has to come before the commit whose progress is wanted.
struct Progress {
  uint32_t kind;
  uint32_t index;
  uint32_t count;
  bool operator==(const Progress&) const = default;
};

// Records the progress of a commit; may cancel, or unplug the phone, at one index.
struct ProgressRecorder : ICAOperationNotify {
  // The step is recorded before it is acted on, so the step that cancels or unplugs is counted in
  // Seen() too. Answering ErrorCancelled is what asks the commit to stop.
  uint32_t OnProgress(uint32_t kind, uint32_t index, uint32_t count, uint32_t, void*) override {
    {
      // The lock covers only the push, so Unplug below runs without holding it.
      std::lock_guard hold(mutex);
      seen.push_back({kind, index, count});
    }
    if (index == unplugAt) sim::FaultControl(*device).Unplug();
    return index == cancelAt ? ErrorCancelled : ResultOk;
  }
  std::vector<Progress> Seen() {
    std::lock_guard hold(mutex);
    return seen;
  }
  std::mutex mutex;
  std::vector<Progress> seen;
  // UINT32_MAX matches no index of these short commits, so a recorder left at its defaults only
  // listens.
  uint32_t cancelAt = UINT32_MAX;
  uint32_t unplugAt = UINT32_MAX;
  // Borrowed, and read only when unplugAt matches: a test that sets unplugAt must set this as
  // well.
  const sim::Device* device = nullptr;
};

// A plain function has no object to record into, so its progress goes to this global. It has no
// lock: the test clears it before registering and reads it after the commit has returned.
std::vector<Progress> callbackSeen;
uint32_t RecordingCallback(void*, uint32_t kind, uint32_t index, uint32_t count, uint32_t, void*) {
  callbackSeen.push_back({kind, index, count});
  return ResultOk;
}

class CalendarSession : public OpenCalendarPhone {
 protected:
  void* BeginOperation() {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    return operation;
  }
  // Asks the phone's store directly instead of the connection, which tells queued changes from
  // committed ones.
  size_t EntriesOnPhone() { return sim::CalendarStore(*device_).Entries().size(); }
  // Queues `count` new entries.
  void QueueNew(void* operation, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
      // Each entry is destroyed at the end of its turn, before the commit, so the tests rely on
      // the write having kept what it needs.
      CalendarEntry entry("queued " + std::to_string(i));
      CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder_, 0, 0, nullptr, 0};
      // A failed ASSERT leaves only this helper; the calling test would go on with a shorter
      // queue.
      ASSERT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, entry.Record()), ResultOk);
    }
  }
};

TEST_F(CalendarSession, RootFolderHoldsTheEntries) {
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  ASSERT_EQ(CAGetFolderInfo(connection_, &root), ResultOk);
  // The literal is a single backslash.
  EXPECT_EQ(platform::ToUtf8(root.name), "\\");
  EXPECT_EQ(platform::ToUtf8(root.path), "\\");
  EXPECT_EQ(root.options, CaFolderOrdinary);
  EXPECT_EQ(root.subFolderCount, 0u);
  EXPECT_EQ(root.parent, nullptr);
  EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
  EXPECT_TRUE(List(connection_, folder_).empty());
}

TEST_F(CalendarSession, ListsAndReadsEntriesInBothFormats) {
  AddEntries(connection_, folder_, 3);
  const std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
  ASSERT_EQ(ids.size(), 3u);
  void* operation = BeginOperation();
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ids[i].size, sizeof(CA_ITEM_ID));
    EXPECT_EQ(ids[i].folderId, folder_);
    // Indexes count from 1 in the order written: "entry 0" has index 1 and "entry 2" has index 3.
    EXPECT_EQ(ids[i].index, i + 1);
    EXPECT_EQ(ReadText(connection_, operation, ids[i]), "entry " + std::to_string(i));
  }
  VERSIT_DATA versit{};
  versit.size = sizeof(versit);
  CA_ITEM_ID second = ids[1];
  ASSERT_EQ(CAReadItem(operation, &second, 0, ItemDataVersit, &versit), ResultOk);
  // Built from pointer and length, and before the free below takes the buffer back.
  const std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
  EXPECT_NE(text.find("BEGIN:VCALENDAR"), std::string::npos);
  EXPECT_NE(text.find("entry 1"), std::string::npos);
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataVersit, &versit), ResultOk);
  // Read flag 2 changes nothing for a calendar entry.
  EXPECT_EQ(ReadText(connection_, operation, ids[0], CaReadMarkRead), "entry 0");
  // Only indexes 1 to 3 exist. The same read flag has just succeeded, so the refusal is due to
  // index 9.
  CA_ITEM_ID unknown{sizeof(CA_ITEM_ID), folder_, 9, 0, nullptr, 0};
  CA_CALENDAR_DATA record{};
  record.size = sizeof(record);
  EXPECT_EQ(CAReadItem(operation, &unknown, CaReadMarkRead, ItemDataNative, &record), ErrorBadArgument);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

TEST_F(CalendarSession, QueuedChangesAreCommittedWithResultsAndProgressInOrder) {
  AddEntries(connection_, folder_, 3);
  std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
  ASSERT_EQ(ids.size(), 3u);
  void* operation = BeginOperation();
  ProgressRecorder listener;
  ASSERT_EQ(CARegisterOperationNotifyIF(operation, CaRegister, static_cast<ICAOperationNotify*>(&listener)), ResultOk);
  // The global outlives the test, so a repeated run in one process would otherwise start with old
  // progress.
  callbackSeen.clear();
  ASSERT_EQ(CARegisterOperationCallback(operation, CaRegister, reinterpret_cast<void*>(&RecordingCallback)), ResultOk);

  CalendarEntry added("added");
  CA_ITEM_ID newId{sizeof(CA_ITEM_ID), folder_, 0, 0, nullptr, 0};
  ASSERT_EQ(CAWriteItem(operation, &newId, 0, ItemDataNative, added.Record()), ResultOk);
  // Index 0 asked for a new entry; the write replaces it with a provisional index, counted up from
  // 0xFFFF0001. An identifier that names an existing entry, as below, keeps its index.
  EXPECT_EQ(newId.index, 0xFFFF0001u);
  CalendarEntry replaced("replaced");
  ASSERT_EQ(CAWriteItem(operation, &ids[1], 0, ItemDataNative, replaced.Record()), ResultOk);
  EXPECT_EQ(ids[1].index, 2u);
  ASSERT_EQ(CADeleteItem(operation, &ids[2]), ResultOk);
  // Nothing has reached the phone yet.
  EXPECT_EQ(ReadText(connection_, operation, ids[1]), "entry 1");
  EXPECT_EQ(EntriesOnPhone(), 3u);

  CA_COMMIT_RESULTS results{};
  ASSERT_EQ(CACommitOperations(operation, &results), ResultOk);
  ASSERT_EQ(results.count, 3u);
  // Results come in queue order, and the new entry is still named by its provisional index.
  const uint32_t indexes[] = {0xFFFF0001, 2, 3};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(results.entries[i].index, indexes[i]);
    EXPECT_EQ(results.entries[i].result, ResultOk);
  }
  // The results array belongs to the caller and comes from the process heap.
  HeapFree(GetProcessHeap(), 0, results.entries);
  // The index is the zero-based place in the queue, not the entry's index: the delete of entry 3
  // is step 2 of 3.
  const std::vector<Progress> expected{{CaProgressWriteItem, 0, 3}, {CaProgressWriteItem, 1, 3},
                                       {CaProgressDeleteItem, 2, 3}};
  EXPECT_EQ(listener.Seen(), expected);
  EXPECT_EQ(callbackSeen, expected);
  // The queue is empty again.
  CA_COMMIT_RESULTS again{};
  EXPECT_EQ(CACommitOperations(operation, &again), ResultOk);
  EXPECT_EQ(again.count, 0u);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);

  const std::vector<CA_ITEM_ID> after = List(connection_, folder_);
  ASSERT_EQ(after.size(), 3u);
  operation = BeginOperation();
  std::vector<std::string> texts;
  for (const CA_ITEM_ID& id : after) texts.push_back(ReadText(connection_, operation, id));
  // The replaced entry keeps its place, the deleted "entry 2" is gone and the new one comes last.
  EXPECT_EQ(texts, (std::vector<std::string>{"entry 0", "replaced", "added"}));
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

TEST_F(CalendarSession, CancelDuringACommitOfManyEntriesKeepsWhatRan) {
  constexpr uint32_t kEntries = 100;
  void* operation = BeginOperation();
  QueueNew(operation, kEntries);
  ProgressRecorder listener;
  listener.cancelAt = 0;
  ASSERT_EQ(CARegisterOperationNotifyIF(operation, CaRegister, static_cast<ICAOperationNotify*>(&listener)), ResultOk);
  EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorCancelled);
  const size_t ran = listener.Seen().size();
  // How many records run before the cancel takes hold is not fixed, so only the bounds are
  // checked.
  EXPECT_GE(ran, 1u);
  EXPECT_LT(ran, kEntries);
  // Every record that ran is on the phone, and reported.
  EXPECT_EQ(EntriesOnPhone(), ran);
  EXPECT_EQ(List(connection_, folder_).size(), ran);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

TEST_F(CalendarSession, PhoneUnpluggedDuringACommitEndsIt) {
  constexpr uint32_t kEntries = 50;
  void* operation = BeginOperation();
  // Begun after the operation on purpose: its signal then means that the operation has been told
  // of the removal too.
  RemovalWatch watch;
  QueueNew(operation, kEntries);
  ProgressRecorder listener;
  listener.device = &*device_;
  listener.unplugAt = 4;
  ASSERT_EQ(CARegisterOperationNotifyIF(operation, CaRegister, static_cast<ICAOperationNotify*>(&listener)), ResultOk);
  CA_COMMIT_RESULTS results{};
  EXPECT_EQ(CACommitOperations(operation, &results), ErrorConnectionLost);
  ASSERT_EQ(results.count, kEntries);
  uint32_t done = 0;
  while (done < kEntries && results.entries[done].result == ResultOk) ++done;
  // Guards the read below, which would pass the end of the array if all 50 had succeeded.
  ASSERT_LT(done, kEntries);
  // The unplug happens at the progress of index 4, when records 0 to 4 are done.
  EXPECT_GE(done, 5u);
  EXPECT_EQ(results.entries[done].result, ErrorConnectionLost);
  // The commit stopped at the first lost record; each one after it names its
  // own index and carries the loss.
  for (uint32_t i = done; i < kEntries; ++i) {
    // With done at 5, the first lost record carries 0xFFFF0006.
    EXPECT_EQ(results.entries[i].index, 0xFFFF0001u + i) << i;
    EXPECT_EQ(results.entries[i].result, ErrorConnectionLost) << i;
  }
  HeapFree(GetProcessHeap(), 0, results.entries);
  EXPECT_EQ(EntriesOnPhone(), done);
  // Once the connectivity API has reported the removal, the operation is refused.
  ASSERT_TRUE(watch.removed.Wait());
  EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorConnectionLost);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

TEST_F(CalendarSession, TerminateWithOpenHandlesDropsWhatWasQueued) {
  void* operation = BeginOperation();
  QueueNew(operation, 3);
  void* second = OpenCalendar();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(CAAPI_Terminate(), 0u);
  for (void* handle : {connection_, second}) {
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    EXPECT_EQ(CAGetIDList(handle, folder_, 0, &list), ErrorBadHandle);
  }
  EXPECT_EQ(CACommitOperations(operation, nullptr), ErrorBadHandle);
  EXPECT_EQ(EntriesOnPhone(), 0u);
  // Keeps TearDown from closing a handle that is now refused. Its own terminate still runs, a
  // second one in a row, and must answer 0 again.
  connection_ = nullptr;
}

}  // namespace
}  // namespace e2e
