// A fresh root with a world of simulated phones, one for all the
// content-access benchmarks of the program (the platform reads its root
// once), with the caller's thread in the
// multithreaded apartment and the content-access family started. The
// system's pacing pauses are removed (see platform/TimeScale.h) unless a
// benchmark sets another divisor for its run.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "RuvAPI64.h"
#include "platform/Com.h"
#include "platform/TimeScale.h"

namespace bench {

inline constexpr uint32_t kPacingRemoved = 1000000;
inline constexpr uint32_t kPacingShortened = 1000;

class BenchWorld {
 public:
  explicit BenchWorld(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))),
        world_(root_ / "world") {
    std::filesystem::create_directories(world_);
    ::setenv("RUVAPI_ROOT", root_.c_str(), 1);
    ::setenv("RUVSIM_WORLD", world_.c_str(), 1);
    ::setenv("RUVAPI_TIME_DIVISOR", "1000000", 1);
    platform::SetTimeDivisor(kPacingRemoved);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CAAPI_Initialize(30);
  }
  ~BenchWorld() {
    CAAPI_Terminate();
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  BenchWorld(const BenchWorld&) = delete;
  BenchWorld& operator=(const BenchWorld&) = delete;

  const std::filesystem::path& World() const { return world_; }

 private:
  const std::filesystem::path root_;
  const std::filesystem::path world_;
};

// The program's world, made on first use.
inline BenchWorld& SharedWorld() {
  static BenchWorld world("ruv-exports-bench");
  return world;
}

}  // namespace bench
