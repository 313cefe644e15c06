// The task-protocol smartphone handler's restore reading hostile owner-data
// sub-items, with a recording codec in the phone's place. The input's first
// byte picks the device's ConML version (bit 0: "1.0", else "2.0") and the
// backup's format version (bit 1: 1, else 2); the rest holds the payloads of
// sub-items 0x1001 to 0x1007 in turn, each a u16 length and that many bytes.
// Every read must end inside its sub-item: no supply may carry bytes from
// beyond the entry it belongs to, and every owner record read must form a
// finite chain without a Type 3 record on the device's side.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/VorSPDataSupport.h"
#include "core/device/DeviceHandler.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

constexpr uint32_t kFirstSubItem = 0x1001;
constexpr uint32_t kLastSubItem = 0x1007;
constexpr uint32_t kLargestChunk = 0x1000000;

const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"spd");
  return container;
}

class SilentSink : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t, uint32_t, uint32_t, uint32_t, const WCHAR*) override { return 0; }
};

// Takes a few bytes of each supply and checks where they came from; every
// exchange after it fails, as with a phone that is gone.
class RecordingCodec : public IConMLCodec {
 public:
  explicit RecordingCodec(CFileAccess& file) : file_(file) {}
  void Within(uint64_t end) { end_ = end; }

  HRESULT QueryInterface(const IID&, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT EncodeTask(BSTR, VARIANT*) override { return E_FAIL; }
  HRESULT EncodeStatusQuery(uint32_t, VARIANT*) override { return E_FAIL; }
  HRESULT EncodeSupplyData(BSTR taskXml, uint32_t, uint32_t, VARIANT* data, VARIANT* bytes) override {
    if (taskXml == nullptr || data == nullptr || bytes == nullptr) __builtin_trap();
    if (file_.GetPosition() > end_) __builtin_trap();
    platform::VariantOwner rest;
    uint32_t taken = 0;
    {
      const backup::vorsp::ByteArrayView chunk(*data);
      if (chunk.Size() == 0 || chunk.Size() > kLargestChunk) __builtin_trap();
      taken = std::min<uint32_t>(chunk.Size(), 7);
      *rest.Put() = backup::vorsp::NewByteArray(chunk.Size() - taken);
      if (chunk.Size() > taken) {
        const backup::vorsp::ByteArrayView left(rest.Get());
        std::copy(chunk.Data() + taken, chunk.Data() + chunk.Size(), left.Data());
      }
    }
    *bytes = backup::vorsp::NewByteArray(taken);
    // The chunk's view is gone: an array in use cannot be destroyed.
    VariantClear(data);
    *data = rest.Detach();
    return S_OK;
  }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT DecodeReply(const VARIANT*, uint32_t*, uint32_t*, BSTR*, VARIANT*) override { return E_FAIL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT EncodeDocument(BSTR, VARIANT*) override { return E_FAIL; }

 private:
  CFileAccess& file_;
  uint64_t end_ = 0;
};

class OwnerDataReader : public CDEHandlerVorSP {
 public:
  OwnerDataReader(bool versionOne, uint16_t formatVersion) : codec(*this) {
    for (const char16_t* drive : {u"C", u"E"}) ownerDrives_.emplace_back(SysAllocString(drive));
    deviceConMLVersion_.reset(SysAllocString(versionOne ? u"1.0" : u"2.0"));
    backupFormatVersion_ = formatVersion;
    codec_ = platform::ComRef<IConMLCodec>(&codec);
  }
  ~OwnerDataReader() override { codec_.Reset(); }
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  void SetSectionLength(uint64_t length) { sectionLength_ = length; }
  const OwnerMap& StoredOwners() const { return storedOwners_; }

  RecordingCodec codec;
};

bool WriteContainer(const uint8_t* data, size_t size) {
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != 0) return false;
  file.BeginSection(backup::XrbSectionFull);
  size_t at = 1;
  for (uint32_t id = kFirstSubItem; id <= kLastSubItem && at + 2 <= size; ++id) {
    const size_t length = std::min<size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    at += 2;
    file.BeginSubItem(id);
    if (length != 0) file.WriteBytes(static_cast<uint32_t>(length), data + at);
    file.EndSubItem();
    at += length;
  }
  file.CloseSection();
  return file.Close() == 0;
}

// Chains are finite, and the device's side holds no Type 3 record.
void CheckOwners(const CDEHandlerVorSP::OwnerMap& owners, bool deviceSide, size_t mostRecords) {
  size_t records = 0;
  for (const auto& [uid, first] : owners) {
    for (const CDEHandlerVorSP::CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
      if (++records > mostRecords || (deviceSide && record->type == 3)) __builtin_trap();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || !WriteContainer(data, size)) return 0;
  CDeviceHandler device;
  SilentSink sink;
  OwnerDataReader reader((data[0] & 1) != 0, (data[0] & 2) != 0 ? 1 : 2);
  if (reader.Open(Container().Path(), FileAccessRead, &device, &sink) != 0) return 0;
  if (reader.OpenSection(backup::XrbSectionFull) == 0) {
    reader.SetSectionLength(reader.GetSectionLength());
    for (uint32_t id = kFirstSubItem; id <= kLastSubItem; ++id) {
      uint64_t begin = 0;
      uint64_t end = 0;
      if (reader.GetSubItemExtent(id, &begin, &end) != 0) continue;
      reader.codec.Within(end);
      const uint32_t result = id == kFirstSubItem ? reader.RestoreReadOwners() : reader.RestoreSection(id);
      if (result != ResultOk && result != ErrorBadSection && result != ErrorNotFound) __builtin_trap();
      if (reader.GetPosition() > end) __builtin_trap();
    }
    // Each stored record takes at least its fixed fields; a split owner adds one record.
    const size_t mostStored = size / 21 + 1;
    CheckOwners(reader.StoredOwners(), false, mostStored);
    CheckOwners(reader.DeviceOwners(), true, 2 * mostStored);
  }
  reader.Close();
  return 0;
}
