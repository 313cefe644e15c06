// A fresh world for the file-finding exports: sessions on simulated phones,
// finds over their folders, and receivers that record what a session's
// notifications told them, in order.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/WorldFixture.h"
#include "outside/Ostrum.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/World.h"

namespace e2e {

inline constexpr uint32_t kFeaturePhone = 0x1000001;
inline constexpr uint32_t kSmartphoneA = 0x2000010;

// Codes as receivers see them.
inline constexpr uint32_t kFindStarted = IEOperationFind | IEStateStarted;
inline constexpr uint32_t kFindProgress = IEOperationFind | IEStateProgress;
inline constexpr uint32_t kFindDone = IEOperationFind | IEStateDone;
inline constexpr uint32_t kFetchStarted = IEOperationFetch | IEStateStarted;
inline constexpr uint32_t kFetchProgress = IEOperationFetch | IEStateProgress;
inline constexpr uint32_t kFetchDone = IEOperationFetch | IEStateDone;
inline constexpr uint32_t kFetchCancelled = IEOperationFetch | IEStateCancelled;

struct Told {
  uint32_t code;
  uint32_t percent;
  std::string name;
  bool operator==(const Told&) const = default;
};

// What one receiver was told; tests wait for a code to arrive.
class NotificationLog {
 public:
  void Add(uint32_t code, uint32_t percent, const char16_t* name) {
    std::lock_guard hold(mutex_);
    told_.push_back({code, percent, name == nullptr ? std::string("<null>") : platform::ToUtf8(name)});
    changed_.notify_all();
  }
  std::vector<Told> Entries() {
    std::lock_guard hold(mutex_);
    return told_;
  }
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const Told& told : Entries()) codes.push_back(told.code);
    return codes;
  }
  // True when `count` notifications with `code` arrived within 20 s.
  bool WaitFor(uint32_t code, size_t count = 1) {
    std::unique_lock hold(mutex_);
    return changed_.wait_for(hold, std::chrono::seconds(20), [&] {
      size_t seen = 0;
      for (const Told& told : told_) seen += told.code == code ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Told> told_;
};

// A listener object: records, and answers `answer` to the code `answerTo`.
class RecordingListener : public CIENotify {
 public:
  uint32_t OperationState(uint32_t code, uint32_t percent, const char16_t* name) override {
    log.Add(code, percent, name);
    return code == answerTo ? answer : 0;
  }
  NotificationLog log;
  uint32_t answerTo = 0xFFFFFFFF;
  uint32_t answer = 0;
};

// Ends the deliveries to a test's receivers before they, or what they write
// to, go: when it ends it unregisters each listener object from both listener
// sets and each callback from the callback set of each handle. The family
// holds its notification lock across a whole delivery walk and while it
// unregisters, so once that has returned no delivery is in or will reach a
// receiver through a handle still open; a close or a terminate gives no such
// promise, as it leaves a delivery already under way to finish after it has
// returned. Declared after the receivers and what they write to, it ends
// before they go. A handle already closed answers a bad handle, ignored.
class Receivers {
 public:
  Receivers(std::vector<void*> handles, std::vector<CIENotify*> listeners, std::vector<IENotifyCallback> callbacks = {})
      : handles_(std::move(handles)), listeners_(std::move(listeners)), callbacks_(std::move(callbacks)) {}
  Receivers(const Receivers&) = delete;
  Receivers& operator=(const Receivers&) = delete;
  ~Receivers() { End(); }

  void End() {
    for (void* handle : handles_) {
      for (CIENotify* listener : listeners_) {
        listener->StopListeningIE(handle);
        IERegisterNotificationIF(handle, IEUnregister, listener);
      }
      for (IENotifyCallback callback : callbacks_) IERegisterNotificationCallback(handle, callback, IEUnregister);
    }
    handles_.clear();
  }

 private:
  std::vector<void*> handles_;
  std::vector<CIENotify*> listeners_;
  std::vector<IENotifyCallback> callbacks_;
};

// The find's options with owned strings.
struct FindOptions {
  explicit FindOptions(uint32_t bits = 0, std::u16string extensionList = {}, std::u16string mimeList = {},
                       uint64_t date = 0)
      : extensions(std::move(extensionList)), mimeTypes(std::move(mimeList)) {
    options.options = bits;
    options.extensions = extensions.empty() && (bits & IEOptionExtensions) == 0 ? nullptr : extensions.c_str();
    options.mimeTypes = mimeTypes.empty() && (bits & IEOptionMimeTypes) == 0 ? nullptr : mimeTypes.c_str();
    options.referenceDate = {static_cast<DWORD>(date & 0xFFFFFFFFu), static_cast<DWORD>(date >> 32)};
  }
  FindOptions(const FindOptions&) = delete;
  FindOptions& operator=(const FindOptions&) = delete;
  const IE_OPTIONS* Get() const { return &options; }

  std::u16string extensions;
  std::u16string mimeTypes;
  IE_OPTIONS options{};
};

inline uint32_t DateBits(uint32_t comparison) { return IEOptionDate | (comparison << IEDateShift); }

// A FILETIME of 2026-01-01 plus `days`.
inline uint64_t Day(uint32_t days) { return 134116992000000000ull + uint64_t{days} * 864000000000ull; }

// An IE_FILE_INFO the test owns; its strings are freed with the family's free.
struct FileRecord {
  FileRecord() = default;
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;
  ~FileRecord() { Free(); }
  // With the family's free while a handle is open, else as its strings were made.
  void Free() {
    if (owner != nullptr && IEFreeIEFileInfoStructure(owner, &info) == ResultOk) return;
    for (BSTR* text : {&info.deviceFolderPath, &info.fileName, &info.mimeType}) {
      SysFreeString(*text);
      *text = nullptr;
    }
  }
  std::string Name() const { return info.fileName == nullptr ? "" : platform::ToUtf8(info.fileName); }
  std::string Folder() const { return info.deviceFolderPath == nullptr ? "" : platform::ToUtf8(info.deviceFolderPath); }
  void SetTarget(const std::string& folder) {
    const std::u16string text = platform::Utf8ToUtf16(folder);
    std::fill(std::begin(info.targetFolder), std::end(info.targetFolder), u'\0');
    std::copy(text.begin(), text.end(), info.targetFolder);
  }
  void SetNewName(const std::u16string& name) {
    std::fill(std::begin(info.newName), std::end(info.newName), u'\0');
    std::copy(name.begin(), name.end(), info.newName);
  }
  std::string NewName() const { return platform::ToUtf8(info.newName); }

  IE_FILE_INFO info{};
  void* owner = nullptr;
};

// The names of the files in a PC folder (hidden ones too), sorted.
inline std::set<std::string> FolderEntries(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

inline std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

class FileFinding : public World {
 protected:
  void SetUp() override {
    // The pauses of IEAPI_Terminate, shortened.
    ::setenv("RUVAPI_TIME_DIVISOR", "50", 1);
    World::SetUp();
  }
  void TearDown() override {
    fixtureReceivers_.clear();
    // Closes whatever a test left open.
    IEAPI_Terminate();
    World::TearDown();
  }

  // A listener of the fixture's own, told by `handle` until TearDown, where
  // its deliveries end before the terminate.
  uint32_t ListenUntilTearDown(void* handle, CIENotify& listener) {
    fixtureReceivers_.push_back(std::make_unique<Receivers>(std::vector<void*>{handle}, std::vector<CIENotify*>{&listener}));
    return listener.StartListeningIE(handle);
  }

  void* OpenSession(const std::string& serial, uint32_t media = 1) {
    void* session = nullptr;
    const std::u16string text = platform::Utf8ToUtf16(serial);
    EXPECT_EQ(RuvOpenIE(text.c_str(), &media, u"tests", &session, nullptr), ResultOk) << serial;
    return session;
  }

  void* Begin(void* session, const std::u16string& folder, const FindOptions& options) {
    void* find = nullptr;
    EXPECT_EQ(IEFindFileBegin(session, folder.c_str(), options.Get(), &find), ResultOk);
    return find;
  }

  // Every entry the find hands out from where it stands, as "folder|name".
  static std::vector<std::string> Found(void* find) {
    std::vector<std::string> found;
    while (true) {
      FileRecord record;
      record.owner = find;
      const uint32_t next = IEFindFileNext(find, &record.info);
      if (next != ResultOk) {
        EXPECT_EQ(next, ErrorNoMoreItems);
        return found;
      }
      found.push_back(record.Folder() + "|" + record.Name());
    }
  }

  // Names only, without their folders.
  static std::vector<std::string> FoundNames(void* find) {
    std::vector<std::string> names;
    for (const std::string& entry : Found(find)) names.push_back(entry.substr(entry.find('|') + 1));
    return names;
  }

  // A PC folder of the test's root.
  std::filesystem::path PcFolder(const std::string& name) {
    const std::filesystem::path folder = std::filesystem::path(Root()) / name;
    std::filesystem::create_directories(folder);
    return folder;
  }

 private:
  std::vector<std::unique_ptr<Receivers>> fixtureReceivers_;
};

}  // namespace e2e
