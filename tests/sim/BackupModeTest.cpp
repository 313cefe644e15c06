// The backup and restore modes of a description-driven smartphone, switched
// by command objects written on a session opened with the mode flag: the
// mode kept in the description, the callbacks the phone calls from its own
// thread while the write waits, the commands it refuses, and the mode that
// ends with the session.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sim/phone/BackupMode.h"
#include "sim/phone/Faults.h"
#include "sim/phone/World.h"
#include "tests/sim/SimFixture.h"

namespace {

// One callback as it arrived, with the thread it ran on, so that a test can tell the phone's
// thread from its own.
struct Heard {
  HANDLE session;
  uint32_t event;
  uint32_t value;
  std::thread::id thread;
};

// Listen gets no context argument, so what it hears goes into globals. The lock is needed because
// it runs on a thread other than the test's.
std::mutex heardLock;
std::vector<Heard> heard;

uint32_t Listen(HANDLE session, uint32_t event, uint32_t value) {
  std::lock_guard lock(heardLock);
  heard.push_back({session, event, value, std::this_thread::get_id()});
  return 0;
}

class BackupMode : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    phone_ = sim::DeviceBuilder("VORD-MODE", 0x2001000).Build();
    // The list outlives each test; without clearing it, the exact counts below would include
    // events of earlier tests.
    std::lock_guard lock(heardLock);
    heard.clear();
  }

  // media goes in and comes out: the mode flag must come back set exactly when it was asked for.
  // Listen is registered on both kinds of session.
  HANDLE OpenWithFlag(bool modeFlag) {
    uint32_t media = OstrumMediaAutoProbe | (modeFlag ? OstrumMediaModeFlag : 0);
    uint32_t deviceId = 0;
    HANDLE session = nullptr;
    EXPECT_EQ(OstrumOpenFS(u"VORD-MODE", &media, &session, &deviceId), 0u);
    EXPECT_EQ(media & OstrumMediaModeFlag, modeFlag ? OstrumMediaModeFlag : 0u);
    EXPECT_EQ(OstrumRegisterFSCallback(session, OstrumCallbackOn, Listen), 0u);
    return session;
  }
  // A command is a file object without data: the MIME type marks it as a mode command and the
  // attributes carry its number. OstrumFreeFileInfo releases the allocated string after the write.
  static uint32_t Command(HANDLE session, uint32_t command) {
    OSTRUM_FILE_INFO file{};
    file.attributes = command;
    file.mimeType = OstrumAllocString(sim::BackupModeMimeType);
    const uint32_t written = OstrumWriteFile(session, &file, nullptr, nullptr);
    OstrumFreeFileInfo(&file);
    return written;
  }
  std::string Mode() const { return phone_->Description().backupMode; }
  std::vector<Heard> HeardSoFar() const {
    std::lock_guard lock(heardLock);
    return heard;
  }

  std::optional<sim::Device> phone_;
};

TEST_F(BackupMode, CommandsSwitchTheModeAndTheCallbacksHearThemFromThePhonesThread) {
  const HANDLE session = OpenWithFlag(true);
  struct Step {
    uint32_t command;
    const char* mode;
  };
  // Each On is followed by its own Off, because an Off that does not match the current mode is
  // refused.
  const Step steps[] = {{sim::ModeCommandBackupOn, "backup"},
                        {sim::ModeCommandBackupOff, "normal"},
                        {sim::ModeCommandRestoreOn, "restore"},
                        {sim::ModeCommandRestoreOff, "normal"}};
  for (const Step& step : steps) {
    ASSERT_EQ(Command(session, step.command), 0u) << step.command;
    EXPECT_EQ(Mode(), step.mode);
  }
  const std::vector<Heard> events = HeardSoFar();
  // Stops the test on a wrong count, since the loop uses the event index to look up the four
  // steps.
  ASSERT_EQ(events.size(), 4u);
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].session, session);
    EXPECT_EQ(events[i].event, sim::ModeCommandEvent);
    EXPECT_EQ(events[i].value, steps[i].command);
    EXPECT_NE(events[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(OstrumCloseFS(session), 0u);
}

TEST_F(BackupMode, RefusesCommandsThePhoneCannotTake) {
  const HANDLE plain = OpenWithFlag(false);
  EXPECT_EQ(Command(plain, sim::ModeCommandBackupOn), ErrorBadArgument);
  EXPECT_EQ(Mode(), "normal");
  const HANDLE session = OpenWithFlag(true);
  // Both Off commands are refused here because no mode is on yet.
  for (uint32_t refused : {sim::ModeCommandBackupOff, sim::ModeCommandRestoreOff, 0x37u, 0u}) {
    EXPECT_EQ(Command(session, refused), ErrorBadArgument) << refused;
  }
  ASSERT_EQ(Command(session, sim::ModeCommandRestoreOn), 0u);
  EXPECT_EQ(Command(session, sim::ModeCommandBackupOff), ErrorBadArgument);
  EXPECT_EQ(Mode(), "restore");
  // Only the accepted RestoreOn was heard; the six refused commands before this point reached no
  // callback.
  EXPECT_EQ(HeardSoFar().size(), 1u);
  // A phone that is busy answers before it reads the command.
  sim::FaultControl(*phone_).AnswerBusy(1);
  // This command fits the restore mode, so only the busy answer keeps it from taking effect.
  EXPECT_EQ(Command(session, sim::ModeCommandRestoreOff), ErrorDeviceBusy);
  EXPECT_EQ(Mode(), "restore");
  EXPECT_EQ(OstrumCloseFS(session), 0u);
  EXPECT_EQ(OstrumCloseFS(plain), 0u);
}

// The mode belongs to the session that switched it. Closing another session first, though it was
// also opened with the flag, leaves the backup mode on.
TEST_F(BackupMode, ClosingTheSessionThatSwitchedEndsTheMode) {
  const HANDLE other = OpenWithFlag(true);
  const HANDLE session = OpenWithFlag(true);
  ASSERT_EQ(Command(session, sim::ModeCommandBackupOn), 0u);
  EXPECT_EQ(OstrumCloseFS(other), 0u);
  EXPECT_EQ(Mode(), "backup");
  EXPECT_EQ(OstrumCloseFS(session), 0u);
  EXPECT_EQ(Mode(), "normal");
}

}  // namespace
