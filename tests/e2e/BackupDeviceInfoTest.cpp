// DEGetDeviceInfo over phones of every type: the strings, the masks of the
// decision table by message group and access method, the memories, and
// what the caller left in the record.
#include <gtest/gtest.h>

#include <functional>

#include "e2e/BackupWorld.h"

namespace {

using e2e::BackupWorld;

// Checks the device record from the caller's side: a zeroed structure gets its cbSize, is filled
// through a handle and goes to DEFreeDeviceInfoStructure. A test has to build its phone before
// calling Read, which opens a handle by serial. Read does not hand the handle back; Open stores it
// and TearDown closes it, so the test is left owning only the record. The mask test is driven by a
// table of phone shapes, while the others each probe one rule of the record: what survives a fill,
// how memories are listed and which sizes are accepted.
class BackupDeviceInfo : public BackupWorld {
 protected:
  // Fills a record for the phone; the caller frees it.
  uint32_t Read(const std::string& serial, DE_DEVICE_INFO& info) {
    void* handle = Open(serial);
    return DEGetDeviceInfo(handle, &info);
  }
};

// One row: shape changes the builder before Build, and an empty shape leaves the builder's
// defaults for that type. The four masks are compared whole, so an extra bit fails as surely as a
// missing one.
struct MaskCase {
  const char* what;
  uint32_t type;
  std::function<void(sim::DeviceBuilder&)> shape;
  uint32_t deviceContent, deviceSub, contentTransfer, contentTransferSub;
};

// The model is a parameter because Info replaces the identity strings together with the two
// numbers, and the test still compares the model by phone type: pass "Qel" for 0x1000001 and "Vor"
// for the others.
void NoMemoryInfo(sim::DeviceBuilder& phone, const char* model) { phone.Info("Quenor", model, "1.0", 0, 0); }

const MaskCase kMaskCases[] = {
    {"feature phone with every group and its memory", 0x1000001, [](sim::DeviceBuilder&) {}, 0x101F, 0x100180,
     0x101B, 0x100D80},
    {"feature phone without message server, phonebook group only", 0x1000001,
     [](sim::DeviceBuilder& phone) {
       NoMemoryInfo(phone, "Qel");
       // The single group 0x300 yields 0x3 in both content words, but the sub masks differ: 0 for
       // the device and 0x800 for content transfer.
       phone.Capability("Zintra_MSGServer", "0").MessageGroups({0x300});
     },
     0x3, 0, 0x3, 0x800},
    {"feature phone: messages, bookmarks and settings by their groups, calendar on the server", 0x1000001,
     [](sim::DeviceBuilder& phone) {
       NoMemoryInfo(phone, "Qel");
       phone.Capability("Zintra_MSGServer", "0").Capability("Zintra_CalendarServer", "B");
       // The two content words part here: the device word gets 0x1C, three bits, while content
       // transfer keeps only 0x8 of them.
       phone.MessageGroups({0x1400, 0x3F00, 0x2200});
     },
     0x1C, 0x80, 0x8, 0x80},
    {"feature phone of another cellular system: bookmarks by the memory flag", 0x1000001,
     [](sim::DeviceBuilder& phone) { phone.Capability("Zintra_CellularSystem", "CDMA").MessageGroups({}); }, 0x1012,
     0x100000, 0x1012, 0x100800},
    {"smartphone A", 0x2000010, [](sim::DeviceBuilder&) {}, 0x101F, 0x100180, 0x101B, 0x100D80},
    {"smartphone C", 0x2000100, [](sim::DeviceBuilder&) {}, 0x101F, 0x100180, 0x101B, 0x100D80},
    {"smartphone D", 0x2001000, [](sim::DeviceBuilder&) {}, 0x101F, 0x100180, 0x101B, 0x100D80},
    {"task-protocol smartphone", 0x2000020, [](sim::DeviceBuilder&) {}, 0x1001000, 0x100000, 0x101B, 0x100D80},
    {"smartphone without bookmarks or memory information", 0x2000010,
     [](sim::DeviceBuilder& phone) {
       NoMemoryInfo(phone, "Vor");
       // Compared with the default 0x2000010 row, the device word loses only 0x1000 (0x101F to
       // 0x1F), while the transfer word loses 0x10 as well (0x101B to 0xB).
       phone.Capability("Morvane_BkMkSupported", "0");
     },
     0x1F, 0x180, 0xB, 0xD80},
};

TEST_F(BackupDeviceInfo, MasksFollowTheGroupsAndAccessMethods) {
  int number = 0;
  for (const MaskCase& c : kMaskCases) {
    SCOPED_TRACE(c.what);
    // Serials must differ between rows, since the phones and handles of earlier turns stay in the
    // world until TearDown.
    const std::string serial = "SN-" + std::to_string(number++);
    sim::DeviceBuilder phone(serial, c.type);
    c.shape(phone);
    phone.Build();
    DE_DEVICE_INFO info{};
    // The size has to be set before the read, which refuses a record whose cbSize does not match.
    info.cbSize = sizeof(info);
    ASSERT_EQ(Read(serial, info), ResultOk);
    EXPECT_EQ(info.deviceType, c.type);
    EXPECT_EQ(info.deviceContentMask, c.deviceContent);
    EXPECT_EQ(info.deviceSubMask, c.deviceSub);
    EXPECT_EQ(info.contentTransferMask, c.contentTransfer);
    EXPECT_EQ(info.contentTransferSubMask, c.contentTransferSub);
    // Follows the phone type only, so a shape that changes the model to anything else would break
    // the two checks built on it.
    const std::string model = c.type == 0x1000001 ? "Qel" : "Vor";
    EXPECT_EQ(platform::ToUtf8(info.deviceIdentity), "QNR-" + serial);
    EXPECT_EQ(platform::ToUtf8(info.deviceString2), model + " " + serial);
    EXPECT_EQ(platform::ToUtf8(info.infoString2), model);
    EXPECT_EQ(platform::ToUtf8(info.infoString3), "1.0");
    EXPECT_EQ(DEFreeDeviceInfoStructure(&info), ResultOk);
    // Freeing clears the whole record, cbSize included, so a caller who wants to fill it again has
    // to set the size first.
    const DE_DEVICE_INFO zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof(info)), 0);
  }
}

// Three masks are filled by adding bits to what is there, so a caller that does not zero them gets
// its old bits back. The content transfer mask depends on the family: the feature phone ends with
// 0x4000101B, the smartphone with a plain 0x101B because the old value is overwritten.
TEST_F(BackupDeviceInfo, BitsTheCallerLeftAreKeptAndItsMemoryFieldsAreNot) {
  constexpr uint32_t kLeft = 0x40000000;
  struct Case {
    const char* what;
    uint32_t type;
    uint32_t contentTransfer;  // assigned for the second family
  } cases[] = {{"feature phone", 0x1000001, kLeft | 0x101B}, {"smartphone", 0x2000010, 0x101B}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string serial = "SN-" + std::to_string(number++);
    AddPhone(serial, c.type);
    DE_DEVICE_INFO info{};
    info.cbSize = sizeof(info);
    info.deviceContentMask = info.deviceSubMask = info.contentTransferMask = info.contentTransferSubMask = kLeft;
    // A false count and pointer go in; the fill must replace both without reading or freeing what
    // they claim to describe.
    info.memoryCount = 7;
    info.memories = reinterpret_cast<DE_MEMORY_INFO*>(&info);  // never to be freed
    ASSERT_EQ(Read(serial, info), ResultOk);
    EXPECT_EQ(info.deviceContentMask & kLeft, kLeft);
    EXPECT_EQ(info.deviceSubMask & kLeft, kLeft);
    EXPECT_EQ(info.contentTransferSubMask & kLeft, kLeft);
    // Compared whole, unlike the three masks above, because this is where the two families differ.
    EXPECT_EQ(info.contentTransferMask, c.contentTransfer);
    EXPECT_EQ(info.memoryCount, 1u);
    EXPECT_NE(info.memories, reinterpret_cast<DE_MEMORY_INFO*>(&info));
    DEFreeDeviceInfoStructure(&info);
  }
  // Without memory information the memory fields are emptied all the same.
  sim::DeviceBuilder("SN-X", 0x2000010).Info("Quenor", "Vor", "1.0", 0, 0).Build();
  DE_DEVICE_INFO info{};
  info.cbSize = sizeof(info);
  info.memoryCount = 3;
  info.memories = reinterpret_cast<DE_MEMORY_INFO*>(&info);
  ASSERT_EQ(Read("SN-X", info), ResultOk);
  EXPECT_EQ(info.memoryCount, 0u);
  EXPECT_EQ(info.memories, nullptr);
  DEFreeDeviceInfoStructure(&info);
}

// The memories are added as card, phone, disk and must come back as phone, disk, card, so the
// order comes from the library and not from the phone. The 100-byte file on C: shows what the two
// values are: 100 used and 900 free of 1000, whereas the empty disk gives 0 and 8000.
TEST_F(BackupDeviceInfo, MemoriesComeInTheirOrderWithTheirSizes) {
  sim::DeviceBuilder("SN-MEM", 0x2000010)
      .Memory("MMC", 'E', 5000, true)
      .Memory("DEV", 'C', 1000)
      .Memory("HDD", 'F', 8000)
      .File("C:\\Data\\a.bin", std::string(100, 'a'))
      .Build();
  DE_DEVICE_INFO info{};
  info.cbSize = sizeof(info);
  ASSERT_EQ(Read("SN-MEM", info), ResultOk);
  EXPECT_EQ(info.deviceContentMask & 0x1000, 0x1000u);
  EXPECT_EQ(info.deviceSubMask & 0x700000, 0x700000u);
  EXPECT_EQ(info.contentTransferSubMask & 0x700000, 0x700000u);
  // Has to stop the test on failure, as the loop below indexes three entries.
  ASSERT_EQ(info.memoryCount, 3u);
  struct Expected {
    uint32_t memoryBit;
    uint64_t first, second;
  } expected[] = {{MemoryPhoneBit, 100, 900}, {MemoryDiskBit, 0, 8000}, {MemoryCardBit, 0, 5000}};
  for (uint32_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const DE_MEMORY_INFO& memory = info.memories[i];
    EXPECT_EQ(memory.cbSize, 40u);
    EXPECT_EQ(memory.kind, 4u);
    // The same bit that announces memories in deviceContentMask.
    EXPECT_EQ(memory.contentBit, 0x1000u);
    EXPECT_EQ(memory.memoryBit, expected[i].memoryBit);
    EXPECT_EQ(memory.reserved, 0u);
    EXPECT_EQ(memory.firstValue, expected[i].first);
    EXPECT_EQ(memory.secondValue, expected[i].second);
  }
  DEFreeDeviceInfoStructure(&info);
}

// The size must match exactly: 79 and 81 lie on either side of the record's 80 bytes, and 88 is
// the size the file record uses. A refused call leaves the strings null, so there is nothing to
// free.
TEST_F(BackupDeviceInfo, TheRecordSizeIsChecked) {
  AddPhone("SN-1", 0x2000010);
  void* handle = Open("SN-1");
  for (uint32_t size : {0u, 79u, 81u, 88u}) {
    SCOPED_TRACE(size);
    DE_DEVICE_INFO info{};
    info.cbSize = size;
    EXPECT_EQ(DEGetDeviceInfo(handle, &info), ErrorBadArgument);
    EXPECT_EQ(info.deviceIdentity, nullptr);
  }
}

}  // namespace
