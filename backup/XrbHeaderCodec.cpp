/*
 * Turns the container's header into one byte block and back. Encoding appends the fields to a
 * growing buffer; decoding takes them from the file in the same order through a reader that counts
 * down the bytes left. The two functions must therefore change together, field by field. While
 * decoding, errors travel as thrown result codes and come out as the return value.
 */
#include "backup/XrbHeaderCodec.h"

#include <cstring>
#include <string_view>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "platform/Text.h"

namespace backup {

namespace {

class ByteWriter {
 public:
  void Bytes(const void* data, size_t count) {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), first, first + count);
  }
  // Copies the value's memory as it stands, which gives the stored format only for types without
  // padding and on a little-endian machine.
  template <class T>
  void Value(T value) {
    Bytes(&value, sizeof(value));
  }
  // Writes a u16 unit count and then the units without a terminator: "abc" takes 2 + 6 = 8 bytes,
  // and a null or empty string just the two count bytes.
  void String(const platform::BstrOwner& text) {
    const uint32_t units = text ? SysStringLen(text.get()) : 0;
    Value(static_cast<uint16_t>(units));
    Bytes(text.get(), units * sizeof(char16_t));
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Reads the block front to back; a count is trusted only as far as the file
// still has bytes for it.
class BoundedReader {
 public:
  // Does not seek: the file must already stand at position. A position beyond the file's end
  // leaves 0 bytes, so the subtraction cannot wrap and the first read fails.
  BoundedReader(ContainerFile& file, uint64_t position, uint64_t fileSize)
      : file_(file), remaining_(position <= fileSize ? fileSize - position : 0) {}

  void Bytes(void* buffer, uint64_t count) {
    // The second test keeps the cast to the 32-bit count of Read from cutting the number short.
    if (count > remaining_ || count > UINT32_MAX) throw uint32_t{ErrorBadBackupFile};
    uint32_t done = 0;
    core::ThrowIfFailed(file_.Read(buffer, static_cast<uint32_t>(count), done));
    // A read can succeed and still deliver fewer bytes than asked, which means the file ended
    // early.
    if (done != count) throw uint32_t{ErrorBadBackupFile};
    remaining_ -= count;
  }
  template <class T>
  T Value() {
    T value{};
    Bytes(&value, sizeof(value));
    return value;
  }
  platform::BstrOwner String() {
    const uint16_t units = Value<uint16_t>();
    if (units == 0) return nullptr;
    // Checked before the allocation, so a damaged count is refused without reserving memory for
    // it.
    Require(uint64_t{units} * sizeof(char16_t));
    platform::BstrOwner text(SysAllocStringLen(nullptr, units));
    if (!text) throw uint32_t{ErrorOutOfMemory};
    Bytes(text.get(), uint64_t{units} * sizeof(char16_t));
    return text;
  }
  void Require(uint64_t count) const {
    if (count > remaining_) throw uint32_t{ErrorBadBackupFile};
  }

 private:
  ContainerFile& file_;
  uint64_t remaining_;
};

void ReadSubItems(BoundedReader& reader, uint32_t count, std::vector<XrbSubItemEntry>& subItems) {
  // Widening to 64 bits first keeps the product from wrapping. Five sub-items need 5 * 12 = 60
  // remaining bytes.
  reader.Require(uint64_t{count} * kXrbSubItemEntrySize);
  std::vector<uint8_t> raw(static_cast<size_t>(count) * kXrbSubItemEntrySize);
  if (!raw.empty()) reader.Bytes(raw.data(), raw.size());
  subItems.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = raw.data() + static_cast<size_t>(i) * kXrbSubItemEntrySize;
    // Entries are packed to 12 bytes, but XrbSubItemEntry has padding before its 64-bit offset, so
    // the fields are copied one by one. The copy also copes with offsets that are not aligned in
    // the buffer.
    std::memcpy(&subItems[i].id, entry, sizeof(uint32_t));
    std::memcpy(&subItems[i].offset, entry + sizeof(uint32_t), sizeof(uint64_t));
  }
}

}  // namespace

// With five empty strings and no sections the block is 16 + 4 + 8 + 10 + 4 + 16 + 4 = 62 bytes;
// each section adds 40, and each of its sub-items 12.
std::vector<uint8_t> EncodeXrbHeader(const XrbHeader& header) {
  ByteWriter writer;
  writer.Value(XrbHeaderGuid);
  writer.Value(kXrbHeaderConstant);
  writer.Value(header.timeStamp.dwHighDateTime);
  writer.Value(header.timeStamp.dwLowDateTime);
  for (const platform::BstrOwner& text : header.strings) writer.String(text);
  writer.Value(header.deviceType);
  writer.Value(header.masks.deviceContent);
  writer.Value(header.masks.deviceSub);
  writer.Value(header.masks.contentTransfer);
  writer.Value(header.masks.contentTransferSub);
  writer.Value(static_cast<uint32_t>(header.sections.size()));
  for (const auto& section : header.sections) {
    writer.Value(section->guid);
    writer.Value(section->offset);
    writer.Value(section->length);
    writer.Value(section->itemCount);
    writer.Value(static_cast<uint32_t>(section->subItems.size()));
    for (const XrbSubItemEntry& subItem : section->subItems) {
      writer.Value(subItem.id);
      writer.Value(subItem.offset);
    }
  }
  return writer.Take();
}

// Fields are stored into header as they are read, so after a failure it may hold a mix of old and
// new values and must not be used.
uint32_t DecodeXrbHeader(ContainerFile& file, uint64_t position, uint64_t fileSize, XrbHeader& header) {
  return core::Guarded([&] {
    BoundedReader reader(file, position, fileSize);
    if (!(reader.Value<GUID>() == XrbHeaderGuid)) throw uint32_t{ErrorBadBackupFile};
    // The constant is read only to move on to the time stamp.
    reader.Value<uint32_t>();
    header.timeStamp.dwHighDateTime = reader.Value<uint32_t>();
    header.timeStamp.dwLowDateTime = reader.Value<uint32_t>();
    for (platform::BstrOwner& text : header.strings) text = reader.String();
    header.deviceType = reader.Value<uint32_t>();
    header.masks.deviceContent = reader.Value<uint32_t>();
    header.masks.deviceSub = reader.Value<uint32_t>();
    header.masks.contentTransfer = reader.Value<uint32_t>();
    header.masks.contentTransferSub = reader.Value<uint32_t>();
    const uint32_t sectionCount = reader.Value<uint32_t>();
    if (sectionCount > kXrbMaxSections) throw uint32_t{ErrorBadBackupFile};
    // Tests the least the table can take: three sections need 120 bytes even without sub-items,
    // which ReadSubItems checks for itself.
    reader.Require(uint64_t{sectionCount} * kXrbSectionEntrySize);
    header.sections.clear();
    for (uint32_t i = 0; i < sectionCount; ++i) {
      auto section = std::make_unique<XrbSectionEntry>();
      section->guid = reader.Value<GUID>();
      section->offset = reader.Value<uint64_t>();
      section->length = reader.Value<uint64_t>();
      section->itemCount = reader.Value<uint32_t>();
      ReadSubItems(reader, reader.Value<uint32_t>(), section->subItems);
      header.sections.push_back(std::move(section));
    }
  });
}

}  // namespace backup
