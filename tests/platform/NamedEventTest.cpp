/*
 * Checks events that are shared by name, first between a parent and a child process, then within
 * one process. Child actions are registered under a text name; a test starts one through
 * ChildProcess, passes event names in environment settings and reads the exit code from Finish.
 * Children that open an event expect it to exist, so the parent creates it before starting them.
 * The later tests cover lifetime, reopening, mixed waits, unusual names and separation by root
 * folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ChildProcess.h"
#include "SyncTestSupport.h"
#include "platform/LastError.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace {

using synctest::Handle;
using synctest::kPatienceMs;

constexpr const char* kEventSetting = "RUV_TEST_EVENT";
constexpr const char* kSecondEventSetting = "RUV_TEST_SECOND_EVENT";

// A name no other test process uses.
std::u16string UniqueName(const char* purpose) {
  // The process id separates processes and the counter separates calls within one: process 1234
  // asking first for "go" gets Global\ruv-test-go-1234-0.
  static std::atomic<int> counter{0};
  return platform::Utf8ToUtf16("Global\\ruv-test-" + std::string(purpose) + "-" + std::to_string(getpid()) + "-" +
                               std::to_string(counter++));
}

// An unset variable gives an empty name, since a null pointer must not reach the conversion.
std::u16string NameFromSetting(const char* setting) {
  const char* value = std::getenv(setting);
  return platform::Utf8ToUtf16(value == nullptr ? "" : value);
}

// Callers read GetLastError afterwards to tell a new event from one that was already there, so
// nothing that changes the last error may be added after the create call.
Handle CreateNamed(const std::u16string& name, bool manualReset, bool initialState = false) {
  return Handle(CreateEventW(nullptr, manualReset, initialState, name.c_str()));
}

// Child actions: each answers 0 when it did what it was asked.
const synctest::ChildAction setEvent("set-event", [] {
  // Opens and does not create, so the action fails when the parent's event cannot be found from
  // this process.
  Handle event(OpenEventW(EVENT_ALL_ACCESS, FALSE, NameFromSetting(kEventSetting).c_str()));
  return event != nullptr && SetEvent(event.get()) ? 0 : 1;
});

const synctest::ChildAction awaitEvent("await-event", [] {
  Handle go(OpenEventW(EVENT_ALL_ACCESS, FALSE, NameFromSetting(kEventSetting).c_str()));
  Handle ready(OpenEventW(EVENT_ALL_ACCESS, FALSE, NameFromSetting(kSecondEventSetting).c_str()));
  // Exit code 2 means that an event could not be opened, 1 that the wait ended in another way than
  // expected.
  if (go == nullptr || ready == nullptr) return 2;
  // Stays unset at index 0, so the wait spans both kinds of event and only the named one, at index
  // 1, can end it.
  Handle unnamed = synctest::NewEvent(true);
  HANDLE waits[] = {unnamed.get(), go.get()};
  // Reported only after both events are open. The parent may set `go` before the wait below
  // begins; nothing is lost, because `go` was created with manual reset and stays set.
  SetEvent(ready.get());
  return WaitForMultipleObjects(2, waits, FALSE, kPatienceMs) == WAIT_OBJECT_0 + 1 ? 0 : 1;
});

// Creates and sets the event, then ends without closing its handle.
const synctest::ChildAction setAndVanish("set-and-vanish", [] {
  // A plain HANDLE on purpose: the Handle owner would close it at the end of the action, and the
  // event must be left to the end of the process.
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, NameFromSetting(kEventSetting).c_str());
  return event != nullptr ? 0 : 1;
});

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

TEST(NamedEvent, SetInAChildProcessWakesTheParent) {
  const std::u16string name = UniqueName("child-sets");
  Handle event = CreateNamed(name, true);
  ASSERT_NE(event, nullptr);
  Handle unnamed = synctest::NewEvent(true);
  synctest::ChildProcess child("set-event", {{kEventSetting, Utf8(name)}});
  ASSERT_TRUE(child.Started());
  // The unnamed event is not set by anyone, so index 1 shows that the child's SetEvent crossed the
  // process border.
  HANDLE waits[] = {unnamed.get(), event.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, kPatienceMs), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(child.Finish(), 0);
}

TEST(NamedEvent, SetInTheParentWakesAWaitingChild) {
  const std::u16string goName = UniqueName("go");
  const std::u16string readyName = UniqueName("ready");
  Handle go = CreateNamed(goName, true);
  Handle ready = CreateNamed(readyName, true);
  ASSERT_NE(go, nullptr);
  ASSERT_NE(ready, nullptr);
  synctest::ChildProcess child("await-event", {{kEventSetting, Utf8(goName)}, {kSecondEventSetting, Utf8(readyName)}});
  ASSERT_TRUE(child.Started());
  // Waits until the child has opened both events, which replaces any guess at its starting time.
  ASSERT_EQ(WaitForSingleObject(ready.get(), kPatienceMs), WAIT_OBJECT_0);
  EXPECT_TRUE(SetEvent(go.get()));
  EXPECT_EQ(child.Finish(), 0);
}

TEST(NamedEvent, EventEndsWithItsLastHolderEvenOneThatDied) {
  const std::u16string name = UniqueName("vanish");
  synctest::ChildProcess child("set-and-vanish", {{kEventSetting, Utf8(name)}});
  ASSERT_TRUE(child.Started());
  // The child was the only holder, so its end must come before the open below can be expected to
  // fail.
  ASSERT_EQ(child.Finish(), 0);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  Handle fresh = CreateNamed(name, true);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // created anew, not opened
  // The child's event was created set; a new one that is unset shows that no state was left
  // behind.
  EXPECT_EQ(WaitForSingleObject(fresh.get(), 0), WAIT_TIMEOUT);
}

TEST(NamedEvent, SecondCreateOpensTheFirstAsItWasMade) {
  const std::u16string name = UniqueName("twice");
  Handle first = CreateNamed(name, true);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  Handle second = CreateNamed(name, false, true);  // reset mode and state of the first hold
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_TIMEOUT);
  // Both handles stand for one event: a set through the first is seen through the second, and the
  // reset through the second is seen through the first.
  SetEvent(first.get());
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(second.get(), 0), WAIT_OBJECT_0);  // manual reset, as the first said
  ResetEvent(second.get());
  EXPECT_EQ(WaitForSingleObject(first.get(), 0), WAIT_TIMEOUT);
}

TEST(NamedEvent, OpenFindsOnlyEventsSomeoneHolds) {
  const std::u16string name = UniqueName("open");
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  Handle created = CreateNamed(name, true);
  Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()));
  ASSERT_NE(opened, nullptr);
  SetEvent(opened.get());
  EXPECT_EQ(WaitForSingleObject(created.get(), 0), WAIT_OBJECT_0);
  // The event must last while either handle is open, so both are closed before the name is looked
  // up again.
  created.reset();
  opened.reset();
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, nullptr), nullptr);
}

TEST(NamedEvent, MixedWaitKeepsListOrderAndConsumesOnlyTheWinner) {
  Handle unnamed = synctest::NewEvent(true, true);
  // Resets itself when a wait takes it, unlike `unnamed`, so a later wait can tell whether it was
  // consumed.
  Handle named = CreateNamed(UniqueName("mixed"), false, true);
  HANDLE waits[] = {unnamed.get(), named.get()};
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 0), WAIT_OBJECT_0);
  ResetEvent(unnamed.get());
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 0), WAIT_OBJECT_0 + 1);  // still set: it had lost
  // The wait before had taken the named event, and the unnamed one was reset, so nothing is left.
  EXPECT_EQ(WaitForMultipleObjects(2, waits, FALSE, 0), WAIT_TIMEOUT);
  HANDLE reversed[] = {named.get(), unnamed.get()};
  SetEvent(named.get());
  SetEvent(unnamed.get());
  // Both are set again, but the named event now stands first and wins: the list order decides, not
  // the kind of event.
  EXPECT_EQ(WaitForMultipleObjects(2, reversed, FALSE, 0), WAIT_OBJECT_0);
}

TEST(NamedEvent, SetOnAnotherThreadWakesAWaitInThisProcess) {
  Handle named = CreateNamed(UniqueName("thread"), false);
  Handle waiter = synctest::StartThread([&] { return WaitForSingleObject(named.get(), kPatienceMs); });
  // May run before or after the thread starts to wait. The event stays set until a wait takes it,
  // so both orders end alike.
  SetEvent(named.get());
  ASSERT_EQ(WaitForSingleObject(waiter.get(), kPatienceMs), WAIT_OBJECT_0);
  // Starts at a value other than WAIT_OBJECT_0, so an exit code that was not fetched fails the
  // check.
  DWORD result = 1;
  GetExitCodeThread(waiter.get(), &result);
  EXPECT_EQ(result, WAIT_OBJECT_0);
}

// Names are only names: separators and ".." never reach a path.
TEST(NamedEvent, NamesThatLookLikePathsAreDistinctEvents) {
  const std::u16string base = UniqueName("path");
  const std::u16string tricky = base + u"/../../tmp\\x";
  Handle trickyEvent = CreateNamed(tricky, true, true);
  ASSERT_NE(trickyEvent, nullptr);
  // The shorter name begins the longer one, yet must find nothing: the whole name counts.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, base.c_str()), nullptr);
  Handle again(OpenEventW(EVENT_ALL_ACCESS, FALSE, tricky.c_str()));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(WaitForSingleObject(again.get(), 0), WAIT_OBJECT_0);
}

TEST(NamedEvent, RefusesNamesLongerThanThePlatformAllows) {
  std::u16string longest = UniqueName("long");
  // Pads to exactly 260 characters while keeping the unique beginning; one more, 261, is refused.
  longest.resize(260, u'n');
  Handle fits = CreateNamed(longest, true);
  EXPECT_NE(fits, nullptr);
  EXPECT_EQ(CreateNamed(longest + u"n", true), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST(NamedEvent, RootFolderScopesTheEvents) {
  const std::string rootA = ::testing::TempDir() + "ruv-named-root-a-" + std::to_string(getpid());
  const std::string rootB = ::testing::TempDir() + "ruv-named-root-b-" + std::to_string(getpid());
  // Both roots go with the test; they outlive the handles declared after them.
  const struct RemovedAtEnd {
    ~RemovedAtEnd() {
      // The overload with an error code does not throw on a file system error, which matters in a
      // destructor.
      std::error_code ignored;
      for (const std::string* root : roots) std::filesystem::remove_all(*root, ignored);
    }
    const std::string* roots[2];
  } removed{{&rootA, &rootB}};
  const std::u16string name = UniqueName("scope");
  ::setenv("RUVAPI_ROOT", rootA.c_str(), 1);
  Handle created = CreateNamed(name, true);
  ASSERT_TRUE(created.get() != nullptr);

  ::setenv("RUVAPI_ROOT", rootB.c_str(), 1);
  // `created` is still open here, so only the changed root can explain the miss. The root is thus
  // looked up at the time of the call, not once per process.
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr) << "another root saw the event";

  ::setenv("RUVAPI_ROOT", rootA.c_str(), 1);
  Handle opened(OpenEventW(EVENT_ALL_ACCESS, FALSE, name.c_str()));
  EXPECT_TRUE(opened.get() != nullptr);
  ::unsetenv("RUVAPI_ROOT");
}

}  // namespace
