// Feeds arbitrary text to the task-protocol smartphone handler's readers of
// the device-information and owner-listing results, as a hostile phone could
// answer them. Whatever they read, the owner records form finite chains
// without a Type 3 record, a deep copy of each chain has its length, the
// owner drives are the phone's drives each once, and the backup drives are
// owner drives each once.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/families/DEHandlerVorSP.h"
#include "platform/Text.h"

namespace {

class ResultReader : public CDEHandlerVorSP {
 public:
  ResultReader() {
    for (const char16_t* drive : {u"C", u"E", u"c"}) deviceDrives_.emplace_back(SysAllocString(drive));
  }
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
};

bool Same(BSTR left, BSTR right) { return VarBstrCmp(left, right, LOCALE_USER_DEFAULT, 0) == VARCMP_EQ; }

// Each text once, and each in `within` when that is given.
bool DistinctAndWithin(const std::vector<platform::BstrOwner>& texts, const std::vector<platform::BstrOwner>* within) {
  for (size_t at = 0; at < texts.size(); ++at) {
    for (size_t before = 0; before < at; ++before) {
      if (Same(texts[at].get(), texts[before].get())) return false;
    }
    if (within == nullptr) continue;
    bool found = false;
    for (const platform::BstrOwner& text : *within) found = found || Same(text.get(), texts[at].get());
    if (!found) return false;
  }
  return true;
}

size_t Count(std::string_view text, std::string_view part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const platform::BstrOwner document(platform::AllocBstrUtf8(text));
  if (!document) return 0;
  ResultReader reader;
  const uint32_t info = reader.ReadDeviceInfo(document.get());
  if (info != ResultOk && info != 0x80004005u && info != ErrorFileNotFound) __builtin_trap();
  if (info == ResultOk && reader.MaxObjectSize() > 0x1000000 && reader.MaxObjectSize() < 0x80000000u) {
    __builtin_trap();
  }
  const uint32_t owners = reader.ReadDataOwners(document.get());
  if (owners != ResultOk && owners != ErrorFileNotFound) __builtin_trap();
  // Every record comes from one "SID" element, or is the second half of one.
  const size_t mostRecords = 2 * Count(text, "SID");
  size_t records = 0;
  for (const auto& [uid, first] : reader.DeviceOwners()) {
    size_t chain = 0;
    for (const CDEHandlerVorSP::CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
      if (++records > mostRecords || record->type == 3) __builtin_trap();
      ++chain;
    }
    const CDEHandlerVorSP::CSPDataOwner copy(*first);
    size_t copied = 0;
    for (const CDEHandlerVorSP::CSPDataOwner* record = &copy; record != nullptr; record = record->next.get()) ++copied;
    if (copied != chain) __builtin_trap();
  }
  const std::vector<platform::BstrOwner> backupDrives = reader.BackupDrives();
  if (!DistinctAndWithin(reader.OwnerDrives(), &reader.DeviceDrives()) ||
      !DistinctAndWithin(backupDrives, &reader.OwnerDrives())) {
    __builtin_trap();
  }
  return 0;
}
