// The backup family's exports on simulated phones: the use counter, opening
// a handle, the option and pointer checks, the start notification's count of
// sections, and old-format files. A step whose handler family is not in the
// library's table answers 0x80100023 after the start notification; the
// task-protocol phone's family backs up the whole phone.
#include <gtest/gtest.h>

#include <fstream>

#include "e2e/BackupWorld.h"

namespace {

using e2e::BackupWorld;

// Calls the exported functions as a client would and compares their result codes, mostly from
// tables of cases. Some tables store the arguments and make the call in the loop; others make the
// calls while the table is being initialised and the loop only compares. Handles from Open or
// OpenWithCallback are closed in TearDown, whereas tests that examine opening call RuvOpenDE
// themselves. Notifications can arrive after the call that caused them has returned, so tests wait
// on a log before reading what was delivered.
class BackupExports : public BackupWorld {};

TEST_F(BackupExports, InitializeCountsVersionsOneToTwenty) {
  // Shows that the counter starts at zero, which the running counts in the table depend on.
  EXPECT_EQ(DEAPI_Terminate(), 0u);
  struct Case {
    // The order of the rows matters, since a successful call answers the new count: version 1
    // gives 1, then version 20 gives 2. The refused versions 0, 21 and 0xFFFFFFFF must leave the
    // count alone.
    uint32_t version;
    uint32_t answer;
  } cases[] = {{0, 0x80100005}, {21, 0x80100005}, {1, 1}, {20, 2}, {0xFFFFFFFF, 0x80100005}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(DEAPI_Initialize(c.version), c.answer);
  }
  EXPECT_EQ(DEGetAPIVersion(), 20u);
  // Two successful calls are undone here: 2 falls to 1, then to 0. The answer 1 also shows that
  // the refused 0xFFFFFFFF was not counted, and the third call shows that the counter stays at 0
  // instead of wrapping.
  EXPECT_EQ(DEAPI_Terminate(), 1u);
  EXPECT_EQ(DEAPI_Terminate(), 0u);
  EXPECT_EQ(DEAPI_Terminate(), 0u);
}

TEST_F(BackupExports, OpenChecksItsPointersAndLeavesTheHandleAloneOnFailure) {
  AddPhone("SN-1", 0x2000010);
  // A value that is neither null nor a real handle, so that a failing open which writes null is
  // caught too.
  void* const sentinel = reinterpret_cast<void*>(0x1234);
  uint32_t media = 1;
  void* handle = sentinel;
  struct Case {
    const char* what;
    const char16_t* serial;
    uint32_t* media;
    void** handle;
    uint32_t result;
  } cases[] = {
      {"no serial", nullptr, &media, &handle, ErrorBadPointer},
      {"no media", u"SN-1", nullptr, &handle, ErrorBadPointer},
      {"no handle", u"SN-1", &media, nullptr, ErrorBadPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RuvOpenDE(c.serial, c.media, nullptr, c.handle), c.result);
    EXPECT_EQ(handle, sentinel);
  }
  // An unknown phone fails in the identity read; nothing stays behind,
  // not even the connectivity API's initialisation.
  EXPECT_NE(RuvOpenDE(u"NO-SUCH", &media, nullptr, &handle), ResultOk);
  // Failure late in the open must leave the output as untouched as the pointer checks do.
  EXPECT_EQ(handle, sentinel);
  EXPECT_FALSE(e2e::ConnectivityApiInitialized());
}

// The media argument goes both ways: the caller asks with it and reads the chosen medium from it.
// With USB (4) and Bluetooth (0x10) both present, asking 1 leaves the choice to the library, which
// picks 0x10. Asking for 2 or 8 finds no connection, and 3 is not accepted as a medium; in these
// failures the value stays as asked.
TEST_F(BackupExports, OpenSelectsEachMedium) {
  sim::DeviceConnection usb{0, 4, "USB", "SN-M", 0};
  sim::DeviceConnection bluetooth{0, 0x10, "BT", "SN-M", 0};
  sim::DeviceBuilder("SN-M", 0x1000001).Connection(usb).Connection(bluetooth).Build();
  struct Case {
    uint32_t asked;
    uint32_t result;
    uint32_t chosen;
  } cases[] = {{1, 0, 0x10}, {4, 0, 4}, {0x10, 0, 0x10}, {2, ErrorNoConnection, 2}, {8, ErrorNoConnection, 8},
               {3, ErrorBadArgument, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    uint32_t media = c.asked;
    void* handle = nullptr;
    // Called directly because the fixture's Open expects success and would keep the handle for
    // TearDown, while this test also covers failures and closes the handle itself.
    EXPECT_EQ(RuvOpenDE(u"SN-M", &media, nullptr, &handle), c.result);
    EXPECT_EQ(media, c.chosen);
    if (c.result == ResultOk) {
      ASSERT_NE(handle, nullptr);
      EXPECT_EQ(RuvCloseDE(handle), ResultOk);
      // The first close ends the handle's validity; a second one is answered with an error.
      EXPECT_EQ(RuvCloseDE(handle), ErrorBadHandle);
    } else {
      EXPECT_EQ(handle, nullptr);
    }
    // Holds on both paths: after the close when the open succeeded, and straight after an open
    // that failed.
    EXPECT_FALSE(e2e::ConnectivityApiInitialized());
  }
}

TEST_F(BackupExports, HandleAndPointerChecksComeInTheirOrder) {
  // Its address is a non-null pointer that no open ever returned, so it passes a null test and
  // fails only the handle check.
  int notAHandle = 0;
  DE_ITEMS items{};
  DE_DEVICE_INFO device{};
  // A correct size keeps the record from being the reason for a refusal, leaving the handle as the
  // only fault.
  device.cbSize = sizeof(device);
  const std::u16string path = File();
  // The calls run while this table is initialised. Rows that pair the false handle with a null
  // pointer expect ErrorBadPointer, which proves the pointer is checked before the handle. Closing
  // null is the exception to note: it answers ErrorBadHandle.
  struct Case {
    const char* what;
    uint32_t result;
    uint32_t expected;
  } cases[] = {
      {"backup without a path", DEBackup(&notAHandle, 1, &items, nullptr), ErrorBadPointer},
      {"backup on no handle", DEBackup(&notAHandle, 1, &items, path.c_str()), ErrorBadHandle},
      {"restore without a path", DERestore(&notAHandle, 2, &items, nullptr), ErrorBadPointer},
      {"restore on no handle", DERestore(&notAHandle, 2, &items, path.c_str()), ErrorBadHandle},
      {"device info without a record", DEGetDeviceInfo(&notAHandle, nullptr), ErrorBadPointer},
      {"device info on no handle", DEGetDeviceInfo(&notAHandle, &device), ErrorBadHandle},
      {"cancel on no handle", DECancel(&notAHandle), ErrorBadHandle},
      {"close of no handle", RuvCloseDE(&notAHandle), ErrorBadHandle},
      {"close of null", RuvCloseDE(nullptr), ErrorBadHandle},
      {"callback without a function", DERegisterNotifyCallback(&notAHandle, 16, nullptr), ErrorBadPointer},
      {"callback on no handle", DERegisterNotifyCallback(&notAHandle, 16, &e2e::LogCallback), ErrorBadHandle},
      {"listener without an object", DERegisterNotifyIF(&notAHandle, 16, nullptr), ErrorBadPointer},
      {"free without a device record", DEFreeDeviceInfoStructure(nullptr), ErrorBadPointer},
      {"free without a file record", DEFreeFileInfoStructure(nullptr), ErrorBadPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.result, c.expected);
  }
}

TEST_F(BackupExports, OptionsAndItemsAreChecked) {
  AddPhone("SN-1", 0x2000010);
  void* handle = OpenWithCallback("SN-1");
  const std::u16string path = File();
  // Selects something in both the device word and the content word, giving {0, 1, 0, 1, 0, 0}, so
  // a refusal comes from the row's own fault and not from an empty selection.
  DE_ITEMS items = Items(1, 0, 1, 0);
  struct Case {
    const char* what;
    bool restore;
    // Backup takes 1 and 4, restore takes 2 and 8. Option 10 is 2 and 8 together, which restore
    // refuses, although backup accepts its own pair as 5.
    uint32_t options;
    const DE_ITEMS* items;
    uint32_t result;
  } cases[] = {
      {"backup with no option", false, 0, &items, ErrorBadArgument},
      {"backup with a restore option", false, 2, &items, ErrorBadArgument},
      {"backup with a content restore option", false, 8, &items, ErrorBadArgument},
      {"backup without items", false, 1, nullptr, ErrorBadPointer},
      {"restore with no option", true, 0, &items, ErrorBadArgument},
      {"restore with a backup option", true, 1, &items, ErrorBadArgument},
      {"restore with both restore options", true, 10, &items, ErrorBadArgument},
      {"restore without items", true, 2, nullptr, ErrorBadPointer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const uint32_t result = c.restore ? DERestore(handle, c.options, c.items, path.c_str())
                                      : DEBackup(handle, c.options, c.items, path.c_str());
    EXPECT_EQ(result, c.result);
  }
  // A refused call must not announce a start.
  EXPECT_TRUE(log_.Entries().empty());
}

// The sections field is what the start notification carries as its value; result is what DEBackup
// itself answers. The two are independent, as a backup may announce its sections and then fail.
struct CountCase {
  const char* what;
  uint32_t type;
  uint32_t options;
  DE_ITEMS items;
  uint32_t sections;
  uint32_t result;
};

// The count follows the selected bits and the phone type. Device content 0x1F has five bits: a
// feature phone counts 5, a smartphone 6 because its full backup is added. Content transfer counts
// only four of the same five. With 0x1001 in both words, the low bit counts once per word and
// 0x1000 once in total, making 3.
TEST_F(BackupExports, TheStartNotificationCountsTheSections) {
  // These description-driven phones carry no backup description: their
  // handler stops at reading it.
  const CountCase cases[] = {
      {"settings of a smartphone add its full backup", 0x2000010, 1, {{0, 4, 0, 0, 0, 0}}, 2, ErrorFileNotFound},
      {"every device content of a smartphone", 0x2000010, 1, {{0, 0x1F, 0, 0, 0, 0}}, 6, ErrorFileNotFound},
      // A feature phone without content still has its settings (the default set).
      {"every device content of a feature phone", 0x1000001, 1, {{0, 0x1F, 0, 0, 0, 0}}, 5, ResultOk},
      // The task-protocol phone writes its whole-device section whatever the
      // content bits, but only its full-backup bit is counted.
      {"the task-protocol phone counts its full backup only", 0x2000020, 1, {{0, 0x1F, 0, 0, 0, 0}}, 0, ResultOk},
      {"the task-protocol phone's full backup", 0x2000020, 1, {{0, 0x1000000, 0, 0, 0, 0}}, 1, ResultOk},
      {"content transfer counts four kinds", 0x2000100, 4, {{0, 0, 0, 0x1F, 0, 0}}, 4, ResultOk},
      {"user files once for both words", 0x2001000, 5, {{0, 0x1001, 0, 0x1001, 0, 0}}, 3, ErrorFileNotFound},
      {"user files alone, no memory selected", 0x1000001, 1, {{0, 0x1000, 0, 0, 0, 0}}, 1, ResultOk},
      {"nothing selected runs no handler", 0x2000010, 4, {{0, 0, 0, 0, 0, 0}}, 0, ResultOk},
      {"word 1 is not read by a content backup", 0x2000010, 4, {{0xFFFF, 0x1F, 0, 0, 0, 0}}, 0, ResultOk},
  };
  int number = 0;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string serial = "SN-" + std::to_string(number++);
    AddPhone(serial, c.type);
    e2e::DeLog log;
    // Put in place before the handle gets its callback, so that entry 0 of this log is this turn's
    // start notification and nothing from an earlier row.
    e2e::CallbackLog() = &log;
    void* handle = OpenWithCallback(serial);
    const std::u16string path = File();
    EXPECT_EQ(DEBackup(handle, c.options, &c.items, path.c_str()), c.result);
    // Needed even when the backup failed, as the start notification is sent before the handler
    // runs and may be delivered after the call returns.
    ASSERT_TRUE(log.WaitForCount(1));
    // The status is the option word with 0x800 added: option 1 gives 0x801 and option 5 gives
    // 0x805.
    EXPECT_EQ(log.Entries()[0], (e2e::DeTold{c.options | 0x800, 0, 0, c.sections, "<null>"}));
    // The close waits for the call's late deliveries, which go to this turn's log.
    EXPECT_EQ(RuvCloseDE(handle), ResultOk);
    // This turn's log is about to be destroyed, so the callback has to be pointed at the fixture's
    // log first.
    e2e::CallbackLog() = &log_;
  }
}

TEST_F(BackupExports, OldFormatFilesAreRefusedBeforeAnyNotification) {
  AddPhone("SN-1", 0x1000001);
  void* handle = OpenWithCallback("SN-1");
  const std::string old = Path("old.qvb");
  {
    std::ofstream out(old, std::ios::binary);
    // A version word of 1 followed by 196 zero bytes makes a file of 200 bytes, enough to be
    // recognised as the old format.
    const uint32_t version = 1;
    out.write(reinterpret_cast<const char*>(&version), 4);
    out << std::string(196, '\0');
  }
  const std::u16string path = U(old);
  DE_FILE_INFO info{};
  struct Case {
    const char* what;
    uint32_t size;
    const char16_t* path;
    DE_FILE_INFO* record;
    uint32_t result;
  } cases[] = {
      {"no record", 88, path.c_str(), nullptr, ErrorBadPointer},
      {"no path", 88, nullptr, &info, ErrorBadPointer},
      {"the device record's size", 80, path.c_str(), &info, ErrorBadArgument},
      {"an old-format file", 88, path.c_str(), &info, ErrorOldFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    info.cbSize = c.size;
    // The handle is null in these calls, yet they get as far as judging the file, so file
    // information needs no open phone.
    EXPECT_EQ(DEGetFileInfo(nullptr, c.path, c.record), c.result);
  }
  const std::u16string missing = File("missing.xrb");
  info.cbSize = 88;
  EXPECT_NE(DEGetFileInfo(nullptr, missing.c_str(), &info), ResultOk);
  DE_ITEMS items = Items(1, 0, 1, 0);
  EXPECT_EQ(DERestore(handle, DEOptionRestore, &items, path.c_str()), ErrorOldFormat);
  // A content restore tries to convert it; its empty device string cannot be read.
  EXPECT_EQ(DERestore(handle, DEOptionContentRestore, &items, path.c_str()), ErrorBadBackupFile);
  EXPECT_EQ(DERestore(handle, DEOptionRestore, &items, missing.c_str()), ErrorFileNotFound);
  // Delivered notifications would have arrived before this one.
  DE_ITEMS none = Items(0, 0, 0, 0);
  // Selects nothing and so runs no handler, but still sends its start, 0x804, which serves as an
  // end marker: whatever the restores above sent must stand before it in the log.
  ASSERT_EQ(DEBackup(handle, DEOptionContentBackup, &none, path.c_str()), ResultOk);
  ASSERT_TRUE(log_.WaitForCount(3));
  // Only the conversion's begin and end came before it.
  EXPECT_EQ(log_.Statuses(), (std::vector<uint32_t>{0x1908, 0x1B08, 0x804}));
}

}  // namespace
