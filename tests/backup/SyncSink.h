// A handler's sink for tests that drive a handler directly: it keeps what it
// is told, and `onNotify` runs on the thread that tells it, so that a test can
// act at the moment a given notification goes out.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "backup/HandlerNotify.h"
#include "e2e/BackupWorld.h"
#include "platform/Text.h"

namespace backuptest {

class SyncSink : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const WCHAR* text) override {
    const e2e::DeTold told{status, content, detail, value, text == nullptr ? "<null>" : platform::ToUtf8(text)};
    std::function<void(const e2e::DeTold&)> hook;
    {
      std::lock_guard hold(mutex_);
      told_.push_back(told);
      hook = onNotify;
    }
    if (hook) hook(told);
    return 0;
  }
  std::vector<e2e::DeTold> Told(uint32_t status, uint32_t detail) {
    std::lock_guard hold(mutex_);
    std::vector<e2e::DeTold> found;
    for (const e2e::DeTold& told : told_) {
      if (told.status == status && told.detail == detail) found.push_back(told);
    }
    return found;
  }
  std::vector<e2e::DeTold> All() {
    std::lock_guard hold(mutex_);
    return told_;
  }
  void Clear() {
    std::lock_guard hold(mutex_);
    told_.clear();
  }
  std::function<void(const e2e::DeTold&)> onNotify;

 private:
  std::mutex mutex_;
  std::vector<e2e::DeTold> told_;
};

}  // namespace backuptest
