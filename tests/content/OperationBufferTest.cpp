/*
 * Drives an operation buffer against a scripted connection and checks what a commit calls, answers
 * and reports. Items, deletes, fields and folders are queued first, new ones receiving temporary
 * indexes, and Commit then runs them in order on the connection. The connection logs each slot it
 * is asked for, while a recorder registered as listener hears progress on another thread and can
 * cancel, block or call back. Both keep their logs under a mutex because commit and delivery
 * overlap. The fixture puts the operation on the connection's list, and a test that takes it off
 * must delete it itself.
 */
#include "content/OperationBuffer.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <functional>
#include <ostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "RuvResultCodes.h"
#include "core/TestEvent.h"
#include "core/device/DeviceAccessInfo.h"
#include "platform/PlatformTestSupport.h"
#include "platform/TimeScale.h"

namespace {

// A connection that runs nothing on a phone: it logs the slots the operation
// calls and answers the records of a commit from a script.
class ScriptedContent : public CContentConnectionBase {
 public:
  uint32_t Open(const WCHAR*, uint32_t*) override { return ResultOk; }
  uint32_t Close() override { return ResultOk; }
  uint32_t GetFolderInfo(CA_FOLDER_INFO*) override { return ResultOk; }
  uint32_t GetIDList(uint32_t, CA_ID_LIST*) override { return ResultOk; }
  uint32_t FreeItemData(uint32_t, void*) override { return ResultOk; }
  // Reads are logged but take nothing from the script, and the same holds for BeforeReplaceItem.
  // Only the slots that carry out a record use up an answer, so the script lines up one to one
  // with the queued records.
  uint32_t ReadItem(uint32_t, uint32_t, CA_ITEM_ID* id, void*) override { return Log("ReadItem", id, ResultOk); }
  uint32_t WriteItem(uint32_t, CA_ITEM_ID* id, void*) override {
    // The hook runs before the write is logged, so it receives the number of earlier writes. It is
    // called with the mutex free, which lets it block while other threads read the log.
    if (beforeWrite) beforeWrite(CountOf("WriteItem"));
    return Log("WriteItem", id, NextAnswer());
  }
  uint32_t DeleteItem(CA_ITEM_ID* id) override { return Log("DeleteItem", id, NextAnswer()); }
  uint32_t BeforeReplaceItem(CA_ITEM_ID* id) override { return Log("BeforeReplaceItem", id, ResultOk); }
  uint32_t BeginCommit() override { return Log("BeginCommit", nullptr, ResultOk); }
  uint32_t EndCommit() override { return Log("EndCommit", nullptr, ResultOk); }
  uint32_t FlushCommit(void*) override { return Log("FlushCommit", nullptr, flushAnswer); }
  uint32_t CancelCommit() override { return Log("CancelCommit", nullptr, ResultOk); }
  uint32_t CreateFolder(const WCHAR*, CA_ITEM_ID* id) override { return Log("CreateFolder", id, NextAnswer()); }
  uint32_t RegisterFolder(uint32_t, const WCHAR*) override { return Log("RegisterFolder", nullptr, ResultOk); }
  uint32_t CheckFieldSupport() override { return fieldSupport; }
  uint32_t ValidateField(CA_ITEM_ID*, void*) override { return ResultOk; }
  uint32_t WriteField(CA_ITEM_ID* id, uint32_t, void* field) override {
    return Log("WriteField", id, FieldAnswer(field));
  }
  uint32_t DeleteField(CA_ITEM_ID* id, uint32_t, void* field) override {
    return Log("DeleteField", id, FieldAnswer(field));
  }
  uint32_t GetContentType() override { return ContentCalendar; }
  uint32_t GetPlatformId() override { return platformId; }
  uint32_t ValidateItem(uint32_t, CA_ITEM_ID*, void*, uint32_t) override { return validateAnswer; }
  // This answer decides whether an index counts as an existing item or as a new one, so a test
  // changes the phone's contents by editing the set.
  uint32_t ValidateItemId(CA_ITEM_ID* id) override {
    return existing.count(id->index) != 0 ? ResultOk : ErrorBadArgument;
  }

  // A copy is returned so that the caller can walk it while a commit is still adding calls.
  std::vector<std::string> Calls() {
    std::lock_guard hold(mutex_);
    return calls_;
  }
  size_t CountOf(const std::string& name) {
    size_t count = 0;
    // The match is on the start of the entry, since entries may carry an index: WriteItem finds
    // WriteItem:2. It relies on no logged slot name being the beginning of another.
    for (const std::string& call : Calls()) count += call.rfind(name, 0) == 0 ? 1 : 0;
    return count;
  }

  std::deque<uint32_t> recordAnswers;  // then 0
  // Field records are refused until a test sets this to ResultOk.
  uint32_t fieldSupport = ErrorNotAvailable;
  std::vector<uint32_t> fieldIds;  // of the field records the commit ran, in order
  // Runs before each write, given the number of writes before it: a phone
  // that takes its time.
  std::function<void(size_t)> beforeWrite;
  uint32_t flushAnswer = ResultOk;
  uint32_t validateAnswer = ResultOk;
  uint32_t platformId = DeviceTypeQel;
  std::set<uint32_t> existing{1, 2, 3};

 private:
  uint32_t NextAnswer() {
    std::lock_guard hold(mutex_);
    // An exhausted script means success, so a test lists answers only up to the last one that
    // matters to it.
    if (recordAnswers.empty()) return ResultOk;
    const uint32_t answer = recordAnswers.front();
    recordAnswers.pop_front();
    return answer;
  }
  // The inner block gives the mutex back before NextAnswer takes it again; std::mutex is not
  // recursive, and holding it across the call would deadlock. The field's id is copied here
  // because the pointer is not kept.
  uint32_t FieldAnswer(const void* field) {
    {
      std::lock_guard hold(mutex_);
      fieldIds.push_back(static_cast<const CA_CONTACT_FIELD*>(field)->fieldId);
    }
    return NextAnswer();
  }
  uint32_t Log(const char* slot, const CA_ITEM_ID* id, uint32_t answer) {
    std::lock_guard hold(mutex_);
    // The index is written in decimal, so the first temporary index, 0xFFFF0001, appears as
    // 4294901761.
    calls_.push_back(id == nullptr ? slot : std::string(slot) + ":" + std::to_string(id->index));
    return answer;
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct Progress {
  uint32_t kind;
  uint32_t index;
  uint32_t count;
  bool operator==(const Progress&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Progress& progress) {
  return out << "{" << progress.kind << ", " << progress.index << ", " << progress.count << "}";
}

// A listener that records progress, may cancel at one index, and may call
// back into the operation it listens to.
struct ProgressRecorder : ICAOperationNotify {
  uint32_t OnProgress(uint32_t kind, uint32_t index, uint32_t count, uint32_t reserved, void* unused) override {
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(unused, nullptr);
    // The call back into the operation is made before the recorder's mutex is taken. Its answers
    // are stored without a lock, so a test may read them only once the commit has returned and
    // delivery has ended.
    if (reenter != nullptr) {
      CA_ITEM_ID id{sizeof(CA_ITEM_ID), 0, 1, 0, nullptr, 0};
      uint8_t item[112] = {};
      reentryAnswers.push_back(reenter->ReadItem(ItemDataNative, 0, &id, item));
    }
    {
      std::lock_guard hold(mutex);
      seen.push_back({kind, index, count});
    }
    // The events are set only after the item has been recorded, so a test that wakes on one finds
    // the item in the list. They are also set before any blocking or delay, so they say that an
    // item was heard, not that its delivery has ended.
    if (index + 1 == count) last.Set();
    if (index == 1) secondHeard.Set();
    if (blockUntilReleased) {
      EXPECT_TRUE(released.Wait());
    }
    std::this_thread::sleep_for(delay);
    // The default of UINT32_MAX matches no index that a test uses, so a recorder cancels nothing
    // unless told to.
    return index == cancelAt ? ErrorCancelled : ResultOk;
  }
  std::vector<Progress> Seen() {
    std::lock_guard hold(mutex);
    return seen;
  }
  // Emptying the list in the same step lets repeated commits be compared run by run.
  std::vector<Progress> Take() {
    std::lock_guard hold(mutex);
    return std::exchange(seen, {});
  }
  std::mutex mutex;
  std::vector<Progress> seen;
  uint32_t cancelAt = UINT32_MAX;
  COperationBuffer* reenter = nullptr;
  std::vector<uint32_t> reentryAnswers;
  // A listener that takes its time, or one that returns only once released.
  std::chrono::milliseconds delay{0};
  bool blockUntilReleased = false;
  test::Event released;
  test::Event last;
  test::Event secondHeard;
};

// The size field must be right for the operation to accept the identifier. No key is set, so an
// item is known by its index alone; 0 is not in the scripted set and therefore asks for a new
// item.
CA_ITEM_ID ItemId(uint32_t index) { return CA_ITEM_ID{sizeof(CA_ITEM_ID), 0, index, 0, nullptr, 0}; }

struct CommitEntry {
  uint32_t index;
  uint32_t result;
  bool operator==(const CommitEntry&) const = default;
};

std::ostream& operator<<(std::ostream& out, const CommitEntry& entry) {
  return out << std::hex << "{" << entry.index << ", " << entry.result << "}";
}

// The index and result of every entry; the other bytes of an entry stay 0.
std::vector<CommitEntry> Entries(const CA_COMMIT_RESULTS& results) {
  std::vector<CommitEntry> entries;
  for (uint32_t i = 0; i < results.count; ++i) {
    const CA_COMMIT_RESULT_ENTRY& entry = results.entries[i];
    // The whole entry is compared byte by byte, which also catches a value written into the
    // unnamed gaps.
    const CA_COMMIT_RESULT_ENTRY zeroElsewhere{{}, entry.index, {}, entry.result, 0};
    EXPECT_EQ(std::memcmp(&entry, &zeroElsewhere, sizeof(entry)), 0) << i;
    entries.push_back({entry.index, entry.result});
  }
  return entries;
}

class OperationBufferTest : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    // Dividing the platform's pauses by 20 keeps the commits short. TearDown sets the divisor back
    // to 1, or later tests in the process would run with the shortened times.
    platform::SetTimeDivisor(20);
    connection_ = new ScriptedContent();
    operation_ = new COperationBuffer(ContentCalendar, connection_);
    operation_->StartListening();
    ASSERT_EQ(operation_->SetDeviceId(u"QEL-T1"), ResultOk);
    // From here the connection has the operation on its list. The fixture never deletes the
    // operation itself; the two tests that take it off the list do so on their own.
    connection_->AddOperation(operation_);
    operation_->Register(CNotificationBase::Registry::Listeners, static_cast<ICAOperationNotify*>(&progress_));
  }
  void TearDown() override {
    // The pointer is null when a test has already deleted the connection. Otherwise notifications
    // are stopped before the connection goes.
    if (connection_ != nullptr) {
      connection_->StopNotifications();
      delete connection_;
    }
    platform::SetTimeDivisor(1);
    FreshRoot::TearDown();
  }

  // Queues a vCalendar text under the identifier.
  uint32_t QueueText(CA_ITEM_ID& id) {
    static uint8_t text[] = "BEGIN:VCALENDAR\r\nEND:VCALENDAR\r\n";
    // The length leaves out the terminating zero of the literal. The identifier is passed by
    // address because queueing a new item writes its temporary index back into it.
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, sizeof(text) - 1, text};
    return operation_->QueueWriteItem(ItemDataVersit, &id, &versit);
  }
  uint32_t Queued() {
    uint32_t count = 0;
    operation_->GetQueuedCount(&count);
    return count;
  }

  ScriptedContent* connection_ = nullptr;
  COperationBuffer* operation_ = nullptr;
  ProgressRecorder progress_;
};

TEST_F(OperationBufferTest, NewItemsAndFoldersGetConsecutiveTemporaryIndexes) {
  CA_ITEM_ID first = ItemId(0);
  // Index 77 is not in the scripted set, so it is treated as new and overwritten, just like 0.
  // Items and folders draw from one counter.
  CA_ITEM_ID second = ItemId(77);
  CA_ITEM_ID folder = ItemId(0);
  ASSERT_EQ(QueueText(first), ResultOk);
  ASSERT_EQ(QueueText(second), ResultOk);
  ASSERT_EQ(operation_->QueueCreateFolder(&folder, u"\\New"), ResultOk);
  EXPECT_EQ(first.index, 0xFFFF0001u);
  EXPECT_EQ(second.index, 0xFFFF0002u);
  EXPECT_EQ(folder.index, 0xFFFF0003u);
  // The folder is registered while it is being queued, not when the commit runs.
  EXPECT_EQ(connection_->CountOf("RegisterFolder"), 1u);
  EXPECT_EQ(Queued(), 3u);
}

TEST_F(OperationBufferTest, ExistingItemKeepsItsIndexAndIsReplacedOnCommit) {
  CA_ITEM_ID existing = ItemId(2);
  ASSERT_EQ(QueueText(existing), ResultOk);
  EXPECT_EQ(existing.index, 2u);
  ASSERT_EQ(operation_->Commit(nullptr), ResultOk);
  // Index 2 exists, so its write is preceded by BeforeReplaceItem. Both lie between BeginCommit
  // and the flush, and EndCommit follows only after the flush has succeeded.
  const std::vector<std::string> expected{"BeginCommit", "BeforeReplaceItem:2", "WriteItem:2", "FlushCommit",
                                          "EndCommit"};
  EXPECT_EQ(connection_->Calls(), expected);
  EXPECT_EQ(Queued(), 0u);
}

TEST_F(OperationBufferTest, RefusesWrongIdSizesAndValidationFailuresWithoutQueueing) {
  // One byte too many is refused like one too few, so the size has to match exactly.
  for (uint32_t size : {31u, 33u}) {
    CA_ITEM_ID id = ItemId(1);
    id.size = size;
    EXPECT_EQ(QueueText(id), ErrorBadArgument);
    uint8_t item[112] = {};
    EXPECT_EQ(operation_->ReadItem(ItemDataNative, 0, &id, item), ErrorBadArgument);
  }
  connection_->validateAnswer = 0x80800002;
  CA_ITEM_ID id = ItemId(0);
  EXPECT_EQ(QueueText(id), 0x80800002u);
  // A failed validation passes its own code through and leaves the identifier as it was, with no
  // temporary index written.
  EXPECT_EQ(id.index, 0u);
  connection_->validateAnswer = ResultOk;
  VERSIT_DATA shortRecord{20, 0, 4, reinterpret_cast<uint8_t*>(const_cast<char*>("text"))};
  EXPECT_EQ(operation_->QueueWriteItem(ItemDataVersit, &id, &shortRecord), ErrorBadArgument);
  CA_ITEM_ID folder = ItemId(0);
  // An empty path is a bad argument, while a null one is a bad pointer; the two must stay
  // distinguishable.
  EXPECT_EQ(operation_->QueueCreateFolder(&folder, u""), ErrorBadArgument);
  EXPECT_EQ(operation_->QueueCreateFolder(&folder, nullptr), ErrorBadPointer);
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(connection_->CountOf("ReadItem"), 0u);
}

TEST_F(OperationBufferTest, DeleteWithoutKeyNeedsAListedItem) {
  CA_ITEM_ID unknown = ItemId(9);
  EXPECT_EQ(operation_->QueueDeleteItem(&unknown), ErrorBadArgument);
  uint8_t key[4] = {0, 0, 0, 9};
  // Index 9 is still not listed, but an identifier that carries a key is accepted without that
  // check.
  unknown.keyLength = sizeof(key);
  unknown.key = key;
  EXPECT_EQ(operation_->QueueDeleteItem(&unknown), ResultOk);
  EXPECT_EQ(Queued(), 1u);
}

TEST_F(OperationBufferTest, CommitFillsOneResultPerRecordAndGoesOnAfterAFailure) {
  CA_ITEM_ID ids[] = {ItemId(1), ItemId(0), ItemId(3)};
  ASSERT_EQ(QueueText(ids[0]), ResultOk);
  ASSERT_EQ(QueueText(ids[1]), ResultOk);
  ASSERT_EQ(operation_->QueueDeleteItem(&ids[2]), ResultOk);
  // The middle record fails and the third must still run. The commit's own result comes from the
  // flush, so the record's failure is found only in its entry.
  connection_->recordAnswers = {ResultOk, ErrorBadArgument, ResultOk};
  connection_->flushAnswer = 0x80200002;
  CA_COMMIT_RESULTS results{0xABCD, 0, nullptr};
  EXPECT_EQ(operation_->Commit(&results), 0x80200002u);
  ASSERT_EQ(results.count, 3u);
  ASSERT_NE(results.entries, nullptr);
  // Only the count and the entries are filled in; the remaining field keeps the caller's value.
  EXPECT_EQ(results.unused, 0xABCDu);
  const uint32_t indexes[] = {1, 0xFFFF0001, 3};
  const uint32_t answers[] = {ResultOk, ErrorBadArgument, ResultOk};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results.entries[i].index, indexes[i]);
    EXPECT_EQ(results.entries[i].result, answers[i]);
  }
  // The commit allocates the entries on the process heap and the caller has to free them, as the
  // other tests do too.
  HeapFree(GetProcessHeap(), 0, results.entries);
  // A flush that lost the connection leaves nothing to end.
  EXPECT_EQ(connection_->CountOf("EndCommit"), 0u);
  ASSERT_TRUE(progress_.last.Wait());
  // The total of 3 is the same in every report, while the kind follows the record: two writes,
  // then a delete.
  const std::vector<Progress> expected{{CaProgressWriteItem, 0, 3}, {CaProgressWriteItem, 1, 3},
                                       {CaProgressDeleteItem, 2, 3}};
  EXPECT_EQ(progress_.Seen(), expected);
}

struct StopCase {
  uint32_t stop;
};
const StopCase kStopCases[] = {{ErrorDeviceFull}, {ErrorConnectionLost}};

TEST_F(OperationBufferTest, DeviceFullAndConnectionLostEndTheCommitAtOnce) {
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.stop);
    CA_ITEM_ID ids[] = {ItemId(1), ItemId(0), ItemId(3)};
    for (CA_ITEM_ID& id : ids) ASSERT_EQ(QueueText(id), ResultOk);
    // Each pass uses up both answers, so nothing is left over to disturb the next one.
    connection_->recordAnswers = {ResultOk, c.stop};
    // The log goes on growing across the passes, so the writes of one commit are found as a
    // difference.
    const size_t writesBefore = connection_->CountOf("WriteItem");
    CA_COMMIT_RESULTS results{};
    EXPECT_EQ(operation_->Commit(&results), c.stop);
    // The second write is the one that meets the stop, and the third is never tried. Neither a
    // flush, an end nor a cancel is sent after it, yet the queue is emptied.
    EXPECT_EQ(connection_->CountOf("WriteItem") - writesBefore, 2u);
    EXPECT_EQ(connection_->CountOf("FlushCommit"), 0u);
    EXPECT_EQ(connection_->CountOf("EndCommit"), 0u);
    EXPECT_EQ(connection_->CountOf("CancelCommit"), 0u);
    EXPECT_EQ(Queued(), 0u);
    // The record that never ran names its own index and what stopped the commit.
    ASSERT_EQ(results.count, 3u);
    // The second identifier gets 0xFFFF0001 in both passes, because numbering starts again once a
    // commit has emptied the queue.
    const CommitEntry expected[] = {{1, ResultOk}, {0xFFFF0001, c.stop}, {3, c.stop}};
    EXPECT_EQ(Entries(results), std::vector<CommitEntry>(std::begin(expected), std::end(expected)));
    HeapFree(GetProcessHeap(), 0, results.entries);
  }
}

TEST_F(OperationBufferTest, FieldAndFolderRecordsRunInOrderWithProgressKind4) {
  // Field records are copied for contacts only.
  COperationBuffer contacts(ContentContacts, connection_);
  contacts.Register(CNotificationBase::Registry::Listeners, static_cast<ICAOperationNotify*>(&progress_));
  CA_CONTACT_FIELD written{sizeof(CA_CONTACT_FIELD), 0x31, 2, 0, const_cast<char16_t*>(u"+4420")};
  CA_CONTACT_FIELD deleted{sizeof(CA_CONTACT_FIELD), 0x32, 2, 0, nullptr};
  CA_ITEM_ID newItem = ItemId(0);
  CA_ITEM_ID existing = ItemId(2);
  CA_ITEM_ID folder = ItemId(0);
  // These calls fail on the missing field support and must queue nothing. They also use up no
  // number: the first accepted item below still gets 0xFFFF0001.
  EXPECT_EQ(contacts.QueueWriteField(&newItem, 0, &written), ErrorNotAvailable);
  EXPECT_EQ(contacts.QueueDeleteField(&existing, 0, &deleted), ErrorNotAvailable);
  connection_->fieldSupport = ResultOk;
  CA_ITEM_ID unknown = ItemId(9);
  // A field delete without a key needs an existing item, as deleting a whole item does.
  EXPECT_EQ(contacts.QueueDeleteField(&unknown, 0, &deleted), ErrorBadArgument);
  ASSERT_EQ(contacts.QueueWriteField(&newItem, 0, &written), ResultOk);
  ASSERT_EQ(contacts.QueueCreateFolder(&folder, u"\\Friends"), ResultOk);
  ASSERT_EQ(contacts.QueueDeleteField(&existing, 0, &deleted), ResultOk);
  EXPECT_EQ(newItem.index, 0xFFFF0001u);
  EXPECT_EQ(folder.index, 0xFFFF0002u);
  EXPECT_EQ(existing.index, 2u);
  // The caller's field may go once it is queued.
  written.fieldId = 0;
  deleted.fieldId = 0;

  // A folder that already exists fails its own record only: the field delete after it still runs
  // and the commit answers ResultOk.
  connection_->recordAnswers = {ResultOk, ErrorFolderExists, ResultOk};
  CA_COMMIT_RESULTS results{};
  EXPECT_EQ(contacts.Commit(&results), ResultOk);
  // RegisterFolder stands before BeginCommit because it was called at queueing time. The two large
  // numbers are 0xFFFF0001 and 0xFFFF0002 in decimal.
  const std::vector<std::string> calls{"RegisterFolder",       "BeginCommit", "WriteField:4294901761",
                                       "CreateFolder:4294901762", "DeleteField:2", "FlushCommit", "EndCommit"};
  EXPECT_EQ(connection_->Calls(), calls);
  // The ids are still 0x31 and 0x32 although the caller's fields were set to 0 before the commit,
  // which shows that queueing copied them.
  EXPECT_EQ(connection_->fieldIds, (std::vector<uint32_t>{0x31, 0x32}));
  ASSERT_EQ(results.count, 3u);
  const CommitEntry expected[] = {{0xFFFF0001, ResultOk}, {0xFFFF0002, ErrorFolderExists}, {2, ResultOk}};
  EXPECT_EQ(Entries(results), std::vector<CommitEntry>(std::begin(expected), std::end(expected)));
  HeapFree(GetProcessHeap(), 0, results.entries);
  ASSERT_TRUE(progress_.last.Wait());
  const std::vector<Progress> progress{{CaProgressOther, 0, 3}, {CaProgressOther, 1, 3}, {CaProgressOther, 2, 3}};
  EXPECT_EQ(progress_.Seen(), progress);
  // The operation lives on the stack and is ended while its connection still exists; the fixture
  // deletes the connection afterwards.
  contacts.End();
}

TEST_F(OperationBufferTest, TemporaryIndexesNeverWrap) {
  // An existing item whose index is the last temporary one: a new item after
  // it would be numbered 0.
  connection_->existing.insert(LastTemporaryIndex);
  // The item is in the scripted set, so it keeps its index, and the next number is counted on from
  // it.
  CA_ITEM_ID last = ItemId(LastTemporaryIndex);
  ASSERT_EQ(QueueText(last), ResultOk);
  uint32_t index = 7;
  EXPECT_EQ(operation_->AssignTemporaryId(&index), ErrorNotSupported);
  // On failure the output keeps its former value, here 7, so a caller must look at the result
  // before using the index.
  EXPECT_EQ(index, 7u);
  CA_ITEM_ID item = ItemId(0);
  CA_ITEM_ID folder = ItemId(0);
  EXPECT_EQ(QueueText(item), ErrorNotSupported);
  EXPECT_EQ(operation_->QueueCreateFolder(&folder, u"\\New"), ErrorNotSupported);
  EXPECT_EQ(item.index, 0u);
  EXPECT_EQ(folder.index, 0u);
  EXPECT_EQ(Queued(), 1u);
  // The number is refused before the folder is registered, so the connection hears nothing of a
  // folder that could not be queued.
  EXPECT_EQ(connection_->CountOf("RegisterFolder"), 0u);
  // An emptied queue numbers from the first again.
  ASSERT_EQ(operation_->ClearQueue(), ResultOk);
  ASSERT_EQ(QueueText(item), ResultOk);
  EXPECT_EQ(item.index, FirstTemporaryIndex);
}

TEST_F(OperationBufferTest, ListenerCancelEndsTheCommitBeforeTheNextRecords) {
  // The listener answers on another thread, so some records run before its cancel is noticed. The
  // queue is long enough for the commit to be stopped well before its end, and the test asks only
  // that at least one record ran and not all of them.
  constexpr uint32_t kRecords = 200;
  std::vector<CA_ITEM_ID> ids(kRecords, ItemId(1));
  for (CA_ITEM_ID& id : ids) ASSERT_EQ(QueueText(id), ResultOk);
  progress_.cancelAt = 0;
  CA_COMMIT_RESULTS results{};
  EXPECT_EQ(operation_->Commit(&results), ErrorCancelled);
  const size_t ran = connection_->CountOf("WriteItem");
  EXPECT_GE(ran, 1u);
  EXPECT_LT(ran, kRecords);
  // The records that never ran carry the cancel.
  const std::vector<CommitEntry> entries = Entries(results);
  ASSERT_EQ(entries.size(), kRecords);
  for (uint32_t i = 0; i < kRecords; ++i) {
    EXPECT_EQ(entries[i], (CommitEntry{1, i < ran ? ResultOk : ErrorCancelled})) << i;
  }
  HeapFree(GetProcessHeap(), 0, results.entries);
  // A cancelled commit is closed by CancelCommit, which takes the place of both the flush and
  // EndCommit.
  EXPECT_EQ(connection_->CountOf("CancelCommit"), 1u);
  EXPECT_EQ(connection_->CountOf("FlushCommit"), 0u);
  EXPECT_EQ(connection_->CountOf("EndCommit"), 0u);
  EXPECT_EQ(Queued(), 0u);
  // Every record that ran was reported.
  EXPECT_EQ(progress_.Seen().size(), ran);
}

TEST_F(OperationBufferTest, ListenerCallingBackIntoTheOperationIsRefusedAndTheCommitEnds) {
  CA_ITEM_ID ids[] = {ItemId(1), ItemId(2), ItemId(3)};
  for (CA_ITEM_ID& id : ids) ASSERT_EQ(QueueText(id), ResultOk);
  progress_.reenter = operation_;
  EXPECT_EQ(operation_->Commit(nullptr), ResultOk);
  // Every item was delivered before the commit returned, the progress thread ended.
  EXPECT_EQ(progress_.Seen().size(), 3u);
  // A call from inside a delivery has to be refused at once. The commit waits for its deliveries,
  // so a ReadItem that waited for the commit in turn would leave both waiting for each other.
  EXPECT_EQ(progress_.reentryAnswers, (std::vector<uint32_t>{ErrorBusyRetry, ErrorBusyRetry, ErrorBusyRetry}));
  EXPECT_EQ(connection_->CountOf("ReadItem"), 0u);
  // Outside a commit the same call goes through.
  uint8_t item[112] = {};
  CA_ITEM_ID id = ItemId(1);
  EXPECT_EQ(operation_->ReadItem(ItemDataNative, 0, &id, item), ResultOk);
}

TEST_F(OperationBufferTest, OtherDeviceFamiliesGetNoProgress) {
  // The platform id alone decides here: the commit succeeds as before, and the registered listener
  // hears nothing.
  connection_->platformId = DeviceTypeVorA;
  CA_ITEM_ID id = ItemId(1);
  ASSERT_EQ(QueueText(id), ResultOk);
  EXPECT_EQ(operation_->Commit(nullptr), ResultOk);
  EXPECT_TRUE(progress_.Seen().empty());
}

TEST_F(OperationBufferTest, EmptyCommitAndNullResults) {
  // The count starts at 99 to show that an empty commit overwrites it. The entries stay null, so
  // there is nothing to free.
  CA_COMMIT_RESULTS results{0, 99, nullptr};
  EXPECT_EQ(operation_->Commit(&results), ResultOk);
  EXPECT_EQ(results.count, 0u);
  EXPECT_EQ(results.entries, nullptr);
  CA_ITEM_ID id = ItemId(1);
  ASSERT_EQ(QueueText(id), ResultOk);
  // A null result pointer drops only the per-record answers; the record itself still runs.
  EXPECT_EQ(operation_->Commit(nullptr), ResultOk);
  EXPECT_EQ(connection_->CountOf("WriteItem"), 1u);
}

TEST_F(OperationBufferTest, DeviceRemovalOfTheKeptSerialSetsTheLostFlag) {
  operation_->OnDeviceNotify(u"QEL-T2");
  EXPECT_EQ(operation_->IsDeviceLost(), 0u);
  // The serial is compared without regard to case: qel-t1 matches the QEL-T1 set by the fixture,
  // while QEL-T2 leaves the flag alone.
  operation_->OnDeviceNotify(u"qel-t1");
  EXPECT_EQ(operation_->IsDeviceLost(), 1u);
  // The serial is released: a second removal changes nothing.
  operation_->OnDeviceNotify(u"QEL-T1");
  EXPECT_EQ(operation_->IsDeviceLost(), 1u);
}

TEST_F(OperationBufferTest, OperationOfAClosedConnectionKeepsItsQueue) {
  CA_ITEM_ID id = ItemId(1);
  ASSERT_EQ(QueueText(id), ResultOk);
  // The operation is taken off the list first so that it can outlive the connection, and
  // connection_ is set to null so that TearDown does not delete it twice.
  connection_->RemoveOperation(operation_);
  delete connection_;
  connection_ = nullptr;
  EXPECT_EQ(operation_->Commit(nullptr), ErrorNoConnection);
  EXPECT_EQ(QueueText(id), ErrorNoConnection);
  // The count stays at 1 for two reasons: the failed commit did not empty the queue, and the
  // refused call added nothing to it.
  EXPECT_EQ(Queued(), 1u);
  delete operation_;
}

TEST_F(OperationBufferTest, EndLeavesTheConnectionsList) {
  CA_ITEM_ID id = ItemId(1);
  ASSERT_EQ(QueueText(id), ResultOk);
  EXPECT_EQ(operation_->End(), ResultOk);
  // End discards the waiting record without committing it and detaches the operation from its
  // owner.
  EXPECT_EQ(Queued(), 0u);
  EXPECT_EQ(operation_->Owner(), nullptr);
  uint8_t item[112] = {};
  // After End a read still answers ResultOk but no longer reaches the connection, so the result
  // does not prove that anything was read.
  EXPECT_EQ(operation_->ReadItem(ItemDataNative, 0, &id, item), ResultOk);
  EXPECT_EQ(connection_->CountOf("ReadItem"), 0u);
  // The operation is no longer on the list and so is deleted by hand. TearDown stops the
  // notifications once more, which means that StopNotifications has to bear a second call.
  delete operation_;
  // The connection's close no longer finds it.
  connection_->StopNotifications();
}

// The first argument is the total named in every report and the second is how many reports
// arrived: WritesOf(3, 1) is the single item {write, 0, 3}.
std::vector<Progress> WritesOf(uint32_t records, uint32_t heard) {
  std::vector<Progress> progress;
  for (uint32_t i = 0; i < heard; ++i) progress.push_back({CaProgressWriteItem, i, records});
  return progress;
}

// Under a divisor that turns the 20 ms pauses into yields the commit runs far
// ahead of its listener, and still every record's progress is heard, in
// order, before the commit returns: the commit's wait for its deliveries is a
// guard that the time setting leaves whole. A cancel ends the commit within
// the records that ran until the answer arrived. The phone here is slow to
// take the third record of the cancelled commit until the listener has heard
// the second item, by which time the cancel answered to the first is set.
TEST_F(OperationBufferTest, PausesShortenedToYieldsKeepProgressAndCancelInOrder) {
  // A pause of 20 ms is 20000 microseconds, so a divisor of 20001 leaves less than one.
  platform::SetTimeDivisor(20001);
  constexpr uint32_t kRecords = 200;
  constexpr uint32_t kRuns = 200;
  std::vector<CA_ITEM_ID> ids(kRecords, ItemId(1));
  // The loop ends at the first failing run, so one fault is not reported 200 times over.
  for (uint32_t run = 0; run < kRuns && !HasFailure(); ++run) {
    for (CA_ITEM_ID& id : ids) ASSERT_EQ(QueueText(id), ResultOk);
    ASSERT_EQ(operation_->Commit(nullptr), ResultOk);
    // Taking the items leaves an empty list, so a late delivery from one run would show up in the
    // next comparison.
    EXPECT_EQ(progress_.Take(), WritesOf(kRecords, kRecords)) << "run " << run;
  }

  ProgressRecorder cancelling;
  cancelling.cancelAt = 0;
  operation_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICAOperationNotify*>(&progress_));
  operation_->Register(CNotificationBase::Registry::Listeners, static_cast<ICAOperationNotify*>(&cancelling));
  // The runs before have already logged 200 times 200 writes, so the hook and the later count both
  // work from this base.
  const size_t writesBefore = connection_->CountOf("WriteItem");
  connection_->beforeWrite = [&](size_t written) {
    // Two writes are logged when this holds, so the third is the one held back. The second item is
    // heard only after the listener has returned its cancel for the first, so the commit is bound
    // to see the cancel after the third write.
    if (written == writesBefore + 2) {
      EXPECT_TRUE(cancelling.secondHeard.Wait());
    }
  };
  for (CA_ITEM_ID& id : ids) ASSERT_EQ(QueueText(id), ResultOk);
  EXPECT_EQ(operation_->Commit(nullptr), ErrorCancelled);
  const size_t ran = connection_->CountOf("WriteItem") - writesBefore;
  EXPECT_GE(ran, 1u);
  EXPECT_LE(ran, 3u);
  // Cancelling stops further records but not the reports of those that ran, so the listener hears
  // as many items as there were writes.
  EXPECT_EQ(cancelling.Seen(), WritesOf(kRecords, static_cast<uint32_t>(ran)));
  EXPECT_EQ(connection_->CountOf("CancelCommit"), 1u);
  EXPECT_EQ(Queued(), 0u);
}

// A listener slower than the commit: the items queued when the records are
// done take longer to deliver than the commit's bound, but each delivery ends
// well within it, so none is dropped.
TEST_F(OperationBufferTest, AListenerSlowerThanTheCommitHearsEveryRecord) {
  constexpr uint32_t kRecords = 40;
  // Forty deliveries of 50 ms take about 2 seconds, four times the bound of 500 ms. The commit can
  // pass only if the bound is measured from the latest delivery and not from the end of the
  // records.
  operation_->SetStopTimeout(500);
  progress_.delay = std::chrono::milliseconds(50);
  std::vector<CA_ITEM_ID> ids(kRecords, ItemId(1));
  for (CA_ITEM_ID& id : ids) ASSERT_EQ(QueueText(id), ResultOk);
  EXPECT_EQ(operation_->Commit(nullptr), ResultOk);
  EXPECT_EQ(progress_.Seen(), WritesOf(kRecords, kRecords));
}

// A listener that does not return: the commit gives the rest up once the
// bound has passed without a delivery, and returns.
TEST_F(OperationBufferTest, AListenerThatDoesNotReturnHoldsTheCommitOnlyForItsBound) {
  // The bound is short because this test has to wait it out in full.
  operation_->SetStopTimeout(200);
  progress_.blockUntilReleased = true;
  CA_ITEM_ID ids[] = {ItemId(1), ItemId(2), ItemId(3)};
  for (CA_ITEM_ID& id : ids) ASSERT_EQ(QueueText(id), ResultOk);
  EXPECT_EQ(operation_->Commit(nullptr), ResultOk);
  EXPECT_EQ(connection_->CountOf("WriteItem"), 3u);
  // The recorder notes an item before it blocks, so the first one is seen. The other two were
  // given up when the bound ran out, although all three writes reached the connection and the
  // commit succeeded.
  EXPECT_EQ(progress_.Seen(), WritesOf(3, 1));
  // The release has to come after the list is compared, or further items might be delivered, and
  // before the wait below, which would otherwise wait on a listener that is still blocked.
  progress_.released.Set();
  // The listener is the fixture's: its delivery ends before the fixture goes.
  operation_->StopAndAwaitEnd();
}

}  // namespace
