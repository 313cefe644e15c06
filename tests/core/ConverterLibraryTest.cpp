/*
 * Exercises the process-wide holder of the converter library: loading, use through a callback,
 * unloading, and the tie to RuvInitialize and RuvUnInitialize. Use hands the function table to the
 * callback and passes its result on; with nothing loaded it answers ErrorNotAvailable without a
 * call. Since the state outlives a single test, the fixture unloads it after each one. A damaged
 * converter file and a run on four threads cover failed loads and unloads that meet conversions.
 */
#include "core/frame/ConverterLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "RuvFrame.h"
#include "platform/Text.h"

namespace {

// The length is returned without the terminator, so the view covers exactly the path and not the
// rest of the buffer.
std::filesystem::path ProgramFolder() {
  WCHAR path[4096] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
  return std::filesystem::path(platform::Utf16ToUtf8(std::u16string_view(path, length))).parent_path();
}

// The damaged converter file, built beside the tests in a folder of its own.
std::string FileWithoutFreeConverterData() { return (ProgramFolder() / "without-free" / "Crandel.dll").string(); }

// Asks the system rather than the holder: /proc/self/maps names each file mapped into the process,
// so a library that was cleared from the state but never closed would still show up.
bool IsMapped(const std::string& file) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.find(file) != std::string::npos) return true;
  }
  return false;
}

class ConverterLibrary : public testing::Test {
 protected:
  void TearDown() override { UnloadConverterLibrary(); }
  core::ConverterLibrary& State() { return core::ConverterLibrary::Instance(); }
};

TEST_F(ConverterLibrary, LoadsTheConverterBesideTheLibraryOnce) {
  ASSERT_FALSE(State().IsLoaded());
  LoadConverterLibrary();
  ASSERT_TRUE(State().IsLoaded());
  core::ConverterFunctions first{};
  State().Use([&](const core::ConverterFunctions& functions) {
    first = functions;
    return ResultOk;
  });
  LoadConverterLibrary();
  State().Use([&](const core::ConverterFunctions& functions) {
    // An equal function address shows that the second load kept the converter that was already
    // there.
    EXPECT_EQ(functions.convertToVersit, first.convertToVersit);
    return ResultOk;
  });
}

TEST_F(ConverterLibrary, KindsWithoutConversionsAreNotSupported) {
  LoadConverterLibrary();
  for (const uint32_t kind : {0u, 99u}) {
    SCOPED_TRACE(kind);
    const uint32_t used = State().Use([&](const core::ConverterFunctions& functions) {
      // Room for any record the converter might touch, though an unsupported kind should be
      // refused before that.
      char record[128] = {};
      VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 0, nullptr};
      EXPECT_EQ(functions.convertToVersit(kind, record, &text), CrandelStatusNotSupported);
      EXPECT_EQ(functions.convertFromVersit(kind, &text, record), CrandelStatusNotSupported);
      EXPECT_EQ(functions.freeConverterData(kind, record), CrandelStatusNotSupported);
      EXPECT_EQ(text.text, nullptr);
      return ResultOk;
    });
    // Also proves that the callback ran: had the converter not been loaded, its checks would have
    // been skipped and the result would be ErrorNotAvailable.
    EXPECT_EQ(used, ResultOk);
  }
}

TEST_F(ConverterLibrary, FileLackingFreeConverterDataIsUnloadedAtOnce) {
  const std::string file = FileWithoutFreeConverterData();
  // A missing file would leave the state empty too, and the test would pass without having tried
  // the damaged one.
  ASSERT_TRUE(std::filesystem::exists(file));
  State().Load(file.c_str());
  EXPECT_FALSE(State().IsLoaded());
  EXPECT_FALSE(IsMapped(file));
  EXPECT_EQ(State().Use([](const core::ConverterFunctions&) { return ResultOk; }), ErrorNotAvailable);
  // The next load tries again and finds the whole converter.
  LoadConverterLibrary();
  EXPECT_TRUE(State().IsLoaded());
}

TEST_F(ConverterLibrary, MissingFileLeavesTheStateEmpty) {
  State().Load((ProgramFolder() / "no-such-folder" / "Crandel.dll").string().c_str());
  EXPECT_FALSE(State().IsLoaded());
}

TEST_F(ConverterLibrary, UnloadClearsTheStateAndUsersSeeNotAvailable) {
  LoadConverterLibrary();
  UnloadConverterLibrary();
  EXPECT_FALSE(State().IsLoaded());
  EXPECT_EQ(State().Use([](const core::ConverterFunctions&) { return ResultOk; }), ErrorNotAvailable);
  // Unloading with nothing loaded must do no harm, as TearDown does it after tests that have
  // already unloaded.
  UnloadConverterLibrary();
  EXPECT_FALSE(State().IsLoaded());
}

TEST_F(ConverterLibrary, LastUnInitializeUnloadsTheConverter) {
  // The unload follows the count of initializations, not of loads: after two calls and one load,
  // the first RuvUnInitialize keeps the converter and the second releases it.
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  LoadConverterLibrary();
  ASSERT_EQ(RuvUnInitialize(0), ResultOk);
  EXPECT_TRUE(State().IsLoaded());
  ASSERT_EQ(RuvUnInitialize(0), ResultOk);
  EXPECT_FALSE(State().IsLoaded());
}

// Handler constructions on several threads and the last RuvUnInitialize may
// meet: a conversion never runs on a file that another thread is unloading.
TEST_F(ConverterLibrary, LoadsUnloadsAndConversionsOnSeveralThreadsStayApart) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) {
        // The thread number shifts the pattern: thread 0 unloads at i = 0, 3, 6 and thread 1 at i
        // = 2, 5, 8, so loads and unloads keep crossing.
        if ((i + t) % 3 == 0) {
          UnloadConverterLibrary();
        } else {
          LoadConverterLibrary();
        }
        const uint32_t used = State().Use([](const core::ConverterFunctions& functions) {
          VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 0, nullptr};
          // Kind 99 has no conversion, so a null record will do and the right answer is known in
          // advance.
          return functions.convertToVersit(99, nullptr, &text) == CrandelStatusNotSupported
                     ? ResultOk
                     : ErrorUnexpected;
        });
        // Both results are correct, because another thread may unload between this thread's load
        // and its Use. ErrorUnexpected would mean that the converter gave a wrong answer.
        EXPECT_TRUE(used == ResultOk || used == ErrorNotAvailable) << std::hex << used;
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
