// A fresh root for the benchmarks that drive the exports against simulated
// phones, shared by a benchmark's runs; the stand-ins install it on first
// use. The system's pacing pauses start removed (see platform/TimeScale.h).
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

class ExportsBenchRoot {
 public:
  explicit ExportsBenchRoot(const std::string& name)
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
  ~ExportsBenchRoot() {
    CAAPI_Terminate();
    CoUninitialize();
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  ExportsBenchRoot(const ExportsBenchRoot&) = delete;
  ExportsBenchRoot& operator=(const ExportsBenchRoot&) = delete;

  const std::filesystem::path& World() const { return world_; }

 private:
  std::filesystem::path root_;
  std::filesystem::path world_;
};

}  // namespace bench
