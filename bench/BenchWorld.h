// Roots and worlds of simulated phones for the benchmarks. The settings that
// name the root folder and the world, and the platform's time divisor, are
// process-wide, while the benchmarks of one program run one after another in
// any order and selection: a benchmark puts its world's settings in place
// for the length of its run (BenchWorld::Enter) and the ones before it come
// back when the run ends, so no benchmark finds itself in another's world.
// The system's pacing pauses are removed (see platform/TimeScale.h) unless a
// world or a run asks for another divisor.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <sys/resource.h>
#include <unistd.h>

#include "RuvAPI64.h"
#include "platform/Com.h"
#include "platform/TimeScale.h"
#include "testsupport/ScopedSetting.h"

namespace bench {

// The process's peak resident memory so far, in kilobytes.
inline double PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss);
}

inline double SecondsSince(const std::chrono::steady_clock::time_point& since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

inline constexpr uint32_t kPacingRemoved = 1000000;
inline constexpr uint32_t kPacingShortened = 1000;
// The program's own divisor: its setting when started, else none.
inline constexpr std::optional<uint32_t> kPacingAsStarted = std::nullopt;

using testsupport::ScopedSetting;

// The platform's time divisor for a scope, and its setting for the servers
// started meanwhile in processes of their own.
class ScopedTimeDivisor {
 public:
  explicit ScopedTimeDivisor(uint32_t divisor)
      : before_(platform::TimeDivisor()), setting_("RUVAPI_TIME_DIVISOR", std::to_string(divisor)) {
    platform::SetTimeDivisor(divisor);
  }
  ~ScopedTimeDivisor() { platform::SetTimeDivisor(before_); }
  ScopedTimeDivisor(const ScopedTimeDivisor&) = delete;
  ScopedTimeDivisor& operator=(const ScopedTimeDivisor&) = delete;

 private:
  const uint32_t before_;
  const ScopedSetting setting_;
};

// The settings of one world, in place while it lives.
class WorldScope {
 public:
  WorldScope(const std::filesystem::path& root, const std::filesystem::path& world,
             std::optional<uint32_t> divisor)
      : root_("RUVAPI_ROOT", root.string()), world_("RUVSIM_WORLD", world.string()) {
    if (divisor) divisor_.emplace(*divisor);
  }
  WorldScope(const WorldScope&) = delete;
  WorldScope& operator=(const WorldScope&) = delete;

 private:
  const ScopedSetting root_;
  const ScopedSetting world_;
  std::optional<ScopedTimeDivisor> divisor_;
};

// A fresh root folder with its world, removed with the object, and the
// calling thread in the multithreaded apartment meanwhile. Every object has
// a folder of its own, also when one run after another makes the same
// world: the stand-in servers are installed once for each root folder.
class BenchWorld {
 public:
  explicit BenchWorld(const std::string& name, std::optional<uint32_t> divisor = kPacingRemoved)
      : root_(FreshRoot(name)), world_(root_ / "world"), divisor_(divisor) {
    std::filesystem::create_directories(world_);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  ~BenchWorld() {
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  BenchWorld(const BenchWorld&) = delete;
  BenchWorld& operator=(const BenchWorld&) = delete;

  // The world's settings until the returned scope ends: taken by each run,
  // and by whatever reaches the phones outside a run.
  WorldScope Enter() const { return WorldScope(root_, world_, divisor_); }

  const std::filesystem::path& Root() const { return root_; }
  const std::filesystem::path& World() const { return world_; }

 private:
  static std::filesystem::path FreshRoot(const std::string& name) {
    static std::atomic<uint32_t> made{0};
    return std::filesystem::temp_directory_path() /
           (name + "-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
  }

  const std::filesystem::path root_;
  const std::filesystem::path world_;
  const std::optional<uint32_t> divisor_;
};

// The world of the program's content-access benchmarks, made on first use,
// with the content-access family started in it.
class ContentAccessWorld {
 public:
  ContentAccessWorld() {
    const WorldScope scope = world_.Enter();
    CAAPI_Initialize(30);
  }
  ~ContentAccessWorld() {
    const WorldScope scope = world_.Enter();
    CAAPI_Terminate();
  }
  ContentAccessWorld(const ContentAccessWorld&) = delete;
  ContentAccessWorld& operator=(const ContentAccessWorld&) = delete;

  const BenchWorld& World() const { return world_; }

 private:
  const BenchWorld world_{"ruv-exports-bench"};
};

inline const BenchWorld& SharedWorld() {
  static const ContentAccessWorld world;
  return world.World();
}

}  // namespace bench
