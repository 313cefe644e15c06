// Feeds arbitrary bytes to the task-protocol smartphone's public-file
// restore as the payload of sub-item 0x1008 of a whole-device section, as a
// damaged or hostile backup file could hold them: the records are read
// within the sub-item, their paths checked against the owners' lists, and
// the files that pass are handed to a connectivity API without a phone.
// The first byte picks the run's content bit and memory bits.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/SPPublicFileRecord.h"
#include "fuzz/FuzzTemporaryFile.h"
#include "platform/Text.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"sp");
  return input;
}

class Bytes {
 public:
  template <class T>
  void Value(T value) {
    Raw(&value, sizeof(value));
  }
  void Raw(const void* data, size_t count) {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), first, first + count);
  }
  void String(const char16_t* text) {
    const auto units = static_cast<uint16_t>(platform::WideLength(text));
    Value(units);
    Raw(text, units * sizeof(char16_t));
  }
  size_t Size() const { return bytes_.size(); }
  void PatchU64(size_t at, uint64_t value) { std::memcpy(bytes_.data() + at, &value, sizeof(value)); }
  const std::vector<uint8_t>& Get() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// Signature block, one whole-device section with sub-items 0x1008 (the
// input) and 0x1002 (its terminator alone), and the header that lists it.
std::vector<uint8_t> Container(const uint8_t* payload, size_t payloadSize) {
  constexpr uint32_t kOwnerData = 0x1002;
  Bytes file;
  file.Raw(&backup::XrbFileGuid, sizeof(GUID));
  file.Value<uint32_t>(1);
  file.Value<uint64_t>(0);
  file.Raw(std::vector<uint8_t>(88).data(), 88);
  const uint64_t section = file.Size();
  const uint64_t filesItem = section + 44;
  const uint64_t ownerItem = filesItem + 4 + payloadSize;
  const uint64_t length = 28 + 4 + payloadSize + 4 + 2;
  file.Raw(&backup::XrbSectionFull, sizeof(GUID));
  file.Value<uint64_t>(length);
  file.Value<uint32_t>(0);
  file.Raw(std::vector<uint8_t>(16).data(), 16);
  file.Value<uint32_t>(backup::SPItemPublicFiles);
  file.Raw(payload, payloadSize);
  file.Value<uint32_t>(kOwnerData);
  file.Value<uint16_t>(0xFFFF);
  const uint64_t header = file.Size();
  file.PatchU64(20, header);
  file.Raw(&backup::XrbHeaderGuid, sizeof(GUID));
  file.Value<uint32_t>(120);
  file.Value<uint32_t>(0);
  file.Value<uint32_t>(0);
  for (const char16_t* text : {u"SN", u"ID", u"S3", u"S4", u"S5"}) file.String(text);
  for (int i = 0; i < 5; ++i) file.Value<uint32_t>(i == 0 ? 0x2000020 : 0);
  file.Value<uint32_t>(1);
  file.Raw(&backup::XrbSectionFull, sizeof(GUID));
  file.Value<uint64_t>(section);
  file.Value<uint64_t>(length);
  file.Value<uint32_t>(0);
  file.Value<uint32_t>(2);
  file.Value<uint32_t>(backup::SPItemPublicFiles);
  file.Value<uint64_t>(filesItem);
  file.Value<uint32_t>(kOwnerData);
  file.Value<uint64_t>(ownerItem);
  return file.Get();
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
