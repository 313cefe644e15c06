// The feature-phone handler's frame driven directly on a simulated phone,
// with a container the test opens and a sink that keeps what it is told:
// the loop over the sections of a table (the phone's own, or rows of the
// tests' own that write a marker, answer a code, fail a container write or
// wait for a cancel), its notifications, its refusals and its results.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include "backup/XrbSections.h"
#include "backup/families/DEHandlerQel.h"
#include "core/TestEvent.h"
#include "core/device/DeviceHandler.h"
#include "e2e/WorldFixture.h"
#include "sim/phone/Faults.h"
#include "tests/backup/SyncSink.h"

namespace {

using backup::qel::SectionRow;
using backup::qel::SectionStep;
using e2e::DeTold;

// The operation bit also forms the low byte of every status code in these tests: 0x600 + kBackup
// is 0x601 and 0x600 + kRestore is 0x602, a sum the cancel test relies on.
constexpr uint32_t kBackup = DEOptionBackup;
constexpr uint32_t kRestore = DEOptionRestore;

// Builds an expected notification whose last field is fixed to "<null>", so it only matches one
// the sink recorded without a text.
DeTold Told(uint32_t status, uint32_t content, uint32_t detail, uint32_t value) {
  return {status, content, detail, value, "<null>"};
}

// The rows' section of each content bit.
const GUID& SectionOf(uint32_t bit) {
  // A bit that has no case falls to the bookmarks section, so a sixth content needs its own case
  // here or it would share that section with 0x10.
  switch (bit) {
    case BackupContactsBit:
      return backup::XrbSectionContacts;
    case BackupCalendarBit:
      return backup::XrbSectionCalendar;
    case BackupSettingsBit:
      return backup::XrbSectionSettings;
    case BackupMessagesBit:
      return backup::XrbSectionMessages;
    default:
      return backup::XrbSectionBookmarks;
  }
}

// Writes past a file-size limit set at the current end: the container takes
// none of the bytes. The write's answer.
uint32_t RefusedWrite(CDEHandlerQel& handler) {
  // By default SIGXFSZ ends the process. With the signal ignored, a write past the limit fails
  // with an error the container can answer. It stays ignored for the rest of the process.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ::getrlimit(RLIMIT_FSIZE, &previous);
  // Lowers only the soft limit and keeps the old hard limit, because an unprivileged process could
  // not raise the hard one again. The current position as the limit leaves room for no further
  // byte.
  const rlimit limit{handler.GetPosition(), previous.rlim_max};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const std::vector<uint8_t> data(4096, 0xAB);
  // The limit holds for every file the process writes, so nothing but this write may stand between
  // setting it and putting the old one back.
  const uint32_t written = handler.WriteBytes(static_cast<uint32_t>(data.size()), data.data());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  return written;
}

class QelFrame : public e2e::World {
 protected:
  void SetUp() override {
    // A row that waits for a cancel waits at most about 30 s.
    ::setenv("RUVAPI_TIME_DIVISOR", "100", 1);
    // The world comes first, then the simulated phone, then the library, and Identify last because
    // it looks the phone up by its serial.
    World::SetUp();
    phone_.emplace(sim::DeviceBuilder("QEL-FRAME", 0x1000001).Build());
    ASSERT_EQ(OstrumInitialize(0x15, 0, 0), ResultOk);
    Identify(u"QEL-FRAME");
    // Contents not named here keep the zero method from the member's initializer. Single tests
    // overwrite one method to reach another path.
    access_.deviceType = 0x1000001;
    access_.textMessages = AccessMethodVesk;
    access_.calendar = AccessMethodVesk;
    access_.bookmarks = AccessMethodVesk;
  }
  void TearDown() override {
    // The library is shut down while the world it runs in still stands, the reverse of SetUp.
    OstrumUninitialize(0);
    World::TearDown();
  }

  void Identify(const char16_t* serial) {
    uint32_t media = 1;
    // A failed ASSERT leaves only this helper, not the test that called it. The same holds for
    // WriteContainer.
    ASSERT_EQ(device_.ReadDeviceInfo(serial, &media), ResultOk);
  }
  std::u16string Container() const { return platform_test::Wide(Path("backup.xrb")); }

  // Runs one whole open, backup and close. A failed open is answered as it is, with no backup
  // tried and nothing closed; the answer of Close is not looked at.
  uint32_t Backup(CDEHandlerQel& handler, uint32_t content, uint32_t options = kBackup) {
    const uint32_t opened = handler.Open(Container().c_str(), FileAccessCreate, &device_, &sink_);
    if (opened != ResultOk) return opened;
    const uint32_t result = handler.Backup(options, content, 0, 0, &access_);
    handler.Close();
    return result;
  }
  // The parameter order differs from the handler's own: content and sub bits come first so that
  // most tests can leave out the options.
  uint32_t Restore(CDEHandlerQel& handler, uint32_t content, uint32_t subBits = 0, uint32_t options = kRestore) {
    const uint32_t opened = handler.Open(Container().c_str(), FileAccessRead, &device_, &sink_);
    if (opened != ResultOk) return opened;
    const uint32_t result = handler.Restore(options, content, subBits, 0, &access_);
    handler.Close();
    return result;
  }
  // A container that holds the rows' sections of `bits`, each with its marker.
  void WriteContainer(uint32_t bits) {
    std::vector<SectionRow> rows;
    // Rows are added in ascending bit order whatever the caller passes. For bits 3 the table holds
    // rows 1 and 2, and the markers 1 and 2 end up in the file.
    for (uint32_t bit : {1u, 2u, 4u, 8u, 0x10u}) {
      if ((bits & bit) != 0) rows.push_back(Row(bit));
    }
    CDEHandlerQel writer(rows);
    ASSERT_EQ(Backup(writer, bits), ResultOk);
    // Forgets what the writing itself told and ran, so that the test afterwards sees only its own
    // operation. readBack_ is left alone, since a backup does not fill it.
    sink_.Clear();
    ran_.clear();
  }

  // A row of the tests' own: by default its backup writes its marker (the
  // bit) into sub-item 1 and its restore reads it back.
  SectionRow Row(uint32_t bit, SectionStep backup = {}, SectionStep restore = {}) {
    // An empty std::function converts to false, so `{}` for either step asks for the default. A
    // test can thus replace the restore step alone with Row(bit, {}, step).
    if (!backup) backup = Writes(bit);
    if (!restore) restore = Reads(bit);
    // The last member answers 1 for any handler; the test with missing sections expects that 1 as
    // the value of its 0x102 notification.
    return {bit, SectionOf(bit), {}, backup, restore, [](const CDEHandlerQel&) { return 1u; }};
  }
  SectionStep Writes(uint32_t bit) {
    // The step holds a pointer to the fixture and a copy of the bit, so a row may be copied freely
    // as long as the fixture lives.
    return [this, bit](CDEHandlerQel& handler) {
      ran_.push_back(bit);
      EXPECT_EQ(handler.BeginSubItem(1), ResultOk);
      EXPECT_EQ(handler.WriteDWord(bit), ResultOk);
      // The double word must lie between BeginSubItem and EndSubItem. The answer of the latter
      // becomes the section's, so a refusal there reaches the loop.
      return handler.EndSubItem();
    };
  }
  SectionStep Reads(uint32_t bit) {
    return [this, bit](CDEHandlerQel& handler) {
      ran_.push_back(bit);
      // Any failure to find the sub-item is turned into ErrorNotFound, which the loop does not
      // count as a failed restore.
      if (handler.FindSubItem(1) != ResultOk) return ErrorNotFound;
      readBack_.push_back(handler.ReadDWord());
      return ResultOk;
    };
  }
  // Touches neither container nor phone: it notes that it ran and hands the loop a chosen code,
  // which isolates how the loop treats that code.
  SectionStep Answers(uint32_t bit, uint32_t code) {
    return [this, bit, code](CDEHandlerQel&) {
      ran_.push_back(bit);
      return code;
    };
  }
  // Waits for the cancel event, once `begun` is set.
  SectionStep WaitsForCancel(uint32_t bit, test::Event& begun) {
    // The event is held by reference and must outlive the handler that keeps this step.
    return [this, bit, &begun](CDEHandlerQel& handler) {
      ran_.push_back(bit);
      begun.Set();
      // 3000000 ms divided by the 100 from SetUp gives 30000 ms. If no cancel comes, the step
      // answers ResultOk and the test fails on its expected code instead of hanging.
      WaitForSingleObject(handler.CancelEvent(), 3000000);
      return handler.Cancelled() ? ErrorCancelled : ResultOk;
    };
  }

  // Optional because the phone can only be built in SetUp, after the world has started.
  std::optional<sim::Device> phone_;
  CDeviceHandler device_;
  DEVICE_ACCESS_INFO access_{};
  backuptest::SyncSink sink_;
  // The bit of every step that ran, in order, for backups and restores alike. Tests that loop must
  // empty it between rounds.
  std::vector<uint32_t> ran_;
  // The markers that restore steps read from the container, which shows that a step was placed in
  // its own section and not in a neighbour's.
  std::vector<uint32_t> readBack_;
};

TEST_F(QelFrame, ABackupOfNoContentConnectsAndDisconnectsAndWritesNothing) {
  CDEHandlerQel handler;
  // A run that stores nothing does not count as a success, even though no section failed.
  EXPECT_EQ(Backup(handler, 0), ErrorUnexpected);
  EXPECT_EQ(sink_.All(), (std::vector<DeTold>{Told(0x1301, 0, 0, 0), Told(0x1401, 0, 0, 0), Told(0x1501, 0, 0, 0),
                                               Told(0x1601, 0, 0, 0)}));
}

TEST_F(QelFrame, ContentsWithoutAMethodAreReportedAsNotSupported) {
  sim::DeviceBuilder("QEL-NOCAL", 0x1000001).Capability("Zintra_CalendarServer", "B").Build();
  Identify(u"QEL-NOCAL");
  // The two contents are unsupported for different reasons: the calendar has a method but the
  // phone's capability is changed, while bookmarks have no method at all. Both must be reported
  // alike.
  access_.bookmarks = AccessMethodNone;
  CDEHandlerQel handler;
  EXPECT_EQ(Backup(handler, BackupCalendarBit | BackupBookmarksBit), ErrorUnexpected);
  // An unsupported content still gets its opening 0x101 and its closing 0x301 around the 0x601.
  // The disconnect notifications carry the last content handled, 0x10, where the connect ones
  // carry 0.
  EXPECT_EQ(sink_.All(), (std::vector<DeTold>{
                             Told(0x1301, 0, 0, 0),
                             Told(0x1401, 0, 0, 0),
                             Told(0x101, 2, 0, 3),
                             Told(0x601, 2, 0, ErrorNotSupported),
                             Told(0x301, 2, 0, 0),
                             Told(0x101, 0x10, 0, 1),
                             Told(0x601, 0x10, 0, ErrorNotSupported),
                             Told(0x301, 0x10, 0, 0),
                             Told(0x1501, 0x10, 0, 0),
                             Told(0x1601, 0x10, 0, 0),
                         }));
}

TEST_F(QelFrame, EveryLostConnectionEndsTheLoopAsConnectionLost) {
  for (uint32_t code : {ErrorNoConnection, ErrorConnectionFailed, ErrorConnectionLost}) {
    SCOPED_TRACE(code);
    WriteContainer(BackupContactsBit | BackupCalendarBit);
    CDEHandlerQel backup({Row(1, Answers(1, code)), Row(2)});
    // A backup folds all three codes into ErrorConnectionLost, both in its result and in the
    // notification checked below.
    EXPECT_EQ(Backup(backup, 3), ErrorConnectionLost);
    EXPECT_EQ(ran_, std::vector<uint32_t>{1});
    EXPECT_EQ(sink_.Told(0x601, 0), (std::vector<DeTold>{Told(0x601, 1, 0, ErrorConnectionLost)}));
    EXPECT_TRUE(sink_.Told(0x101, 0).size() == 1) << "no later section begins";

    // The backup above wrote over the same path and stored no marker. The restore needs both
    // sections in the file, because a missing one would be reported without its step being run.
    WriteContainer(BackupContactsBit | BackupCalendarBit);
    CDEHandlerQel restore({Row(1, {}, Answers(1, code)), Row(2)});
    EXPECT_EQ(Restore(restore, 3), ErrorConnectionLost);
    EXPECT_EQ(ran_, std::vector<uint32_t>{1});
    // Unlike the backup, the restore tells the section's own code and folds only the result into
    // ErrorConnectionLost.
    EXPECT_EQ(sink_.Told(0x602, 0), (std::vector<DeTold>{Told(0x602, 1, 0, code)}));
    sink_.Clear();
    ran_.clear();
  }
}

TEST_F(QelFrame, ACancelInTheSecondOfThreeSectionsBeginsNoThird) {
  // The backup round makes its own file. The restore round first needs a container with all three
  // sections, or the loop would never enter the waiting step.
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "restore" : "backup");
    if (restore) WriteContainer(7);
    // Declared ahead of the handler whose step refers to it, and new in each round so that an
    // earlier Set cannot release the thread too soon.
    test::Event begun;
    CDEHandlerQel handler({Row(1), restore ? Row(2, {}, WaitsForCancel(2, begun)) : Row(2, WaitsForCancel(2, begun)),
                           Row(4)});
    // Cancels only once the second step is running. A cancel before the backup starts would be
    // dropped, as the test of the idle cancel shows.
    std::thread canceller([&] {
      ASSERT_TRUE(begun.Wait());
      EXPECT_EQ(handler.Cancel(), ResultOk);
    });
    EXPECT_EQ(restore ? Restore(handler, 7) : Backup(handler, 7), ErrorCancelled);
    // The thread uses the handler and the event, so it has to end before this round's objects go
    // away.
    canceller.join();
    EXPECT_EQ(ran_, (std::vector<uint32_t>{1, 2}));
    const uint32_t operation = restore ? kRestore : kBackup;
    EXPECT_EQ(sink_.Told(0x600 + operation, 0), (std::vector<DeTold>{Told(0x600 + operation, 2, 0, ErrorCancelled)}));
    // Checks every status, not just the opening one: the third section must not be mentioned at
    // all.
    for (const DeTold& told : sink_.All()) EXPECT_NE(told.content, 4u) << told;
    sink_.Clear();
    ran_.clear();
  }
}

TEST_F(QelFrame, CancelWithoutEventsIsRefusedAndAnIdleCancelChangesNothing) {
  // This handler was never opened, so it has no event that a cancel could set.
  CDEHandlerQel never;
  EXPECT_EQ(never.Cancel(), ErrorUnexpected);

  CDEHandlerQel handler({Row(1)});
  // Opens by hand instead of through the Backup helper, because the cancel has to fall between the
  // open and the backup.
  ASSERT_EQ(handler.Open(Container().c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
  EXPECT_EQ(handler.Cancel(), ResultOk);
  // A zero timeout only polls. The event must still be unset, or the backup that follows would end
  // as cancelled.
  EXPECT_EQ(WaitForSingleObject(handler.CancelEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(handler.Backup(kBackup, 1, 0, 0, &access_), ResultOk);
  handler.Close();
}

TEST_F(QelFrame, OptionsWithoutTheOperationsBitAreRefusedUntold) {
  CDEHandlerQel handler({Row(1)});
  // Each operation is given the other's bit. The refusal comes before the connection, so no
  // notification is sent and no step runs.
  EXPECT_EQ(Backup(handler, 1, kRestore), ErrorBadArgument);
  WriteContainer(1);
  EXPECT_EQ(Restore(handler, 1, 0, kBackup), ErrorBadArgument);
  EXPECT_TRUE(sink_.All().empty());
  EXPECT_TRUE(ran_.empty());
}

TEST_F(QelFrame, ACallWhileTheConnectionIsOpenIsRefusedAsBusy) {
  std::vector<uint32_t> answers;
  // The step calls back into the handler that is running it, on the same thread. Both nested calls
  // must be turned away without disturbing the outer backup, which goes on to write its marker.
  CDEHandlerQel handler({Row(1, [&](CDEHandlerQel& self) {
    answers.push_back(self.Backup(kBackup, 1, 0, 0, &access_));
    answers.push_back(self.Restore(kRestore, 1, 0, 0, &access_));
    return Writes(1)(self);
  })});
  EXPECT_EQ(Backup(handler, 1), ResultOk);
  // The two refusals differ: a nested backup is answered as busy, while a nested restore gets
  // ErrorBadHandle.
  EXPECT_EQ(answers, (std::vector<uint32_t>{ErrorDeviceBusy, ErrorBadHandle}));
  // The refused calls told nothing: one connect and one disconnect.
  EXPECT_EQ(sink_.Told(0x1301, 0).size(), 1u);
  EXPECT_EQ(sink_.Told(0x1601, 0).size(), 1u);
}

TEST_F(QelFrame, TheMediumTheFileSystemSettlesOnBecomesTheDevicesOwn) {
  device_.SetConnectionMedia(1);  // the automatic choice
  // The file method for text messages is what makes the handler open the file system, although the
  // only row here is the one for contacts.
  access_.textMessages = AccessMethodFiles;
  CDEHandlerQel handler({Row(1)});
  EXPECT_EQ(Backup(handler, 1), ResultOk);
  EXPECT_EQ(device_.ConnectionMedia(), 4u) << "the phone's one connection is on medium 4";
}

struct ResultCase {
  const char* what;
  // The rows' steps by bit 1, 2, 4; empty: the row writes (or reads) its marker.
  std::vector<std::function<SectionStep()>> steps;
  // A function and not a plain code, because some cases expect the error that a real write gave,
  // known only after the run.
  std::function<uint32_t()> expected;
  // The bits whose steps ran. A list shorter than the steps shows where the loop stopped.
  std::vector<uint32_t> ran;
};

TEST_F(QelFrame, ABackupAnswersTheFirstSectionItLostOrWhatEndedIt) {
  // Shared by the steps below, which set it during the run, and the expectations, which read it
  // afterwards.
  uint32_t refused = ResultOk;
  const auto refusesWrite = [&] {
    return SectionStep([&, this](CDEHandlerQel& handler) {
      ran_.push_back(1);
      // Passes the write's answer through Stored and returns it, so here the section itself
      // reports the refusal, in contrast to failsAtClose.
      refused = handler.Stored(RefusedWrite(handler));
      return refused;
    });
  };
  const auto failsAtClose = [&] {
    return SectionStep([&, this](CDEHandlerQel& handler) {
      ran_.push_back(1);
      EXPECT_EQ(handler.BeginSubItem(1), ResultOk);
      refused = RefusedWrite(handler);
      EXPECT_NE(refused, ResultOk);
      // The section's own code does not look: its close does.
      return ResultOk;
    });
  };
  // Gives a function that makes the step. Bit and answer are captured by value since they outlive
  // this call only as copies.
  const auto code = [this](uint32_t bit, uint32_t answer) { return [=, this] { return Answers(bit, answer); }; };
  const auto value = [](uint32_t answer) { return [answer] { return answer; }; };
  // An unsupported or missing content is no loss, yet a run with nothing stored answers
  // ErrorUnexpected. A refused section is remembered and the loop goes on: with bit 1 refused and
  // bit 2 losing the connection, the answer is still bit 1's error, and row 4 never runs.
  const ResultCase cases[] = {
      {"one written, one not supported", {{}, code(2, ErrorNotSupported)}, value(ResultOk), {1, 2}},
      {"nothing written", {code(1, ErrorNotFound)}, value(ErrorUnexpected), {1}},
      {"a refused content goes on and is answered", {code(1, ErrorDeviceFull), {}}, value(ErrorDeviceFull), {1, 2}},
      {"a container write refused", {refusesWrite, {}, {}}, [&] { return refused; }, {1, 2, 4}},
      {"a section the close refused", {failsAtClose, {}}, [&] { return refused; }, {1, 2}},
      {"a lost section before a lost connection", {refusesWrite, code(2, ErrorConnectionLost), {}},
       [&] { return refused; }, {1, 2}},
      {"a stopping code", {{}, code(2, ErrorOutOfMemory), {}}, value(ErrorOutOfMemory), {1, 2}},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SectionRow> rows;
    uint32_t bit = 1;
    for (const auto& step : c.steps) {
      // The step's place in the list decides its bit: 1, 2, then 4. An empty entry takes the row's
      // default.
      rows.push_back(step ? Row(bit, step()) : Row(bit));
      bit <<= 1;
    }
    CDEHandlerQel handler(rows);
    // Asks for all three contents even when the case has fewer rows; a content without a row has
    // no step to run.
    const uint32_t result = Backup(handler, 7);
    // expected() must be called after the backup, since `refused` holds nothing useful before it.
    EXPECT_EQ(result, c.expected());
    EXPECT_EQ(ran_, c.ran);
    if (result != ResultOk) {
      EXPECT_FALSE(sink_.Told(0x601, 0).empty());
    }
    sink_.Clear();
    ran_.clear();
  }
}

TEST_F(QelFrame, ARestoreAnswersTheFirstFailureOfASectionTheFileHolds) {
  const auto code = [this](uint32_t bit, uint32_t answer) { return [=, this] { return Answers(bit, answer); }; };
  const auto value = [](uint32_t answer) { return [answer] { return answer; }; };
  // A restore keeps the first real failure and goes on, so ErrorDeviceStorage from bit 1 wins over
  // ErrorDeviceFull from bit 2. ErrorNotSupported and ErrorNotFound leave the result at ResultOk,
  // and a lost connection ends the loop without replacing an earlier failure.
  const ResultCase cases[] = {
      {"every section restored", {{}, {}, {}}, value(ResultOk), {1, 2, 4}},
      {"a refused section, the others restored", {{}, code(2, ErrorDeviceFull), {}}, value(ErrorDeviceFull),
       {1, 2, 4}},
      {"the first of two failures", {code(1, ErrorDeviceStorage), code(2, ErrorDeviceFull), {}},
       value(ErrorDeviceStorage), {1, 2, 4}},
      {"a failure before a lost connection", {code(1, ErrorDeviceFull), code(2, ErrorConnectionLost), {}},
       value(ErrorDeviceFull), {1, 2}},
      {"a content the phone does not have", {code(1, ErrorNotSupported), {}, {}}, value(ResultOk), {1, 2, 4}},
      {"a content the section lacks", {code(1, ErrorNotFound), {}, {}}, value(ResultOk), {1, 2, 4}},
  };
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Writes all three sections anew for every case and also clears the sink and ran_, which is
    // why this loop has no clearing at its end.
    WriteContainer(7);
    std::vector<SectionRow> rows;
    uint32_t bit = 1;
    for (const auto& step : c.steps) {
      // The step goes into the restore place; the default backup step beside it is not run here.
      rows.push_back(step ? Row(bit, {}, step()) : Row(bit));
      bit <<= 1;
    }
    CDEHandlerQel handler(rows);
    EXPECT_EQ(Restore(handler, 7), c.expected());
    EXPECT_EQ(ran_, c.ran);
    // 0x1702 comes exactly once whatever the result, even when the loop ended early.
    EXPECT_EQ(sink_.Told(0x1702, 0).size(), 1u);
  }
}

TEST_F(QelFrame, SectionsMissingFromTheFileAreReportedAndTheNextOneIsRestored) {
  WriteContainer(BackupCalendarBit);
  CDEHandlerQel handler({Row(1), Row(2), Row(8)});
  EXPECT_EQ(Restore(handler, 1 | 2 | 8), ResultOk);
  EXPECT_EQ(readBack_, std::vector<uint32_t>{2});
  // A missing section gets a lone 0x602, without the 0x102 and 0x302 that surround a section that
  // was found, and does not alter the result.
  EXPECT_EQ(sink_.All(), (std::vector<DeTold>{
                             Told(0x1302, 0, 0, 0),
                             Told(0x1402, 0, 0, 0),
                             Told(0x602, 1, 0, ErrorBadSection),
                             Told(0x102, 2, 0, 1),
                             Told(0x302, 2, 0, 0),
                             Told(0x602, 8, 0, ErrorBadSection),
                             Told(0x1502, 8, 0, 0),
                             Told(0x1602, 8, 0, 0),
                             Told(0x1702, 8, 0, 0),
                         }));
  sink_.Clear();
  CDEHandlerQel none({Row(1), Row(8)});
  // Even when the file holds none of the contents asked for, the restore succeeds, whereas a
  // backup that stores nothing does not.
  EXPECT_EQ(Restore(none, 1 | 8), ResultOk);
  EXPECT_TRUE(readBack_.size() == 1) << "nothing more was read";
}

TEST_F(QelFrame, ARestoreWhoseFileSystemCannotBeOpenedEndsAtOnce) {
  WriteContainer(BackupCalendarBit);
  access_.textMessages = AccessMethodFiles;
  // The connection opens; the file system's open finds the phone gone.
  sim::FaultControl(*phone_).LoseConnectionAfter(1);
  CDEHandlerQel handler({Row(2)});
  const uint32_t result = Restore(handler, BackupCalendarBit, BackupSubSms);
  // Failure codes have the top bit set and turn negative as a signed number. This accepts any of
  // them without fixing which one a vanished phone gives.
  EXPECT_TRUE(static_cast<int32_t>(result) < 0) << std::hex << result;
  EXPECT_TRUE(ran_.empty());
  // The failure belongs to no section, so there is no 0x602, but the notifications for
  // disconnecting and finishing still come.
  EXPECT_EQ(sink_.All(), (std::vector<DeTold>{Told(0x1302, 0, 0, 0), Told(0x1402, 0, 0, 0), Told(0x1502, 0, 0, 0),
                                               Told(0x1602, 0, 0, 0), Told(0x1702, 0, 0, 0)}));
  // Both handles were let go: the handler takes the next call.
  sim::FaultControl(*phone_).Clear();
  sink_.Clear();
  // The same handler, not a new one, must open the file and the phone again and reach the section
  // this time.
  EXPECT_EQ(Restore(handler, BackupCalendarBit, BackupSubSms), ResultOk);
  EXPECT_EQ(readBack_, std::vector<uint32_t>{2});
}

}  // namespace
