// Handlers of the tests' own for the session's table: each keeps the
// handlers' contract (busy while it runs, a cancel seen between steps, its
// statuses through the base, one section of its own written and read back)
// and does what its script says: succeed, fail, lose the connection or wait
// for a cancel.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/DEHandlerBase.h"
#include "backup/HandlerTable.h"
#include "backup/XrbSections.h"
#include "e2e/BackupWorld.h"
#include "platform/Sync.h"

namespace backuptest {

using backup::HandlerStep;

struct HandlerScript {
  uint32_t result = 0;           // answered after the section is written
  bool waitForCancel = false;    // runs until cancelled
  std::function<void()> during = {};  // runs while busy, before the section
  // Leaves its section open with a write that really failed, so that only
  // the commit at Close finds the failure.
  bool failAtClose = false;
};

// True once the log holds the section begin of `step`: it is busy from then on.
inline bool StepBegun(const std::vector<e2e::DeTold>& told, HandlerStep step);

struct HandlerRun {
  HandlerStep step;
  bool restore;
  uint32_t options, contentBits, subBits, reserved;
  DEVICE_ACCESS_INFO access;
  uint32_t readBack;  // the restore's value read from its section, else 0
};

// What the handlers of one test did, in order.
class HandlerJournal {
 public:
  void Add(const HandlerRun& run) {
    std::lock_guard hold(mutex_);
    runs_.push_back(run);
  }
  std::vector<HandlerRun> Runs() {
    std::lock_guard hold(mutex_);
    return runs_;
  }
  std::vector<HandlerStep> Steps() {
    std::vector<HandlerStep> steps;
    for (const HandlerRun& run : Runs()) steps.push_back(run.step);
    return steps;
  }
  void Made() {
    std::lock_guard hold(mutex_);
    ++live_;
  }
  void Deleted() {
    std::lock_guard hold(mutex_);
    --live_;
  }
  int Live() {
    std::lock_guard hold(mutex_);
    return live_;
  }

 private:
  std::mutex mutex_;
  std::vector<HandlerRun> runs_;
  int live_ = 0;
};

inline const GUID& SectionOfStep(HandlerStep step) {
  switch (step) {
    case HandlerStep::UserFiles:
      return backup::XrbSectionPhoneFiles;
    case HandlerStep::ItemLevel:
      return backup::XrbSectionVCard;
    case HandlerStep::DeviceFamily:
      break;
  }
  return backup::XrbSectionContacts;
}

// The value each step stores in its section.
inline uint32_t MarkerOfStep(HandlerStep step) { return 0x5EC0 + static_cast<uint32_t>(step); }

inline bool StepBegun(const std::vector<e2e::DeTold>& told, HandlerStep step) {
  for (const auto& entry : told) {
    if ((entry.status & DEPhaseMask) == DEPhaseSectionBegin && entry.detail == MarkerOfStep(step)) return true;
  }
  return false;
}

class ScriptedHandler : public CDEHandlerBase {
 public:
  ScriptedHandler(HandlerStep step, HandlerScript script, HandlerJournal& journal)
      : step_(step), script_(std::move(script)), journal_(journal) {
    journal_.Made();
  }
  ~ScriptedHandler() override { journal_.Deleted(); }

  uint32_t Backup(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                  const DEVICE_ACCESS_INFO* access) override {
    return Run(false, options, contentBits, subBits, reserved, access);
  }
  uint32_t Restore(uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
                   const DEVICE_ACCESS_INFO* access) override {
    return Run(true, options, contentBits, subBits, reserved, access);
  }
  uint32_t Cancel() override { return SignalCancel(); }

 private:
  uint32_t Run(bool restore, uint32_t options, uint32_t contentBits, uint32_t subBits, uint32_t reserved,
               const DEVICE_ACCESS_INFO* access) {
    EnterRun();
    const uint32_t operation = restore ? DEOptionRestore : DEOptionBackup;
    HandlerRun run{step_, restore, options, contentBits, subBits, reserved, *access, 0};
    // The detail tells the steps apart for tests that wait for one of them.
    NotifyProgress(operation, DEPhaseSectionBegin, contentBits, MarkerOfStep(step_), 1, nullptr);
    if (script_.during) script_.during();
    uint32_t result = script_.result;
    if (script_.waitForCancel) {
      // Bounded, so that a lost cancel fails the test instead of hanging it
      // (about 30 s under the tests' shortened time).
      WaitForSingleObject(CancelEvent(), 3000000);
    }
    if (CancelRequested()) {
      result = ErrorCancelled;
    } else if (restore) {
      run.readBack = ReadSection();
      NotifyProgress(operation, DEPhaseProgress, 0, 0, run.readBack, u"read");
    } else if (script_.failAtClose) {
      WriteFailingSection();
    } else {
      WriteSection();
    }
    NotifyProgress(operation, DEPhaseSectionEnd, 0, subBits, 1, nullptr);
    journal_.Add(run);
    LeaveRun();
    return result;
  }

  void WriteSection() {
    EXPECT_EQ(BeginSection(SectionOfStep(step_)), ResultOk);
    EXPECT_EQ(BeginSubItem(1), ResultOk);
    EXPECT_EQ(WriteDWord(MarkerOfStep(step_)), ResultOk);
    EXPECT_EQ(EndSubItem(), ResultOk);
    EXPECT_EQ(SetSectionItemCount(1), ResultOk);
    EXPECT_EQ(CloseSection(), ResultOk);
  }

  void WriteFailingSection() {
    EXPECT_EQ(BeginSection(SectionOfStep(step_)), ResultOk);
    const e2e::FileSizeLimit full(GetPosition());
    const std::vector<uint8_t> data(4096, 0xAB);
    EXPECT_NE(WriteBytes(static_cast<uint32_t>(data.size()), data.data()), ResultOk);
  }

  uint32_t ReadSection() {
    if (OpenSection(SectionOfStep(step_)) != ResultOk) return 0;
    const uint32_t value = FindSubItem(1) == ResultOk ? ReadDWord() : 0;
    CloseSection();
    return value;
  }

  HandlerStep step_;
  HandlerScript script_;
  HandlerJournal& journal_;
};

// Puts scripted handlers for one device type into the session's table for
// the length of a test.
class ScriptedTable {
 public:
  // The type's own makers step aside until the table goes.
  ScriptedTable(uint32_t deviceType, HandlerJournal& journal) : deviceType_(deviceType), journal_(journal) {
    for (HandlerStep step : kSteps) {
      saved_.push_back(backup::HandlerTable::Maker(step, deviceType_));
      backup::HandlerTable::SetMaker(step, deviceType_, nullptr);
    }
  }
  ~ScriptedTable() {
    for (size_t i = 0; i < std::size(kSteps); ++i) backup::HandlerTable::SetMaker(kSteps[i], deviceType_, saved_[i]);
  }
  ScriptedTable(const ScriptedTable&) = delete;
  ScriptedTable& operator=(const ScriptedTable&) = delete;

  void Set(HandlerStep step, HandlerScript script = {}) {
    HandlerJournal* journal = &journal_;
    backup::HandlerTable::SetMaker(step, deviceType_, [step, script, journal] {
      return std::unique_ptr<CDEHandlerBase>(new ScriptedHandler(step, script, *journal));
    });
  }
  void SetAll(HandlerScript script = {}) {
    for (HandlerStep step : kSteps) Set(step, script);
  }

 private:
  static constexpr HandlerStep kSteps[] = {HandlerStep::UserFiles, HandlerStep::ItemLevel, HandlerStep::DeviceFamily};
  uint32_t deviceType_;
  HandlerJournal& journal_;
  std::vector<backup::HandlerMaker> saved_;
};

}  // namespace backuptest
