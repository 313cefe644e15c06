// The PIM family's frame through its exports: calls before the library is
// initialised, the order and the values of the argument checks, the choice of
// handler, handles that are stale or of the backup family, and the callback
// and listener sets.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/PimPhone.h"

namespace e2e {
namespace {

// Checks the outer layer that the PIM calls pass before a content handler does its work: which
// error wins when several things are wrong, and what becomes of the caller's variables.
// EveryEntryPoint builds a table of named calls, and tests run it against a handle that was never
// opened, one that outlived its initialisation or one that was closed. Tables of cases feed the
// open and target path checks. One fixture leaves the initialising to the test, while tests on the
// other start with the library ready.
void IgnoreEvent(uint32_t, uint32_t, uint8_t*) {}

// One row of the table. The name labels a failure and is also what
// StaleHandleIsRefusedAfterThePointerChecks uses to pass over some rows.
struct NamedCall {
  const char* name;
  std::function<uint32_t()> call;
};

// Every entry point with arguments that would pass every other check.
std::vector<NamedCall> EveryEntryPoint(void* handle, CPIMNotify& listener) {
  // The arguments are static because the calls run after this function has returned, and locals
  // would be gone by then. The tables built by different tests therefore share them.
  static uint16_t shortCount;
  static uint32_t count;
  static TARGET_PATH* paths;
  static PIM_UID* list;
  static PIM_UID uid;
  static PIM_CALENDAR_DATA record;
  static uint32_t media;
  static void* opened;
  // Reset whenever a table is built, since earlier calls may have changed them; an open, for one,
  // writes the medium it chose back into media.
  record = EmptyPimRecord();
  media = 1;
  return {
      {"RuvOpenPIM", [] { return RuvOpenPIM(u"QEL-PIM1", &media, ContentCalendar, &opened); }},
      {"RuvClosePIM", [handle] { return RuvClosePIM(handle); }},
      {"RuvGetTargetPaths", [handle] { return RuvGetTargetPaths(handle, &shortCount, &paths); }},
      {"RuvSetTargetPath", [handle] { return RuvSetTargetPath(handle, TARGET_PATH{1, 8, const_cast<BSTR>(u"Calendar")}); }},
      {"RuvGetUIDList", [handle] { return RuvGetUIDList(handle, &count, &list); }},
      {"RuvReadItem", [handle] { return RuvReadItem(handle, &uid, ItemDataNative, &record); }},
      {"RuvWriteItem", [handle] { return RuvWriteItem(handle, &uid, ItemDataNative, &record); }},
      {"RuvDeleteItem", [handle] { return RuvDeleteItem(handle, &uid); }},
      {"RuvFreeItemData", [handle] { return RuvFreeItemData(handle, ItemDataNative, &record); }},
      {"RuvRegisterPIMNotifyCallback", [handle] { return RuvRegisterPIMNotifyCallback(handle, 0, &IgnoreEvent); }},
      {"StartListeningPIM", [handle, &listener] { return listener.StartListeningPIM(handle); }},
      {"StopListeningPIM", [handle, &listener] { return listener.StopListeningPIM(handle); }},
  };
}

// Built on World directly, so RuvInitialize has not been called when a test body begins.
class PimBeforeInitialize : public World {};

TEST_F(PimBeforeInitialize, EveryEntryPointAnswersNotInitialized) {
  // The phone exists, so the open in the table can't be failing for want of a device.
  sim::DeviceBuilder("QEL-PIM1", 0x1000001).Build();
  CPIMNotify listener;
  // The listener's address stands in as a handle that no open ever returned. Getting
  // ErrorNotInitialized for it shows that the initialisation is checked before the handle; the
  // other order would give ErrorBadHandle.
  for (const NamedCall& entry : EveryEntryPoint(&listener, listener)) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.call(), ErrorNotInitialized);
  }
}

// A handle that outlived the last RuvUnInitialize is refused like every other
// call until the library is initialised again, and then works.
TEST_F(PimBeforeInitialize, HandleOfAnEndedInitialisationWaitsForTheNext) {
  sim::DeviceBuilder("QEL-PIM1", 0x1000001).Build();
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  uint32_t media = 1;
  void* handle = nullptr;
  ASSERT_EQ(RuvOpenPIM(u"QEL-PIM1", &media, ContentCalendar, &handle), ResultOk);
  // The library is ended while the handle is still open, and this succeeds.
  ASSERT_EQ(RuvUnInitialize(0), ResultOk);
  CPIMNotify listener;
  // The table includes RuvClosePIM. Its refusal must leave the handle alone, because the same
  // handle is used again once the library is back.
  for (const NamedCall& entry : EveryEntryPoint(handle, listener)) {
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.call(), ErrorNotInitialized);
  }
  ASSERT_EQ(RuvInitialize(10, 0), ResultOk);
  uint32_t count = 0;
  PIM_UID* list = nullptr;
  EXPECT_EQ(RuvGetUIDList(handle, &count, &list), ResultOk);
  // Closing succeeds now, so neither the end of the library nor the refused close had taken the
  // handle out of use.
  EXPECT_EQ(RuvClosePIM(handle), ResultOk);
  EXPECT_EQ(RuvUnInitialize(0), ResultOk);
}

class PimFrame : public PimPhone {};

struct OpenCase {
  const char* what;
  // Each flag passes a null pointer in place of that argument, whatever the other columns hold.
  bool nullMedia, nullHandle, nullSerial;
  const char16_t* serial;
  uint32_t contentType;
  uint32_t expected;
  bool handleCleared;  // whether the caller's variable was set to null
};
// The rows follow the order of the checks. The first three also have content type 0, so
// ErrorBadPointer shows that pointers are looked at before values. Failures up to the content
// type's range leave the caller's handle as it was; once serial and range have passed, a failure
// sets it to null.
const OpenCase kOpenCases[] = {
    {"null media comes first", true, false, false, u"", 0, ErrorBadPointer, false},
    {"then a null handle variable", false, true, false, u"", 0, ErrorBadPointer, false},
    {"then a null serial", false, false, true, nullptr, 0, ErrorBadPointer, false},
    {"an empty serial", false, false, false, u"", ContentCalendar, ErrorBadArgument, false},
    {"content type 0", false, false, false, u"QEL-PIM1", 0, ErrorBadArgument, false},
    {"content type 8", false, false, false, u"QEL-PIM1", 8, ErrorBadArgument, false},
    {"notes are no PIM content", false, false, false, u"QEL-PIM1", 3, ErrorNotSupported, true},
    {"nor are bookmarks", false, false, false, u"QEL-PIM1", 6, ErrorNotSupported, true},
    {"nor is content type 7", false, false, false, u"QEL-PIM1", 7, ErrorNotSupported, true},
    {"a phone that is not there", false, false, false, u"NO-SUCH", ContentCalendar, ErrorNoConnection, true},
};

TEST_F(PimFrame, OpenChecksInOrderAndChoosesTheHandler) {
  // A value that is neither null nor a real handle, so that a cleared variable can be told from an
  // untouched one. It is compared but never dereferenced.
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.what);
    uint32_t media = 1;
    void* handle = sentinel;
    const uint32_t result = RuvOpenPIM(c.nullSerial ? nullptr : c.serial, c.nullMedia ? nullptr : &media,
                                       c.contentType, c.nullHandle ? nullptr : &handle);
    EXPECT_EQ(result, c.expected) << std::hex << result;
    EXPECT_EQ(handle, c.handleCleared ? nullptr : sentinel);
  }
}

// The smartphones' PIM server handler serves contacts, calendar and text
// messages only: their multimedia messages are refused like any content
// without a handler.
TEST_F(PimFrame, ContentsWithoutAHandlerAreRefused) {
  sim::DeviceBuilder("VOR-PIM1", 0x2000010).Build();
  // A feature phone that keeps its messages in its message store has no multimedia files.
  sim::DeviceBuilder("QEL-NOMF", 0x1000001).Capability("Zintra_MSGServer", "0").Build();
  // The content is the same in both rows and the phone differs, so a refusal can depend on the
  // phone as well as on the content type.
  for (const auto& [serial, contentType] : {std::pair{u"VOR-PIM1", ContentMms}, std::pair{u"QEL-NOMF", ContentMms}}) {
    SCOPED_TRACE(contentType);
    uint32_t media = 1;
    // Starts out non-null, so the null below proves that the open cleared it before refusing the
    // content.
    void* handle = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(RuvOpenPIM(serial, &media, contentType, &handle), ErrorNotSupported);
    EXPECT_EQ(handle, nullptr);
  }
}

TEST_F(PimFrame, ValueChecksOfTheCalls) {
  // The handle is a live one, so the refusals below come from the other arguments.
  void* handle = OpenCalendar();
  ASSERT_NE(handle, nullptr);
  PIM_UID uid{};
  PIM_CALENDAR_DATA record = EmptyPimRecord();
  // Writes take the native format alone, although ItemDataVersit is accepted when a contact is
  // read.
  EXPECT_EQ(RuvWriteItem(handle, &uid, ItemDataVersit, &record), ErrorBadArgument);
  EXPECT_EQ(RuvWriteItem(handle, nullptr, ItemDataNative, &record), ErrorBadPointer);
  EXPECT_EQ(RuvReadItem(handle, &uid, 3, &record), ErrorBadArgument);
  EXPECT_EQ(RuvReadItem(handle, &uid, ItemDataNative, nullptr), ErrorBadPointer);
  EXPECT_EQ(RuvFreeItemData(handle, 0, &record), ErrorBadArgument);
  // Mode 0 registers a callback and mode 1 removes it; 2 is outside that range.
  EXPECT_EQ(RuvRegisterPIMNotifyCallback(handle, 2, &IgnoreEvent), ErrorBadArgument);
  EXPECT_EQ(RuvRegisterPIMNotifyCallback(handle, 0, nullptr), ErrorBadPointer);
}

struct TargetPathCase {
  const char* what;
  uint32_t id;
  uint32_t length;
  const char16_t* name;
  uint32_t expected;
};
// A name of three characters in a buffer of exactly that size: a copy of
// `length` characters would read past it.
const char16_t kShortName[4] = u"Cal";
// The first two rows pair a bad number with a null name and get ErrorBadArgument, so id and length
// are checked before the pointer. An empty name is refused even with length 8, which means the
// text itself is looked at. The last rows show that the length need not match the name: 4000 with
// three characters and 2 with eight both pass.
const TargetPathCase kTargetPathCases[] = {
    {"id 0 comes before the name", 0, 8, nullptr, ErrorBadArgument},
    {"length 0 too", 1, 0, nullptr, ErrorBadArgument},
    {"a null name", 1, 8, nullptr, ErrorBadPointer},
    {"an empty name", 1, 8, u"", ErrorBadArgument},
    {"the calendar's own", 1, 8, u"Calendar", ResultOk},
    {"a length beyond the name", 1, 4000, kShortName, ResultOk},
    {"a length within the name", 1, 2, u"Calendar", ResultOk},
};

TEST_F(PimFrame, SetTargetPathChecksItsRecord) {
  void* handle = OpenCalendar();
  ASSERT_NE(handle, nullptr);
  for (const TargetPathCase& c : kTargetPathCases) {
    SCOPED_TRACE(c.what);
    // The names are plain literals cast to BSTR, without the length prefix a real one carries, so
    // the terminator is what marks their end.
    EXPECT_EQ(RuvSetTargetPath(handle, TARGET_PATH{c.id, c.length, const_cast<BSTR>(c.name)}), c.expected);
  }
}

TEST_F(PimFrame, StaleHandleIsRefusedAfterThePointerChecks) {
  void* handle = OpenCalendar();
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(RuvClosePIM(handle), ResultOk);
  Forget(handle);
  // Both variables start with other values, so that 0 and null afterwards show the outputs are
  // cleared even when the handle is refused.
  uint32_t count = 7;
  PIM_UID* list = reinterpret_cast<PIM_UID*>(0x1);
  EXPECT_EQ(RuvGetUIDList(handle, &count, &list), ErrorBadHandle);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(list, nullptr);
  // A null pointer wins over the stale handle, so the pointers are checked first.
  EXPECT_EQ(RuvGetUIDList(handle, nullptr, &list), ErrorBadPointer);
  EXPECT_EQ(RuvClosePIM(handle), ErrorBadHandle);
  CPIMNotify listener;
  // The listener calls answer ResultOk for a closed handle, so a caller can't use their result to
  // tell whether a handle is still good.
  EXPECT_EQ(listener.StartListeningPIM(handle), ResultOk);
  EXPECT_EQ(listener.StopListeningPIM(handle), ResultOk);
  for (const NamedCall& entry : EveryEntryPoint(handle, listener)) {
    // Passed over because RuvOpenPIM takes no handle and the two listening calls succeed on a
    // stale one, as seen above.
    if (std::string(entry.name) == "RuvOpenPIM" || std::string(entry.name).find("Listening") != std::string::npos) {
      continue;
    }
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.call(), ErrorBadHandle);
  }
}

// The backup family's handles share the set; the PIM exports never take one.
TEST_F(PimFrame, BackupHandleIsNoPimHandle) {
  // The backup family has an initialisation of its own, which has to come before RuvOpenDE.
  ASSERT_GT(DEAPI_Initialize(1), 0u);
  uint32_t media = 1;
  void* backup = nullptr;
  ASSERT_EQ(RuvOpenDE(kSerial, &media, nullptr, &backup), ResultOk);
  uint32_t count = 0;
  PIM_UID* list = nullptr;
  EXPECT_EQ(RuvGetUIDList(backup, &count, &list), ErrorBadHandle);
  EXPECT_EQ(RuvRegisterPIMNotifyCallback(backup, 0, &IgnoreEvent), ErrorBadHandle);
  CPIMNotify listener;
  // As with a closed handle, the listener call gives no error for a handle of the wrong family.
  EXPECT_EQ(listener.StartListeningPIM(backup), ResultOk);
  // The refusal must leave the backup handle open, since RuvCloseDE on the next line still has to
  // succeed with it.
  EXPECT_EQ(RuvClosePIM(backup), ErrorBadHandle);
  EXPECT_EQ(RuvCloseDE(backup), ResultOk);
  DEAPI_Terminate();
}

TEST_F(PimFrame, OpensOnEachMediumAndByAutomaticChoice) {
  sim::DeviceBuilder builder("QEL-PIM1", 0x1000001);
  // Medium 0x10 is added last, so the automatic choice below can't be explained by taking the
  // first connection in the list.
  for (uint32_t medium : {8u, 4u, 2u, 0x10u}) builder.Connection({0, medium, "", "", 0});
  device_ = builder.Build();
  for (uint32_t asked : {1u, 0x10u, 2u, 4u, 8u}) {
    SCOPED_TRACE(asked);
    uint32_t media = asked;
    void* handle = nullptr;
    ASSERT_EQ(RuvOpenPIM(kSerial, &media, ContentCalendar, &handle), ResultOk);
    // The variable carries the request in and the result out: 1 comes back as 0x10, while a medium
    // asked for by its number comes back unchanged.
    EXPECT_EQ(media, asked == 1 ? 0x10u : asked);
    uint16_t count = 0;
    TARGET_PATH* paths = nullptr;
    ASSERT_EQ(RuvGetTargetPaths(handle, &count, &paths), ResultOk);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(paths[0].id, PimFolderCalendar);
    EXPECT_EQ(paths[0].length, 8u);
    EXPECT_EQ(platform::ToUtf8(paths[0].name), "Calendar");
    // The caller owns both the names and the array. The name goes first because its pointer is
    // stored in the array.
    SysFreeString(paths[0].name);
    CoTaskMemFree(paths);
    EXPECT_EQ(RuvClosePIM(handle), ResultOk);
  }
}

TEST_F(PimFrame, CallbacksAndListenersAreHeldOnce) {
  void* handle = OpenCalendar();
  ASSERT_NE(handle, nullptr);
  CPIMNotify listener;
  // The second round repeats what is already held, and both calls still answer ResultOk.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(RuvRegisterPIMNotifyCallback(handle, 0, &IgnoreEvent), ResultOk);
    EXPECT_EQ(listener.StartListeningPIM(handle), ResultOk);
  }
  // Mode 1 takes the callback away again, using the same function pointer it was registered with.
  EXPECT_EQ(RuvRegisterPIMNotifyCallback(handle, 1, &IgnoreEvent), ResultOk);
  EXPECT_EQ(listener.StopListeningPIM(handle), ResultOk);
  // Leaving what is not held succeeds as well.
  EXPECT_EQ(RuvRegisterPIMNotifyCallback(handle, 1, &IgnoreEvent), ResultOk);
  EXPECT_EQ(listener.StopListeningPIM(handle), ResultOk);
}

}  // namespace
}  // namespace e2e
