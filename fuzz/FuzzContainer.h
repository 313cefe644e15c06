// A backup container written around fuzz input: the signature block, one
// section whose sub-items hold the given bytes back to back, and the header
// that lists the section and its sub-items, as the container's writer lays
// them out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "backup/XrbFile.h"
#include "platform/Text.h"

namespace fuzz {

struct FuzzSubItem {
  uint32_t id;
  const uint8_t* bytes;
  size_t size;
};

class ContainerBytes {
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

inline std::vector<uint8_t> OneSectionContainer(const GUID& guid, uint32_t itemCount, uint32_t deviceType,
                                                const std::vector<FuzzSubItem>& subItems) {
  ContainerBytes file;
  file.Raw(&backup::XrbFileGuid, sizeof(GUID));
  file.Value<uint32_t>(1);
  file.Value<uint64_t>(0);
  file.Raw(std::vector<uint8_t>(88).data(), 88);
  const uint64_t section = file.Size();
  // The section's fields after its GUID: the length, the item count and 16
  // free bytes; then the sub-items, each its id and its bytes.
  uint64_t length = 28;
  std::vector<uint64_t> offsets;
  for (const FuzzSubItem& item : subItems) {
    offsets.push_back(section + 16 + length);
    length += 4 + item.size;
  }
  file.Raw(&guid, sizeof(GUID));
  file.Value<uint64_t>(length);
  file.Value<uint32_t>(itemCount);
  file.Raw(std::vector<uint8_t>(16).data(), 16);
  for (const FuzzSubItem& item : subItems) {
    file.Value<uint32_t>(item.id);
    file.Raw(item.bytes, item.size);
  }
  const uint64_t header = file.Size();
  file.PatchU64(20, header);
  file.Raw(&backup::XrbHeaderGuid, sizeof(GUID));
  file.Value<uint32_t>(120);
  file.Value<uint32_t>(0);
  file.Value<uint32_t>(0);
  for (const char16_t* text : {u"SN", u"ID", u"S3", u"S4", u"S5"}) file.String(text);
  for (int i = 0; i < 5; ++i) file.Value<uint32_t>(i == 0 ? deviceType : 0);
  file.Value<uint32_t>(1);
  file.Raw(&guid, sizeof(GUID));
  file.Value<uint64_t>(section);
  file.Value<uint64_t>(length);
  file.Value<uint32_t>(itemCount);
  file.Value<uint32_t>(static_cast<uint32_t>(subItems.size()));
  for (size_t i = 0; i < subItems.size(); ++i) {
    file.Value<uint32_t>(subItems[i].id);
    file.Value<uint64_t>(offsets[i]);
  }
  return file.Get();
}

}  // namespace fuzz
