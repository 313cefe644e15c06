// Feeds arbitrary bytes to the task-protocol smartphone's public-file
// restore as the payload of sub-item 0x1008 of a whole-device section, as a
// damaged or hostile backup file could hold them: the records are read
// within the sub-item, their paths checked against the owners' lists, and
// the files that pass are handed to a connectivity API without a phone.
// The first byte picks the run's content bit and memory bits.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/SPPublicFileRecord.h"
#include "fuzz/FuzzContainer.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"sp");
  return input;
}

// One whole-device section with sub-items 0x1008 (the input) and 0x1002
// (its terminator alone).
std::vector<uint8_t> Container(const uint8_t* payload, size_t payloadSize) {
  static constexpr uint8_t kTerminator[] = {0xFF, 0xFF};
  return fuzz::OneSectionContainer(backup::XrbSectionFull, 0, 0x2000020,
                                   {{backup::SPItemPublicFiles, payload, payloadSize},
                                    {0x1002, kTerminator, sizeof kTerminator}});
}

// The handler as a restore leaves it once it has read the stored owners:
// one owner, on the phone too, listing files on both owner drives.
class RestoringHandler : public CDEHandlerVorSP {
 public:
  explicit RestoringHandler(uint8_t flags) {
    contentBits_ = (flags & 1) != 0 ? BackupFullBit : 0;
    extraFlags_ = ((flags & 2) != 0 ? MemoryPhoneBit : 0) | ((flags & 4) != 0 ? MemoryCardBit : 0);
    for (const char16_t* drive : {u"C", u"E"}) ownerDrives_.emplace_back(SysAllocString(drive));
    sectionLength_ = 1;
    deviceOwners_.emplace(platform::BstrOwner(SysAllocString(u"0x1")), Owner());
    storedOwners_.emplace(platform::BstrOwner(SysAllocString(u"0x1")), Owner());
  }
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    return ErrorNotSupported;
  }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override {
    return ErrorNotSupported;
  }

 private:
  static std::unique_ptr<CSPDataOwner> Owner() {
    auto owner = std::make_unique<CSPDataOwner>();
    for (const char16_t* name : {u"C:\\Pub\\a.txt", u"C:\\a.txt", u"E:\\Card\\b.bin", u"C:\\Data\\c.jpg"}) {
      const platform::BstrOwner text(SysAllocString(name));
      owner->AddPublicFile(text.get());
    }
    return owner;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::vector<uint8_t> container = Container(data + 1, size - 1);
  if (!Input().Write(container.data(), container.size())) return 0;
  RestoringHandler handler(data[0]);
  if (static_cast<CFileAccess&>(handler).Open(Input().Path(), FileAccessRead) != 0) return 0;
  if (handler.OpenSection(backup::XrbSectionFull) == 0) handler.RestorePublicFiles();
  static_cast<CFileAccess&>(handler).Close();
  return 0;
}
