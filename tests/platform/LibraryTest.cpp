/*
 * Checks loading modules, looking up functions and asking for module file names, using
 * RuvTestModule.dll, which must lie in the bin folder before the tests run. The fixture moves the
 * process into an empty folder for each case, so a module found by its bare name must have come
 * from elsewhere. BinFolder gives the expected place and ModuleFile the place that the platform
 * reports.
 */
#include "platform/Library.h"

#include <unistd.h>

#include <filesystem>

#include "PlatformTestSupport.h"
#include "platform/LastError.h"

namespace {

using AnswerFunction = intptr_t (*)();

// RUV_BIN_DIR takes precedence; without it the test module is expected beside the running program.
std::string BinFolder() {
  const char* folder = std::getenv("RUV_BIN_DIR");
  return folder != nullptr ? folder : std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

// A null module asks for the main program. The text is cut by the answered length, so a wrong
// length shows up in the comparison.
std::u16string ModuleFile(HMODULE module) {
  WCHAR path[1024] = {};
  const DWORD length = GetModuleFileNameW(module, path, 1024);
  return std::u16string(path, length);
}

// Runs each case from a working folder of its own, so that nothing can be
// found there by accident.
class Library : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    // The working folder belongs to the whole process, so the old one is kept for TearDown. The
    // root must exist before it can be entered, hence the base class goes first.
    previousFolder_ = std::filesystem::current_path();
    std::filesystem::current_path(Root());
  }
  void TearDown() override {
    // Leaves the root before the base class deletes it; otherwise the process would stand in a
    // removed folder and the next current_path() would fail.
    std::filesystem::current_path(previousFolder_);
    FreshRoot::TearDown();
  }

 private:
  std::filesystem::path previousFolder_;
};

TEST_F(Library, BareNameIsFoundBesideTheLoadingModule) {
  HMODULE module = LoadLibraryA("RuvTestModule.dll");
  ASSERT_NE(module, nullptr);
  auto answer = reinterpret_cast<AnswerFunction>(GetProcAddress(module, "RuvTestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(ModuleFile(module), platform_test::Wide(BinFolder() + "/RuvTestModule.dll"));
  EXPECT_EQ(platform::ModuleOfAddress(reinterpret_cast<const void*>(answer)), module);
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(Library, NameIsNeverResolvedThroughTheWorkingFolder) {
  // The new name exists in the working folder alone, so a successful load by bare name could only
  // come from there.
  std::filesystem::copy_file(BinFolder() + "/RuvTestModule.dll", Path("RuvOnlyHere.dll"));
  SetLastError(ERROR_SUCCESS);
  EXPECT_EQ(LoadLibraryA("RuvOnlyHere.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryW(u"RuvOnlyHere.dll"), nullptr);
  // Given as an absolute path, the same file loads.
  HMODULE module = LoadLibraryW(platform_test::Wide(Path("RuvOnlyHere.dll")).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "RuvTestModuleAnswer"), nullptr);
  FreeLibrary(module);
}

TEST_F(Library, MissingFunctionAndMissingModule) {
  HMODULE module = LoadLibraryA("RuvTestModule.dll");
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(GetProcAddress(module, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  FreeLibrary(module);
  EXPECT_EQ(LoadLibraryA("RuvNoSuchModule.dll"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

TEST_F(Library, MainProgramFileAndItsOwnModule) {
  const std::u16string program = platform_test::Wide(std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(ModuleFile(nullptr), program);
  // The address of a function in this program must lead back to the program's own file.
  EXPECT_EQ(ModuleFile(platform::ModuleOfAddress(reinterpret_cast<const void*>(&ModuleFile))), program);

  // Five places hold four characters and the null. A cut name answers the buffer size, not the
  // text length, and sets the error.
  WCHAR small[5] = {};
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(std::u16string(small), program.substr(0, 4));
}

}  // namespace
