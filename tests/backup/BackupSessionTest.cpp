// The backup session with handlers of the tests' own in its table: the order
// of the steps, what each is given, create then append, the header strings,
// failures that do and do not end the call, cancel, close and a second
// operation while one runs, and the keep-alive of slow phases.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "backup/XrbSections.h"
#include "core/HandleSets.h"
#include "e2e/BackupWorld.h"
#include "tests/backup/ScriptedHandler.h"

namespace {

using backup::HandlerStep;
using backuptest::HandlerJournal;
using backuptest::HandlerScript;
using backuptest::ScriptedTable;

// The phone added in SetUp and the handlers put into the table share this type, which is how a
// call on that phone's handle comes to run the tests' handlers.
constexpr uint32_t kType = 0x2000010;
constexpr uint32_t kUserFiles = BackupUserFilesBit;

// One phone with an open handle, a journal of what the handlers were given and a table that tests
// fill with scripted handlers. The table starts without any, so each test decides which steps can
// run.
class BackupSession : public e2e::BackupWorld {
 protected:
  void SetUp() override {
    // The base sets up the world that the phone is added to, so it goes first.
    BackupWorld::SetUp();
    AddPhone("SN-1", kType);
    handle_ = OpenWithCallback("SN-1");
    ASSERT_NE(handle_, nullptr);
  }

  // A scripted backup's notifications are all in: its start, then each
  // handler's begin and end, which may come after the call returns.
  bool AwaitScriptedBackup(HandlerJournal& journal) { return log_.WaitForCount(1 + 2 * journal.Runs().size()); }

  // The GUIDs of the file's sections, in file order.
  std::vector<GUID> Sections(const std::u16string& path) {
    DE_FILE_INFO info{};
    // The structure's size has to be filled in before the call.
    info.cbSize = sizeof(info);
    std::vector<GUID> found;
    // An unreadable file gives an empty list, so a comparison with the expected sections fails
    // instead of reading unset fields.
    if (DEGetFileInfo(nullptr, path.c_str(), &info) != ResultOk) return found;
    for (uint32_t i = 0; i < info.sectionCount; ++i) {
      // Each section is compared with the sections of the three scripted steps. One that matches
      // none adds nothing, so an unexpected section shows up as a list that is too short.
      for (HandlerStep step : {HandlerStep::UserFiles, HandlerStep::ItemLevel, HandlerStep::DeviceFamily}) {
        // Sections are told apart by their writer's category.
        const GUID& guid = backuptest::SectionOfStep(step);
        if (backup::SectionKindOf(guid).category == info.sections[i].category) found.push_back(guid);
      }
    }
    // The sections belong to the structure, so they are freed only after the loop has read them.
    DEFreeFileInfoStructure(&info);
    return found;
  }

  // Declared before the table, which takes a reference to it: members are built in this order and
  // destroyed in reverse, so the journal outlives the table.
  HandlerJournal journal_;
  ScriptedTable table_{kType, journal_};
  void* handle_ = nullptr;
};


TEST_F(BackupSession, BackupRunsEachStepWithItsSelectionAndRestoreReadsItBack) {
  table_.SetAll();
  const std::u16string path = File();
  // The first pair of content and sub bits is the device family's selection, the second pair the
  // item level's. The last value is passed on to every handler, as the checks of reserved below
  // show.
  DE_ITEMS items = Items(kUserFiles | BackupContactsBit, MemoryPhoneBit, BackupContactsBit, BackupSubSms, 0xABC);
  ASSERT_EQ(DEBackup(handle_, DEOptionBackup | DEOptionContentBackup, &items, path.c_str()), ResultOk);
  ASSERT_EQ(journal_.Steps(),
            (std::vector<HandlerStep>{HandlerStep::UserFiles, HandlerStep::ItemLevel, HandlerStep::DeviceFamily}));
  const auto runs = journal_.Runs();
  // The user files step is given both selections joined, the other two only their own pair. The
  // sub bits of the first row are therefore MemoryPhoneBit from the first pair and BackupSubSms
  // from the second.
  struct Expected {
    uint32_t contentBits, subBits;
  } expected[] = {{kUserFiles | BackupContactsBit, MemoryPhoneBit | BackupSubSms},
                  {BackupContactsBit, BackupSubSms},
                  {kUserFiles | BackupContactsBit, MemoryPhoneBit}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The two options, 1 for the device backup and 4 for the content backup, reach each handler
    // together and not split by step.
    EXPECT_EQ(runs[i].options, 5u);
    EXPECT_EQ(runs[i].contentBits, expected[i].contentBits);
    EXPECT_EQ(runs[i].subBits, expected[i].subBits);
    EXPECT_EQ(runs[i].reserved, 0xABCu);
    EXPECT_EQ(runs[i].access.deviceType, kType);
  }
  EXPECT_EQ(journal_.Live(), 0);
  // Each handler after a successful one appended.
  EXPECT_EQ(Sections(path), (std::vector<GUID>{backup::XrbSectionPhoneFiles, backup::XrbSectionVCard,
                                               backup::XrbSectionContacts}));
  DE_FILE_INFO info{};
  info.cbSize = sizeof(info);
  ASSERT_EQ(DEGetFileInfo(nullptr, path.c_str(), &info), ResultOk);
  EXPECT_EQ(platform::ToUtf8(info.deviceIdentity), "QNR-SN-1");
  EXPECT_EQ(info.deviceType, kType);
  DEFreeFileInfoStructure(&info);
  ASSERT_TRUE(log_.WaitForCount(1));
  // The start status is the start phase 0x800 with the options 5 in its low bits. The fourth
  // number is 3 here, where three steps run, and 1 in the tests that start a single step.
  EXPECT_EQ(log_.Entries()[0], (e2e::DeTold{0x805, 0, 0, 3, "<null>"}));

  // A device restore runs user files, then the device family; a content
  // restore user files, then the item level.
  struct RestoreCase {
    uint32_t options;
    std::vector<HandlerStep> steps;
  } restores[] = {{DEOptionRestore, {HandlerStep::UserFiles, HandlerStep::DeviceFamily}},
                  {DEOptionContentRestore, {HandlerStep::UserFiles, HandlerStep::ItemLevel}}};
  for (const RestoreCase& c : restores) {
    SCOPED_TRACE(c.options);
    // A journal and table of their own keep the restore's runs apart from those of the backup
    // above.
    HandlerJournal restoreJournal;
    ScriptedTable restoreTable(kType, restoreJournal);
    restoreTable.SetAll();
    ASSERT_EQ(DERestore(handle_, c.options, &items, path.c_str()), ResultOk);
    EXPECT_EQ(restoreJournal.Steps(), c.steps);
    for (const auto& run : restoreJournal.Runs()) {
      EXPECT_TRUE(run.restore);
      // Every step has its own marker, so reading back the right one shows that the step was given
      // its own section of the file and not another step's.
      EXPECT_EQ(run.readBack, backuptest::MarkerOfStep(run.step));
    }
  }
}

// One failure put into an otherwise successful run: the failing step answers code, and steps lists
// the handlers that are still expected to run, the failing one included.
struct FailureCase {
  const char* what;
  HandlerStep failing;
  uint32_t code;
  uint32_t options;
  std::vector<HandlerStep> steps;
};

// A failure that does not end the call lets the later steps run, and the
// first failure is the answer; no failure puts a file at the path: an
// earlier one stays as it was, and none appears where there was none.
TEST_F(BackupSession, TheFirstFailureIsTheAnswerAndLeavesThePathAsItWas) {
  // The two groups differ in the code alone. ErrorCancelled and ErrorConnectionLost stop the
  // sequence at the failing step, while the other codes let it run to the end of what the options
  // select. With DEOptionContentBackup alone the device family is not selected, so it is missing
  // from the first row.
  const FailureCase cases[] = {
      {"user files fail, the item level still runs", HandlerStep::UserFiles, 0x80400001, DEOptionContentBackup,
       {HandlerStep::UserFiles, HandlerStep::ItemLevel}},
      {"item level fails, the device family still runs", HandlerStep::ItemLevel, 0x80300000, 5,
       {HandlerStep::UserFiles, HandlerStep::ItemLevel, HandlerStep::DeviceFamily}},
      {"the device family fails last", HandlerStep::DeviceFamily, 0x80200005, 5,
       {HandlerStep::UserFiles, HandlerStep::ItemLevel, HandlerStep::DeviceFamily}},
      {"a cancel ends the call", HandlerStep::UserFiles, ErrorCancelled, 5, {HandlerStep::UserFiles}},
      {"a lost connection ends the call", HandlerStep::ItemLevel, ErrorConnectionLost, 5,
       {HandlerStep::UserFiles, HandlerStep::ItemLevel}},
  };
  DE_ITEMS items = Items(kUserFiles | BackupContactsBit, 0, BackupContactsBit, 0);
  {
    HandlerJournal journal;
    ScriptedTable table(kType, journal);
    table.SetAll();
    // A successful backup first, so there is a file whose bytes the failures could damage. Its
    // table lives in its own block, apart from the ones the loop makes.
    ASSERT_EQ(DEBackup(handle_, 5, &items, File("earlier.xrb").c_str()), ResultOk);
  }
  const auto earlier = Contents("earlier.xrb");
  ASSERT_TRUE(earlier.has_value());
  // Taken after the good backup and before the first failure. Comparing the whole folder later
  // also finds temporary files left behind, not just the target.
  const std::vector<std::string> files = FolderFiles();
  for (const FailureCase& c : cases) {
    // Each case runs twice, once over the existing file and once to a path where there is none.
    for (const char* name : {"earlier.xrb", "none.xrb"}) {
      SCOPED_TRACE(std::string(c.what) + ", into " + name);
      HandlerJournal journal;
      ScriptedTable table(kType, journal);
      table.SetAll();
      // Set after SetAll, so it replaces the one step's successful script.
      table.Set(c.failing, HandlerScript{c.code});
      EXPECT_EQ(DEBackup(handle_, c.options, &items, File(name).c_str()), c.code);
      EXPECT_EQ(journal.Steps(), c.steps);
      EXPECT_EQ(journal.Live(), 0);
      EXPECT_EQ(Contents("earlier.xrb"), earlier);
      EXPECT_EQ(FolderFiles(), files);
    }
  }
}

TEST_F(BackupSession, AFailedCloseFailsTheCall) {
  table_.SetAll();
  // The handler itself answers 0; the last member makes the closing after it fail. This separates
  // a handler's failure from one that comes up only when its section is finished.
  table_.Set(HandlerStep::UserFiles, HandlerScript{0, false, {}, true});
  const std::u16string path = File();
  DE_ITEMS items = Items(kUserFiles, 0, BackupContactsBit, 0);
  // The item level runs after it, and succeeds, but the call has failed.
  const uint32_t result = DEBackup(handle_, DEOptionContentBackup, &items, path.c_str());
  // Only the top bit is checked, so the test fixes that the call fails but not with which code. A
  // code such as 0x80300000 would pass.
  EXPECT_EQ(result & 0x80000000u, 0x80000000u);
  EXPECT_EQ(journal_.Steps(), (std::vector<HandlerStep>{HandlerStep::UserFiles, HandlerStep::ItemLevel}));
  // The item level's success does not rescue the file: nothing may appear at the path.
  EXPECT_FALSE(Contents().has_value());
}

TEST_F(BackupSession, StepsWhoseHandlersAreMissingAnswerNotSupported) {
  // present lists the steps that get a handler, steps those that must actually run. Option 5 asks
  // for item level and device family, option 4 for the item level without the device family. The
  // answer is the same in every row, so the list of steps is what tells the cases apart.
  struct Case {
    const char* what;
    std::vector<HandlerStep> present;
    uint32_t options;
    DE_ITEMS items;
    uint32_t result;
    std::vector<HandlerStep> steps;
  } cases[] = {
      {"none, device family ends it", {}, 5, Items(1, 0, 1, 0), ErrorNotSupported, {}},
      {"none, item level", {}, 4, Items(0, 0, 1, 0), ErrorNotSupported, {}},
      // A selected step that cannot run fails the call, though the later ones run.
      {"item level missing, device family runs", {HandlerStep::DeviceFamily}, 5, Items(1, 0, 1, 0),
       ErrorNotSupported, {HandlerStep::DeviceFamily}},
      {"device family missing after a success", {HandlerStep::ItemLevel}, 5, Items(1, 0, 1, 0), ErrorNotSupported,
       {HandlerStep::ItemLevel}},
      {"user files missing, item level runs", {HandlerStep::ItemLevel}, 4, Items(kUserFiles, 0, 1, 0),
       ErrorNotSupported, {HandlerStep::ItemLevel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HandlerJournal journal;
    ScriptedTable table(kType, journal);
    // Only these steps are registered; the others stay without a handler for this round.
    for (HandlerStep step : c.present) table.Set(step);
    const std::u16string path = File();
    EXPECT_EQ(DEBackup(handle_, c.options, &c.items, path.c_str()), c.result);
    EXPECT_EQ(journal.Steps(), c.steps);
  }
}

TEST_F(BackupSession, CancelReachesTheRunningHandlerOnly) {
  // No operation has started yet, so there is nothing a cancel could reach.
  EXPECT_EQ(DECancel(handle_), ErrorNothingToCancel);
  // Between two handlers nothing runs: the next handler's maker asks.
  std::atomic<uint32_t> betweenHandlers{0};
  void* handle = handle_;
  table_.Set(HandlerStep::UserFiles);
  // The maker is called when the item level's turn comes, after the user files handler has
  // finished and before the new one exists. A cancel from inside it therefore falls exactly into
  // the gap, without any timing.
  backup::HandlerTable::SetMaker(HandlerStep::ItemLevel, kType, [&, handle] {
    betweenHandlers = DECancel(handle);
    return std::unique_ptr<CDEHandlerBase>(new backuptest::ScriptedHandler(HandlerStep::ItemLevel, {}, journal_));
  });
  // The second member makes the handler wait for a cancel, so it is still running when the other
  // thread asks.
  table_.Set(HandlerStep::DeviceFamily, HandlerScript{0, true});
  std::atomic<uint32_t> cancelled{1};
  std::thread canceller([&] {
    // Waiting for the begin notification makes sure that the cancel meets the device family. A
    // failed ASSERT in a lambda leaves only the lambda, so cancelled would then keep its starting
    // 1.
    ASSERT_TRUE(log_.WaitFor([](const auto& told) { return backuptest::StepBegun(told, HandlerStep::DeviceFamily); }));
    cancelled = DECancel(handle);
  });
  const std::u16string path = File();
  DE_ITEMS items = Items(kUserFiles | BackupContactsBit, 0, BackupContactsBit, 0);
  EXPECT_EQ(DEBackup(handle_, 5, &items, path.c_str()), ErrorCancelled);
  // Joined before the result is read, so the canceller has stored its answer.
  canceller.join();
  EXPECT_EQ(cancelled.load(), ResultOk);
  EXPECT_EQ(betweenHandlers.load(), ErrorNothingToCancel);
  EXPECT_EQ(DECancel(handle_), ErrorNothingToCancel);
  EXPECT_EQ(journal_.Live(), 0);
}

// One thread cancels without pause while the other runs short backups one after another, so that
// some cancels fall on the moment a handler ends. The result of a single round is left open; the
// test is about the answers that must not occur.
TEST_F(BackupSession, ACancelRacingAHandlersEndNeverReachesAFreedHandler) {
  table_.SetAll();
  const std::u16string path = File();
  DE_ITEMS items = Items(BackupContactsBit, 0, BackupContactsBit, 0);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> answered{0};
  std::thread canceller([&] {
    while (!done.load()) {
      const uint32_t result = DECancel(handle_);
      // The two regular answers are ignored and anything else is kept, so answered stays 0 only if
      // no cancel gave another result.
      if (result != ResultOk && result != ErrorNothingToCancel) answered = result;
    }
  });
  for (int round = 0; round < 100; ++round) {
    const uint32_t result = DEBackup(handle_, 5, &items, path.c_str());
    // Whether a cancel hits a running handler is chance, so success and cancellation are both
    // right.
    EXPECT_TRUE(result == ResultOk || result == ErrorCancelled) << std::hex << result;
  }
  // Ends the canceller's loop; without it the join below would never return.
  done = true;
  canceller.join();
  EXPECT_EQ(answered.load(), 0u);
  EXPECT_EQ(journal_.Live(), 0);
}

// The second calls come from inside the running handler, so the first operation is certain to be
// active and no second thread is needed.
TEST_F(BackupSession, ASecondOperationOnARunningHandleIsRefused) {
  const std::u16string path = File();
  DE_ITEMS items = Items(BackupContactsBit, 0, 0, 0);
  uint32_t secondBackup = 0, secondRestore = 0;
  void* handle = handle_;
  // items and path are captured by reference. They are locals of the test and live longer than
  // both backups that run this script.
  table_.Set(HandlerStep::DeviceFamily, HandlerScript{0, false, [&, handle] {
                                                         secondBackup = DEBackup(handle, 1, &items, path.c_str());
                                                         secondRestore = DERestore(handle, 2, &items, path.c_str());
                                                       }});
  EXPECT_EQ(DEBackup(handle_, DEOptionBackup, &items, path.c_str()), ResultOk);
  EXPECT_EQ(secondBackup, ErrorDeviceBusy);
  EXPECT_EQ(secondRestore, ErrorDeviceBusy);
  // One run means that the refused calls got as far as no handler.
  EXPECT_EQ(journal_.Runs().size(), 1u);
  // Once it returned, the handle takes the next one.
  EXPECT_EQ(DEBackup(handle_, DEOptionBackup, &items, path.c_str()), ResultOk);
}

TEST_F(BackupSession, CloseDuringAnOperationCancelsItAndRetiresTheHandle) {
  // Waits for a cancel that the test never sends itself: the close has to be what releases it.
  table_.Set(HandlerStep::ItemLevel, HandlerScript{0, true});
  // Registered so that it could run; the check of the steps below shows that the close keeps it
  // from starting.
  table_.Set(HandlerStep::DeviceFamily);
  void* handle = handle_;
  std::atomic<uint32_t> closed{1};
  std::atomic<uint32_t> afterClose{0};
  std::thread closer([&] {
    // The close has to meet a running handler, so it waits for the item level's begin.
    ASSERT_TRUE(log_.WaitFor([](const auto& told) { return backuptest::StepBegun(told, HandlerStep::ItemLevel); }));
    closed = RuvCloseDE(handle);
    // Asked right after the close returned, while DEBackup may still be on its way out: the handle
    // has to be unknown already.
    afterClose = DECancel(handle);
  });
  const std::u16string path = File();
  DE_ITEMS items = Items(BackupContactsBit, 0, BackupContactsBit, 0);
  EXPECT_EQ(DEBackup(handle_, 5, &items, path.c_str()), ErrorCancelled);
  closer.join();
  Closed(handle_);
  EXPECT_EQ(closed.load(), ResultOk);
  EXPECT_EQ(afterClose.load(), ErrorBadHandle);
  EXPECT_EQ(journal_.Steps(), std::vector<HandlerStep>{HandlerStep::ItemLevel});
  EXPECT_EQ(journal_.Live(), 0);
  EXPECT_FALSE(IsValidPimDeHandle(handle));
}

// The callback is a plain function without a context argument, so it leaves its findings in
// globals.
void* gClosedFromCallback = nullptr;
std::atomic<uint32_t> gCloseFromCallback{1};

uint32_t CloseOnStart(void* handle, uint32_t status, uint32_t, uint32_t, uint32_t, const char16_t*) {
  // The status holds the operation beside the phase, as in 0x805 for start 0x800 with options 5,
  // so the phase is masked out before it is compared.
  if ((status & DEPhaseMask) == DEPhaseStart) {
    gClosedFromCallback = handle;
    gCloseFromCallback = RuvCloseDE(handle);
  }
  return 0;
}

// The handle is closed from within the callback. A close that waited for the notification in
// progress to finish would be waiting for its own caller and never return.
TEST_F(BackupSession, CloseFromItsOwnNotificationThreadDoesNotWaitForIt) {
  table_.SetAll();
  ASSERT_EQ(DERegisterNotifyCallback(handle_, DERegister, &CloseOnStart), ResultOk);
  const std::u16string path = File();
  DE_ITEMS items = Items(BackupContactsBit, 0, BackupContactsBit, 0);
  const uint32_t result = DEBackup(handle_, 5, &items, path.c_str());
  // The close runs beside the backup and may come before or after the last handler, so both
  // outcomes are accepted.
  EXPECT_TRUE(result == ResultOk || result == ErrorCancelled) << std::hex << result;
  Closed(handle_);
  EXPECT_EQ(gClosedFromCallback, handle_);
  EXPECT_EQ(gCloseFromCallback.load(), ResultOk);
  EXPECT_EQ(DECancel(handle_), ErrorBadHandle);
}

// Reports connecting, waits until the caller has seen it repeated twice,
// then reports connected.
class ConnectingHandler : public CDEHandlerBase {
 public:
  ConnectingHandler(e2e::DeLog& log, bool& repeated) : log_(log), repeated_(repeated) {}
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    EnterRun();
    // The value 7 marks the handler's own notification; the repeats carry a counter from 0
    // instead.
    NotifyProgress(DEOptionBackup, DEPhaseConnecting, BackupBookmarksBit, 0, 7, nullptr);
    repeated_ = log_.WaitFor([](const std::vector<e2e::DeTold>& told) {
      uint32_t repeats = 0;
      // The number found so far is also the counter expected next, so only 0 and then 1 count, in
      // that order. The handler's own entry has 7 and is passed over. 0x1301 is the connecting
      // phase 0x1300 with option 1.
      for (const auto& entry : told) repeats += entry == e2e::DeTold{0x1301, 0x10, 0, repeats, "<null>"} ? 1 : 0;
      return repeats >= 2;
    });
    // Reported with content 0, yet the caller is told 0x10: the content of the earlier phase stays
    // in force, as the expected list in the test shows.
    NotifyProgress(DEOptionBackup, DEPhaseConnected, 0, 0, 0, nullptr);
    LeaveRun();
    return 0;
  }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Cancel() override { return SignalCancel(); }

 private:
  e2e::DeLog& log_;
  bool& repeated_;
};

TEST_F(BackupSession, SlowPhasesAreRepeatedUntilAnotherPhaseArrives) {
  bool repeated = false;
  e2e::DeLog* log = &log_;
  backup::HandlerTable::SetMaker(HandlerStep::DeviceFamily, kType, [log, &repeated] {
    return std::unique_ptr<CDEHandlerBase>(new ConnectingHandler(*log, repeated));
  });
  const std::u16string path = File();
  DE_ITEMS items = Items(BackupContactsBit, 0, 0, 0);
  ASSERT_EQ(DEBackup(handle_, DEOptionBackup, &items, path.c_str()), ResultOk);
  EXPECT_TRUE(repeated);
  // Notifications may arrive after the call has returned, so the last one is awaited before the
  // entries are counted.
  ASSERT_TRUE(log_.WaitForStatus(0x1401));
  // Nothing repeats after the connected phase: a wait far longer than the
  // shortened period sees no further entry.
  const size_t count = log_.Entries().size();
  EXPECT_FALSE(log_.WaitForCount(count + 1, std::chrono::milliseconds(500)));
  const auto told = log_.Entries();
  // The whole conversation in order: the start with one step, the connecting phase as the handler
  // reported it, its two repeats with counters 0 and 1, and the connected phase with the content
  // carried over.
  const std::vector<e2e::DeTold> expected = {{0x801, 0, 0, 1, "<null>"},
                                             {0x1301, 0x10, 0, 7, "<null>"},
                                             {0x1301, 0x10, 0, 0, "<null>"},
                                             {0x1301, 0x10, 0, 1, "<null>"},
                                             {0x1401, 0x10, 0, 0, "<null>"}};
  EXPECT_EQ(told, expected);
}

}  // namespace

namespace {

TEST_F(BackupSession, ADeviceRestoreRefusesAnotherPhonesFileBeforeAnyNotification) {
  table_.SetAll();
  const std::u16string path = File();
  DE_ITEMS items = Items(BackupContactsBit, 0, BackupContactsBit, 0);
  ASSERT_EQ(DEBackup(handle_, 5, &items, path.c_str()), ResultOk);
  // Two steps ran, so this waits for 1 + 2 * 2 = 5 entries. Without it, late notifications of the
  // backup could land in the log that replaces this one below.
  ASSERT_TRUE(AwaitScriptedBackup(journal_));
  AddPhone("SN-2", kType);
  e2e::DeLog other;
  // Callbacks write to the log this points at; from here on they go to the second handle's own.
  e2e::CallbackLog() = &other;
  void* second = OpenWithCallback("SN-2");
  HandlerJournal journal;
  ScriptedTable table(kType, journal);
  table.SetAll();
  // The file comes from SN-1 and the handle belongs to SN-2. The empty journal shows that the
  // refusal comes before any handler runs.
  EXPECT_EQ(DERestore(second, DEOptionRestore, &items, path.c_str()), ErrorNotSupported);
  EXPECT_TRUE(journal.Runs().empty());
  // A content restore does not compare the phones: it runs, and its start
  // notification is the first the second handle delivers.
  EXPECT_EQ(DERestore(second, DEOptionContentRestore, &items, path.c_str()), ResultOk);
  EXPECT_EQ(journal.Steps(), std::vector<HandlerStep>{HandlerStep::ItemLevel});
  ASSERT_TRUE(other.WaitForCount(1));
  // Since this is the first entry, the refused restore before it told the caller nothing. 0x808 is
  // the start phase with the content restore's option 8.
  EXPECT_EQ(other.Entries()[0], (e2e::DeTold{0x808, 0, 0, 1, "<null>"}));
  // The other log is a local of this test, so the callbacks are pointed back at the fixture's log
  // before it goes.
  e2e::CallbackLog() = &log_;
}

}  // namespace

namespace {

// One phase a handler reports, and how many of its repeats the caller must
// have been told before the handler goes on.
struct PhaseStep {
  uint32_t phase;
  // A 0 does not clear the content: the caller goes on being told the last one that was not 0.
  uint32_t content;
  // A lower limit, since more repeats may arrive before the handler reports its next phase.
  uint32_t repeats;
};

// Sent with each phase a script reports, to tell that entry from the repeats, whose numbers count
// up from 0.
constexpr uint32_t kStepValue = 7;

// The three phases the caller is told again while they last. ExpectScript demands no repeat at all
// for any other phase.
bool IsRepeatedPhase(uint32_t phase) {
  return phase == DEPhaseModeOn || phase == DEPhaseModeOff || phase == DEPhaseConnecting;
}

// Reports the phases of its script in turn; a phase with repeats is left
// current until the caller has seen them.
class PhasedHandler : public CDEHandlerBase {
 public:
  PhasedHandler(uint32_t operation, std::vector<PhaseStep> script, e2e::DeLog& log, std::atomic<bool>& seen)
      : operation_(operation), script_(std::move(script)), log_(log), seen_(seen) {}
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return Run(); }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return Run(); }
  uint32_t Cancel() override { return SignalCancel(); }

 private:
  // Backup and Restore share this; the operation given to the constructor decides the status that
  // the caller sees.
  uint32_t Run() {
    EnterRun();
    for (const PhaseStep& step : script_) {
      // Taken before the phase is reported, so entries of earlier phases are not counted for this
      // one.
      const size_t before = log_.Entries().size();
      const uint32_t status = operation_ + step.phase;
      NotifyProgress(operation_, step.phase, step.content, 0, kStepValue, nullptr);
      // Its own notification, then its repeats, all delivered.
      const bool told = log_.WaitFor([&](const std::vector<e2e::DeTold>& entries) {
        uint32_t count = 0;
        for (size_t i = before; i < entries.size(); ++i) count += entries[i].status == status ? 1 : 0;
        // One more than the repeats, for the phase's own entry: a step with 2 repeats waits for
        // three entries, a step with 0 for one.
        return count >= step.repeats + 1;
      });
      // Only ever cleared, so the flag has to start as true, and a single phase that timed out
      // marks the whole run.
      if (!told) seen_ = false;
    }
    LeaveRun();
    return 0;
  }

  uint32_t operation_;
  std::vector<PhaseStep> script_;
  // Held by reference, so the log and the flag have to outlive the handler.
  e2e::DeLog& log_;
  std::atomic<bool>& seen_;
};

// Checks the entries from `at` on against the script: each phase's own
// notification, then at least its repeats (detail 0, no text, the counter
// going on from where it stood; it starts again after a phase that is not
// repeated). Returns the index after the script's entries and the counter.
std::pair<size_t, uint32_t> ExpectScript(const std::vector<e2e::DeTold>& told, size_t at, uint32_t operation,
                                         const std::vector<PhaseStep>& script, uint32_t counter = 0) {
  uint32_t content = 0;
  for (const PhaseStep& step : script) {
    const uint32_t status = operation + step.phase;
    // Follows the same rule as the notifications: a step with content 0 keeps the content of the
    // step before it.
    if (step.content != 0) content = step.content;
    SCOPED_TRACE(::testing::Message() << "phase 0x" << std::hex << step.phase);
    if (at >= told.size()) {
      ADD_FAILURE() << "missing";
      return {at, counter};
    }
    EXPECT_EQ(told[at++], (e2e::DeTold{status, content, 0, kStepValue, "<null>"}));
    // Mode on with two repeats uses counters 0 and 1, and mode off right after it goes on with 2.
    // A restart in between would set the counter back, so the next slow phase would begin at 0.
    if (!IsRepeatedPhase(step.phase)) counter = 0;
    uint32_t repeats = 0;
    // Takes every further entry with the same status as a repeat. Two neighbouring steps of a
    // script must therefore have different phases, or the second one's own entry would be read as
    // a repeat.
    while (at < told.size() && told[at].status == status) {
      EXPECT_EQ(told[at++], (e2e::DeTold{status, content, 0, counter++, "<null>"}));
      ++repeats;
    }
    EXPECT_GE(repeats, step.repeats);
    if (!IsRepeatedPhase(step.phase)) {
      EXPECT_EQ(repeats, 0u);
    }
  }
  return {at, counter};
}

// One way to reach a single handler: the items select just the step whose handler the test
// replaces, and the options double as the operation that handler reports.
struct RestorePath {
  const char* what;
  uint32_t options;
  HandlerStep step;
  DE_ITEMS items;
};

struct KeepAliveCase {
  const char* what;
  std::vector<PhaseStep> script;
};

class RestoreKeepAlive : public BackupSession {
 protected:
  // A file of this phone to restore from.
  std::u16string Backed() {
    // Made with the fixture's own handle, because a device restore accepts only a file of the same
    // phone.
    const std::u16string path = File();
    HandlerJournal journal;
    ScriptedTable table(kType, journal);
    table.SetAll();
    DE_ITEMS items = Items(BackupContactsBit, 0, BackupContactsBit, 0);
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_EQ(DEBackup(handle_, 5, &items, path.c_str()), ResultOk);
    // Awaited here because the tests switch to a log of their own next, where late entries of this
    // backup would upset the order they check.
    EXPECT_TRUE(AwaitScriptedBackup(journal));
    return path;
  }
};

// Runs every script through both kinds of restore, each round with a fresh log, so the entries can
// be checked from the start notification to the last one.
TEST_F(RestoreKeepAlive, SlowPhasesOfARestoreAreRepeatedUntilAnotherPhaseArrives) {
  const std::u16string path = Backed();
  const RestorePath paths[] = {
      {"content restore", DEOptionContentRestore, HandlerStep::ItemLevel, Items(0, 0, BackupContactsBit, 0)},
      {"device restore", DEOptionRestore, HandlerStep::DeviceFamily, Items(BackupContactsBit, 0, 0, 0)},
  };
  const KeepAliveCase cases[] = {
      {"connecting, then connected",
       {{DEPhaseConnecting, BackupContactsBit, 2}, {DEPhaseConnected, 0, 0}}},
      {"mode on, then mode off: the counter goes on",
       {{DEPhaseModeOn, 2, 2}, {DEPhaseModeOff, 0, 1}, {DEPhaseDisconnected, 0, 0}}},
      {"a restart is not repeated; connecting counts from 0 again",
       {{DEPhaseModeOn, 4, 1}, {DEPhaseRestart, 0, 0}, {DEPhaseConnecting, 0, 2}, {DEPhaseConnected, 0, 0}}},
  };
  for (const RestorePath& restore : paths) {
    for (const KeepAliveCase& c : cases) {
      SCOPED_TRACE(::testing::Message() << restore.what << ": " << c.what);
      e2e::DeLog log;
      e2e::CallbackLog() = &log;
      std::atomic<bool> seen{true};
      const uint32_t operation = restore.options;
      // The maker holds references to this round's log, flag and case, so it must not be left in
      // the table after the round.
      backup::HandlerTable::SetMaker(restore.step, kType, [operation, &c, &log, &seen] {
        return std::unique_ptr<CDEHandlerBase>(new PhasedHandler(operation, c.script, log, seen));
      });
      EXPECT_EQ(DERestore(handle_, restore.options, &restore.items, path.c_str()), ResultOk);
      // A null maker takes the handler out again before the locals it refers to are gone.
      backup::HandlerTable::SetMaker(restore.step, kType, nullptr);
      EXPECT_TRUE(seen.load());
      // Nothing repeats after the last phase: a wait far longer than the
      // shortened period sees no further entry.
      ASSERT_TRUE(log.WaitForCount(1 + c.script.size()));
      const size_t count = log.Entries().size();
      // The result is not tested here. An entry that came after all would be in the copy taken
      // next, and the comparison of the index with its size would fail.
      log.WaitForCount(count + 1, std::chrono::milliseconds(500));
      const auto told = log.Entries();
      EXPECT_EQ(told[0], (e2e::DeTold{restore.options | DEPhaseStart, 0, 0, 1, "<null>"}));
      // The script has to account for every entry after the start: an index short of the size
      // means that something followed the last phase.
      EXPECT_EQ(ExpectScript(told, 1, operation, c.script).first, told.size());
    }
  }
  e2e::CallbackLog() = &log_;
}

// Does nothing of its own until the caller has been told a keep-alive of the
// content restore, then checks that no other follows.
class WaitingForRestoreKeepAlive : public CDEHandlerBase {
 public:
  WaitingForRestoreKeepAlive(e2e::DeLog& log, uint32_t content, std::atomic<bool>& seen, std::atomic<bool>& quiet)
      : log_(log), content_(content), seen_(seen), quiet_(quiet) {}
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    EnterRun();
    // Waits for an entry whose status is the bare option, without any phase in it. This handler
    // reports nothing itself, so such an entry can only be a keep-alive from the session.
    seen_ = log_.WaitFor([&](const std::vector<e2e::DeTold>& told) {
      return !told.empty() && told.back().status == DEOptionContentRestore && told.back().content == content_;
    });
    const size_t count = log_.Entries().size();
    // True when half a second passes without another entry, which shows that the keep-alive came
    // once and did not go on.
    quiet_ = !log_.WaitForCount(count + 1, std::chrono::milliseconds(500));
    LeaveRun();
    return 0;
  }
  uint32_t Cancel() override { return SignalCancel(); }

 private:
  e2e::DeLog& log_;
  uint32_t content_;
  std::atomic<bool>& seen_;
  std::atomic<bool>& quiet_;
};

// The user files handler returns while its connecting phase is still current, so the slow phase
// outlasts its handler. The next step then sees one more repeat, told as the plain content restore
// with the whole selection as its content, and after that silence.
TEST_F(RestoreKeepAlive, ASlowPhaseLeftByTheUserFilesIsRepeatedAsTheContentRestoreOnce) {
  const std::u16string path = Backed();
  e2e::DeLog log;
  e2e::CallbackLog() = &log;
  // The starting values differ because PhasedHandler only clears its flag, while the waiting
  // handler writes both of its results.
  std::atomic<bool> repeated{true}, seen{false}, quiet{false};
  const std::vector<PhaseStep> userFiles = {{DEPhaseConnecting, kUserFiles, 1}};
  backup::HandlerTable::SetMaker(HandlerStep::UserFiles, kType, [&] {
    return std::unique_ptr<CDEHandlerBase>(new PhasedHandler(DEOptionContentRestore, userFiles, log, repeated));
  });
  // Both bits are in the item level's selection, so one restore call runs the user files step and
  // the item level after it.
  const uint32_t word3 = kUserFiles | BackupContactsBit;
  backup::HandlerTable::SetMaker(HandlerStep::ItemLevel, kType, [&] {
    return std::unique_ptr<CDEHandlerBase>(new WaitingForRestoreKeepAlive(log, word3, seen, quiet));
  });
  DE_ITEMS items = Items(0, 0, word3, 0);
  EXPECT_EQ(DERestore(handle_, DEOptionContentRestore, &items, path.c_str()), ResultOk);
  backup::HandlerTable::SetMaker(HandlerStep::UserFiles, kType, nullptr);
  backup::HandlerTable::SetMaker(HandlerStep::ItemLevel, kType, nullptr);
  e2e::CallbackLog() = &log_;
  EXPECT_TRUE(repeated.load());
  EXPECT_TRUE(seen.load());
  // Its phase is none of the slow ones: the repeats stop.
  EXPECT_TRUE(quiet.load());
  const auto told = log.Entries();
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told[0].status, DEOptionContentRestore | DEPhaseStart);
  const auto [at, counter] = ExpectScript(told, 1, DEOptionContentRestore, userFiles);
  // Exactly one entry may remain after the user files' script.
  ASSERT_EQ(at + 1, told.size());
  // The counter goes on across the change of steps: if the connecting phase was repeated with 0
  // and 1, this entry carries 2.
  EXPECT_EQ(told[at], (e2e::DeTold{DEOptionContentRestore, word3, 0, counter, "<null>"}));
}

}  // namespace

namespace {

TEST_F(BackupSession, TheHeaderStringsReachTheFileInfo) {
  sim::DeviceBuilder("SN-H", kType)
      .Strings("SN-H", "second record string", "identity of SN-H", "fourth record string")
      .Info("maker", "model", "firmware", 0, 1)
      .Build();
  // Opened on a phone of its own, because the test needs strings that differ from each other to
  // see which one ends up in which field.
  void* handle = Open("SN-H");
  ASSERT_NE(handle, nullptr);
  table_.SetAll();
  const std::u16string path = File("header.xrb");
  DE_ITEMS items = Items(BackupContactsBit, 0, BackupContactsBit, 0);
  ASSERT_EQ(DEBackup(handle, 5, &items, path.c_str()), ResultOk);
  DE_FILE_INFO info{};
  info.cbSize = sizeof(info);
  ASSERT_EQ(DEGetFileInfo(nullptr, path.c_str(), &info), ResultOk);
  // A missing string is compared as "<null>", so it fails the check instead of being dereferenced.
  auto text = [](const char16_t* value) { return value == nullptr ? std::string("<null>") : platform::ToUtf8(value); };
  // The identity is the third of the phone's strings and string3 the second; string4 and string5
  // come from the model and the firmware given to Info.
  EXPECT_EQ(text(info.deviceIdentity), "identity of SN-H");
  EXPECT_EQ(text(info.string3), "second record string");
  EXPECT_EQ(text(info.string4), "model");
  EXPECT_EQ(text(info.string5), "firmware");
  EXPECT_EQ(info.deviceType, kType);
  // The strings belong to the structure, so it is freed only after the last comparison.
  DEFreeFileInfoStructure(&info);
}

}  // namespace
