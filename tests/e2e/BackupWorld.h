// A fresh world for the backup family: phones of every type, handles opened
// on them, and a log of what a handle's notifications told its callback and
// listeners, in order, that tests wait on.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/WorldFixture.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"

namespace e2e {

inline constexpr uint32_t kBackupPhoneTypes[] = {0x1000001, 0x2000010, 0x2000020, 0x2000100, 0x2001000};

struct DeTold {
  uint32_t status;
  uint32_t content;
  uint32_t detail;
  uint32_t value;
  std::string text;  // "<null>" for no text
  bool operator==(const DeTold&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const DeTold& told) {
  return out << std::hex << "{0x" << told.status << ", 0x" << told.content << ", 0x" << told.detail << ", 0x"
             << told.value << ", " << told.text << "}" << std::dec;
}

// What one receiver was told.
class DeLog {
 public:
  void Add(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const char16_t* text) {
    std::lock_guard hold(mutex_);
    told_.push_back({status, content, detail, value, text == nullptr ? "<null>" : platform::ToUtf8(text)});
    changed_.notify_all();
  }
  void Clear() {
    std::lock_guard hold(mutex_);
    told_.clear();
  }
  std::vector<DeTold> Entries() {
    std::lock_guard hold(mutex_);
    return told_;
  }
  std::vector<uint32_t> Statuses() {
    std::vector<uint32_t> statuses;
    for (const DeTold& told : Entries()) statuses.push_back(told.status);
    return statuses;
  }
  // True once `accept` holds for the entries, within `timeout`.
  bool WaitFor(const std::function<bool(const std::vector<DeTold>&)>& accept,
               std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, timeout, [&] { return accept(told_); });
  }
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return WaitFor([count](const std::vector<DeTold>& told) { return told.size() >= count; }, timeout);
  }
  bool WaitForStatus(uint32_t status, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return WaitFor(
        [status](const std::vector<DeTold>& told) {
          for (const DeTold& entry : told) {
            if (entry.status == status) return true;
          }
          return false;
        },
        timeout);
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DeTold> told_;
};

// A listener that writes into a log.
class LoggingListener : public CDENotify {
 public:
  explicit LoggingListener(DeLog& log) : log_(log) {}
  uint32_t DENotify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, char16_t* text) override {
    log_.Add(status, content, detail, value, text);
    return 0;
  }

 private:
  DeLog& log_;
};

// The log the callback writes into. A delivery and a change of log take one
// lock, so once a test has put another log in place no late delivery can
// still be writing into the one it replaced.
class CallbackLogSlot {
 public:
  CallbackLogSlot& operator=(DeLog* log) {
    std::lock_guard hold(mutex_);
    log_ = log;
    return *this;
  }
  void Add(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const char16_t* text) {
    std::lock_guard hold(mutex_);
    if (log_ != nullptr) log_->Add(status, content, detail, value, text);
  }

 private:
  std::mutex mutex_;
  DeLog* log_ = nullptr;
};

// The callback writes into the log of the test that runs; a plain function
// cannot carry a pointer of its own.
inline CallbackLogSlot& CallbackLog() {
  static CallbackLogSlot slot;
  return slot;
}

inline uint32_t LogCallback(void*, uint32_t status, uint32_t content, uint32_t detail, uint32_t value,
                            const char16_t* text) {
  CallbackLog().Add(status, content, detail, value, text);
  return 0x80100020;  // an answer that must change nothing
}

// A PC drive that takes no more than `bytes` into any one file of this
// process, for as long as the object lives: a write beyond fails instead of
// ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(uint64_t bytes) {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    const rlimit limit{bytes, previous_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &previous_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
};

class BackupWorld : public World {
 protected:
  void SetUp() override {
    // The session's pauses and keep-alive period, shortened.
    ::setenv("RUVAPI_TIME_DIVISOR", "100", 1);
    World::SetUp();
    CallbackLog() = &log_;
  }
  void TearDown() override {
    for (void* handle : open_) RuvCloseDE(handle);
    CallbackLog() = nullptr;
    World::TearDown();
  }

  static std::u16string U(const std::string& text) { return platform::Utf8ToUtf16(text); }

  void AddPhone(const std::string& serial, uint32_t type) { sim::DeviceBuilder(serial, type).Build(); }

  // A handle on the phone, closed at the end of the test unless the test closes it.
  void* Open(const std::string& serial, uint32_t media = 1) {
    void* handle = nullptr;
    const std::u16string text = U(serial);
    EXPECT_EQ(RuvOpenDE(text.c_str(), &media, nullptr, &handle), ResultOk) << serial;
    if (handle != nullptr) open_.push_back(handle);
    return handle;
  }
  void Closed(void* handle) { std::erase(open_, handle); }

  void* OpenWithCallback(const std::string& serial) {
    void* handle = Open(serial);
    EXPECT_EQ(DERegisterNotifyCallback(handle, DERegister, &LogCallback), ResultOk);
    return handle;
  }

  std::u16string File(const std::string& name = "backup.xrb") const { return U(Path(name)); }

  // The bytes of a file of the test's folder; nothing when there is none.
  std::optional<std::vector<char>> Contents(const std::string& name = "backup.xrb") const {
    std::ifstream file(Path(name), std::ios::binary);
    if (!file) return std::nullopt;
    return std::vector<char>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  }

  // The files of the test's folder, the world's own folder aside: what the
  // tests put there and what backups left.
  std::vector<std::string> FolderFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Root())) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  static DE_ITEMS Items(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5 = 0) {
    return DE_ITEMS{{0, w1, w2, w3, w4, w5}};
  }

  DeLog log_;
  std::vector<void*> open_;
};

}  // namespace e2e
