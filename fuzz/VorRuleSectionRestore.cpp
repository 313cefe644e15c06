// The description-driven smartphone's restore reading a hostile rule
// section into a simulated phone of a temporary world: the input chooses the
// section and is cut into the payloads of its two sub-items (the format byte
// comes from the input too). Whatever the records say, the restore must end,
// and write nothing anywhere but inside the phone's own drives.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "RuvBackup.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerVor.h"
#include "backup/HandlerNotify.h"
#include "core/device/DeviceHandler.h"
#include "fuzz/FuzzTemporaryFile.h"
#include "outside/Ostrum.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

namespace fs = std::filesystem;

constexpr char16_t kSerial[] = u"VOR-FUZZ";
const GUID* const kSections[] = {&backup::XrbSectionContacts, &backup::XrbSectionCalendar,
                                 &backup::XrbSectionSettings, &backup::XrbSectionMessages,
                                 &backup::XrbSectionBookmarks, &backup::XrbSectionFull};
constexpr uint32_t kBits[] = {BackupContactsBit, BackupCalendarBit, BackupSettingsBit,
                              BackupMessagesBit, BackupBookmarksBit, BackupFullBit};

// In the root's temporary folder, made once the root is set.
const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"vor");
  return container;
}

class Silent : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t, uint32_t, uint32_t, uint32_t, const WCHAR*) override { return 0; }
};

// A root of its own with one phone, and what its world holds besides the
// phone's drives.
struct World {
  fs::path root;
  fs::path phone;
  std::set<std::string> rootEntries;
  std::set<std::string> phoneEntries;
  CDeviceHandler device;

  World() {
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string folder = (base / "ruv-fuzz-vor-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    root = folder;
    setenv("RUVAPI_ROOT", folder.c_str(), 1);
    setenv("RUVSIM_WORLD", (root / "world").c_str(), 1);
    // Retry pauses come to nothing.
    setenv("RUVAPI_TIME_DIVISOR", "1000000", 1);
    OstrumInitialize(0x15, 0, 0);
    phone = sim::DeviceBuilder("VOR-FUZZ", 0x2000010).Memory("DEV", 'C', 1 << 22).Folder("C:\\Ok").Build().Folder();
    uint32_t media = 1;
    if (device.ReadDeviceInfo(kSerial, &media) != 0) std::abort();
    Container();
    rootEntries = Entries(root);
    phoneEntries = Entries(phone);
  }
  ~World() {
    OstrumUninitialize(0);
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  static std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  // Nothing new beside the phone's drives, in the phone's folder or the root.
  void Check() const {
    for (const std::string& name : Entries(phone)) {
      // The drive, the phone's journal of what was written and its hidden stores.
      const bool phoneOwn = name == "C" || name == "writes.journal" || name.rfind(".", 0) == 0;
      if (!phoneEntries.count(name) && !phoneOwn) Escaped(phone / name);
    }
    for (const std::string& name : Entries(root)) {
      if (!rootEntries.count(name)) Escaped(root / name);
    }
  }
  [[noreturn]] static void Escaped(const fs::path& path) {
    std::fprintf(stderr, "written outside the phone's drives: %s\n", path.c_str());
    __builtin_trap();
  }
  // The drive emptied now and then, so that the phone never fills.
  void Empty() const {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(phone / "C", ignored)) {
      if (entry.path().filename() != "Ok") fs::remove_all(entry.path(), ignored);
    }
  }
};

World& TheWorld() {
  static World world;
  return world;
}

// Byte 0 picks the section, byte 1 is the format byte, byte 2 the length of
// sub-item 1's payload; the rest is sub-item 2's. A length of 0 leaves
// sub-item 1 out.
bool WriteContainer(const uint8_t* data, size_t size, size_t section) {
  if (size < 3) return false;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != 0) return false;
  file.BeginSection(*kSections[section]);
  file.WriteByte(data[1]);
  const uint8_t* at = data + 3;
  size_t left = size - 3;
  const size_t first = std::min<size_t>(data[2], left);
  if (first != 0) {
    file.BeginSubItem(RulesItemInclude);
    file.WriteBytes(static_cast<uint32_t>(first), at);
    file.EndSubItem();
  }
  file.BeginSubItem(RulesItemAtomic);
  if (left > first) file.WriteBytes(static_cast<uint32_t>(left - first), at + first);
  file.EndSubItem();
  file.CloseSection();
  return file.Close() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& world = TheWorld();
  static uint32_t runs = 0;
  if (++runs % 256 == 0) world.Empty();
  if (size == 0) return 0;
  const size_t section = data[0] % std::size(kSections);
  if (!WriteContainer(data, size, section)) return 0;
  Silent sink;
  CDEHandlerVor handler;
  if (handler.Open(Container().Path(), FileAccessRead, &world.device, &sink) != 0) return 0;
  handler.Restore(DEOptionRestore, kBits[section], 0, 0, nullptr);
  handler.Close();
  world.Check();
  return 0;
}
