// The frame's exports through the shared library: the counted initialisation
// against the connectivity API, the version query and self-registration.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/WorldFixture.h"
#include "outside/Ostrum.h"
#include "platform/Library.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Registry.h"
#include "sim/phone/World.h"

namespace {

using e2e::ConnectivityApiInitialized;

// Checks that nested initialise and release calls reach the connectivity API just at the first and
// last step of the count, and that registration stores the library's own path. The count is judged
// from outside, by asking ConnectivityApiInitialized between calls and by one release too many,
// which is refused once the count is 0. The registration tests read the registry back instead of
// relying on the answers, since unregistering answers zero even when there was nothing to remove.
// Each initialisation test brings the count back to 0, because a leftover would change the answers
// of a later test in the same process.
class Frame : public platform_test::FreshRoot {};

TEST_F(Frame, InitialisationIsCountedAndReachesTheConnectivityApiOnce) {
  EXPECT_EQ(RuvUnInitialize(0), ErrorNotInitialized);
  EXPECT_EQ(RuvInitialize(9, 0), ErrorBadVersion);
  EXPECT_FALSE(ConnectivityApiInitialized());

  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  // A refused argument must not spend one of the two counts: if it did, the next release would be
  // the last and the connectivity API would be down too early.
  EXPECT_EQ(RuvUnInitialize(5), ErrorBadArgument);
  EXPECT_EQ(RuvUnInitialize(0), ResultOk);
  EXPECT_TRUE(ConnectivityApiInitialized()) << "released before the last call";
  EXPECT_EQ(RuvUnInitialize(0), ResultOk);
  // One initialisation was taken and one given back.
  EXPECT_FALSE(ConnectivityApiInitialized());
  EXPECT_EQ(RuvUnInitialize(0), ErrorNotInitialized);
}

TEST_F(Frame, BadArgumentLeavesTheCountForTheFinalRelease) {
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  EXPECT_EQ(RuvUnInitialize(5), ErrorBadArgument);
  EXPECT_TRUE(ConnectivityApiInitialized());
  EXPECT_EQ(RuvUnInitialize(0), ResultOk);
  EXPECT_FALSE(ConnectivityApiInitialized());
}

// The last call answers what the connectivity API's release answered, and
// the count is spent all the same.
TEST_F(Frame, LastUninitialisationPassesOnAFailingRelease) {
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  // Another user of the connectivity API gives back the initialisation first.
  ASSERT_EQ(OstrumUninitialize(0), ResultOk);
  // The count is 1, so this call does reach the connectivity API, and the error is that API's
  // answer passed on. The same code from the next call comes from the count being 0.
  EXPECT_EQ(RuvUnInitialize(0), ErrorNotInitialized);
  EXPECT_FALSE(ConnectivityApiInitialized());
  EXPECT_EQ(RuvUnInitialize(0), ErrorNotInitialized);
  // Counted from 0 again: the next pair takes and gives back one.
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  // Had the failing release left the count at 1, the call above would only have raised it to 2 and
  // the connectivity API would still be down.
  EXPECT_TRUE(ConnectivityApiInitialized());
  EXPECT_EQ(RuvUnInitialize(0), ResultOk);
  EXPECT_FALSE(ConnectivityApiInitialized());
}

TEST_F(Frame, FailedFirstInitialisationIsRetriedOnTheNextCall) {
  sim::SetConnectivityServiceRunning(false);
  EXPECT_EQ(RuvInitialize(10, 0), ErrorInitFailed);
  // A failure counted as 1 would make the next initialisation skip the connectivity API, so the
  // count has to stay at 0.
  EXPECT_EQ(RuvUnInitialize(0), ErrorNotInitialized) << "a failed initialisation was counted";

  sim::SetConnectivityServiceRunning(true);
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  EXPECT_TRUE(ConnectivityApiInitialized());
  EXPECT_EQ(RuvUnInitialize(0), ResultOk);
  EXPECT_EQ(RuvUnInitialize(0), ErrorNotInitialized) << "counted more than once";
}

TEST_F(Frame, VersionIsTenWhetherOrNotInitialised) {
  EXPECT_EQ(RuvGetAPIVersion(), 10u);
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  EXPECT_EQ(RuvGetAPIVersion(), 10u);
  ASSERT_EQ(RuvUnInitialize(0), ResultOk);
}

// Callers are meant to serialise the pair; several threads that do not must
// still leave the count and the connectivity API balanced.
TEST_F(Frame, ConcurrentCallersKeepTheCountAndTheConnectivityApiBalanced) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      // Each thread releases only what it took, so no release may find the count at 0. The 8
      // threads make 2400 pairs, with the count moving between 0 and 8.
      for (int i = 0; i < 300; ++i) {
        EXPECT_EQ(RuvInitialize(10, 0), ResultOk);
        EXPECT_EQ(RuvUnInitialize(0), ResultOk);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(RuvUnInitialize(0), ErrorNotInitialized);
  EXPECT_FALSE(ConnectivityApiInitialized());
}

const std::u16string kKey = u"SOFTWARE\\Tallisk\\API\\";

std::u16string LibraryPath() {
  WCHAR path[4096] = {};
  // The address of an exported function selects the module that holds it, so the path is the
  // shared library's and not the test program's.
  const HMODULE library = platform::ModuleOfAddress(reinterpret_cast<const void*>(&RuvInitialize));
  const DWORD length = GetModuleFileNameW(library, path, 4096);
  return std::u16string(path, length);
}

// The value's text and its stored byte count; nullopt when it is missing.
std::optional<std::pair<std::u16string, DWORD>> ReadValue(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  WCHAR text[4096] = {};
  // Goes in as the buffer's capacity in bytes and comes out as the stored byte count. The buffer
  // starts zeroed, so a shorter value stored without its terminator still ends.
  DWORD size = sizeof(text);
  DWORD type = 0;
  const LSTATUS read = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
  return std::make_pair(std::u16string(text), size);
}

bool KeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

TEST_F(Frame, RegistrationWritesAndDeletesBothValuesWithTheLibrarysPath) {
  const std::u16string path = LibraryPath();
  ASSERT_NE(path.find(u"libRuvAPI64.so"), std::u16string::npos);
  EXPECT_EQ(DllRegisterServer(), 0u);
  for (const char16_t* name : {u"CAAPI", u"DEAPI"}) {
    const auto value = ReadValue(name);
    ASSERT_TRUE(value.has_value()) << platform::ToUtf8(name);
    EXPECT_EQ(value->first, path);
    // A path of 30 characters, for example, is stored as 31 units of two bytes, 62 in all.
    EXPECT_EQ(value->second, (path.size() + 1) * sizeof(WCHAR)) << "the terminating zero is stored";
  }
  EXPECT_EQ(DllUnregisterServer(), 0u);
  EXPECT_FALSE(ReadValue(u"CAAPI").has_value());
  EXPECT_FALSE(ReadValue(u"DEAPI").has_value());
  EXPECT_TRUE(KeyExists()) << "the key itself stays";
}

TEST_F(Frame, UnregistrationWithoutValuesOrKeyAnswersZero) {
  EXPECT_EQ(DllUnregisterServer(), 0u);
  EXPECT_FALSE(KeyExists());
  ASSERT_EQ(DllRegisterServer(), 0u);
  ASSERT_EQ(DllUnregisterServer(), 0u);
  // The key exists by now but its values are gone, whereas the first call of this test found no
  // key at all.
  EXPECT_EQ(DllUnregisterServer(), 0u);
}

TEST_F(Frame, RegistrationWithoutWriteAccessAnswersZeroAndWritesNothing) {
  ASSERT_EQ(::chmod(Root().c_str(), 0555), 0);
  // Run in a child so that the dropped capabilities do not carry over to later tests. They have to
  // go because a privileged process ignores the folder's mode bits. The results 1, 2 and 3 tell
  // which step failed.
  const int result = platform_test::RunInChild([] {
    platform_test::DropFileCapabilities();
    if (DllRegisterServer() != 0) return 1;
    if (DllUnregisterServer() != 0) return 2;
    return KeyExists() ? 3 : 0;
  });
  ::chmod(Root().c_str(), 0755);
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(KeyExists());
}

}  // namespace
