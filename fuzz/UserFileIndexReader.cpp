// Feeds arbitrary bytes to the user-file index reader as the payload of a
// phone-memory section's index sub-item, behind file data of a length the
// input also chooses, as a damaged or hostile backup file could hold them:
// the index read, the listing of every section, and the file manager's
// searches and its copy of an entry's bytes to a PC file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backup/DEHandlerUF.h"
#include "backup/XrbSections.h"
#include "fuzz/FuzzTemporaryFile.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"uf");
  return input;
}

const FuzzTemporaryFile& Output() {
  static const FuzzTemporaryFile output(u"uf");
  return output;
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

// Signature block, one phone-memory section with the two sub-items, and the
// header that lists it.
std::vector<uint8_t> Container(const uint8_t* data, size_t dataSize, const uint8_t* index, size_t indexSize) {
  Bytes file;
  file.Raw(&backup::XrbFileGuid, sizeof(GUID));
  file.Value<uint32_t>(1);
  file.Value<uint64_t>(0);
  file.Raw(std::vector<uint8_t>(88).data(), 88);
  const uint64_t section = file.Size();
  const uint64_t dataItem = section + 44;
  const uint64_t indexItem = dataItem + 4 + dataSize;
  const uint64_t length = 28 + 4 + dataSize + 4 + indexSize;
  file.Raw(&backup::XrbSectionPhoneFiles, sizeof(GUID));
  file.Value<uint64_t>(length);
  file.Value<uint32_t>(1);
  file.Raw(std::vector<uint8_t>(16).data(), 16);
  file.Value<uint32_t>(0x1001);
  file.Raw(data, dataSize);
  file.Value<uint32_t>(0x1002);
  file.Raw(index, indexSize);
  const uint64_t header = file.Size();
  file.PatchU64(20, header);
  file.Raw(&backup::XrbHeaderGuid, sizeof(GUID));
  file.Value<uint32_t>(120);
  file.Value<uint32_t>(0);
  file.Value<uint32_t>(0);
  for (const char16_t* text : {u"SN", u"ID", u"S3", u"S4", u"S5"}) file.String(text);
  for (int i = 0; i < 5; ++i) file.Value<uint32_t>(i == 0 ? 0x2000010 : 0);
  file.Value<uint32_t>(1);
  file.Raw(&backup::XrbSectionPhoneFiles, sizeof(GUID));
  file.Value<uint64_t>(section);
  file.Value<uint64_t>(length);
  file.Value<uint32_t>(1);
  file.Value<uint32_t>(2);
  file.Value<uint32_t>(0x1001);
  file.Value<uint64_t>(dataItem);
  file.Value<uint32_t>(0x1002);
  file.Value<uint64_t>(indexItem);
  return file.Get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes give the length of the file data; the rest is the index.
  if (size < 2) return 0;
  const size_t dataSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const std::vector<uint8_t> container = Container(data + 2, dataSize, data + 2 + dataSize, size - 2 - dataSize);
  if (!Input().Write(container.data(), container.size())) return 0;
  CDEHandlerUF handler;
  if (static_cast<CFileAccess&>(handler).Open(Input().Path(), FileAccessRead) != 0) return 0;
  handler.ReadFileIndex(&backup::XrbSectionPhoneFiles);
  handler.ListUserFileSections();
  for (const auto& entry : handler.AccumulatedIndex()) {
    const std::u16string path = backup::EntryPath(*entry);
    BSTR text = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    handler.FindByName(&text, entry->size);
    text = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    BSTR pcPath = SysAllocString(Output().Path());
    handler.OpenFileForName(&text, &pcPath);
    handler.FindFile(nullptr);
  }
  static_cast<CFileAccess&>(handler).Close();
  return 0;
}
