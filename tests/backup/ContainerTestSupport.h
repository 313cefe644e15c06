// Helpers of the backup container tests: a fresh folder per test, the bytes
// of a file, and a builder for expected or damaged container bytes.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/FileAccess.h"
#include "backup/XrbFile.h"
#include "outside/Ostrum.h"
#include "platform/Memory.h"
#include "platform/PlatformTestSupport.h"

namespace backuptest {

using Bytes = std::vector<uint8_t>;

// Little-endian fields appended in order.
class ByteBuilder {
 public:
  ByteBuilder& U8(uint8_t value) { return Raw(&value, 1); }
  ByteBuilder& U16(uint16_t value) { return Raw(&value, 2); }
  ByteBuilder& U32(uint32_t value) { return Raw(&value, 4); }
  ByteBuilder& U64(uint64_t value) { return Raw(&value, 8); }
  ByteBuilder& Guid(const GUID& guid) { return Raw(&guid, 16); }
  ByteBuilder& Zeros(size_t count) {
    bytes_.insert(bytes_.end(), count, 0);
    return *this;
  }
  // An XrbString: the count of units, then the units.
  ByteBuilder& String(std::u16string_view text) {
    U16(static_cast<uint16_t>(text.size()));
    return Raw(text.data(), text.size() * 2);
  }
  ByteBuilder& Append(const Bytes& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  size_t Size() const { return bytes_.size(); }
  const Bytes& Get() const { return bytes_; }
  // Overwrites a u64 at `offset`, for offsets known only later.
  void PatchU64(size_t offset, uint64_t value) { std::memcpy(bytes_.data() + offset, &value, 8); }
  void PatchU32(size_t offset, uint32_t value) { std::memcpy(bytes_.data() + offset, &value, 4); }

 private:
  ByteBuilder& Raw(const void* data, size_t count) {
    const auto* first = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), first, first + count);
    return *this;
  }
  Bytes bytes_;
};

inline Bytes ReadBytesOf(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

inline void WriteBytesTo(const std::string& path, const Bytes& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline uint32_t U32At(const Bytes& bytes, size_t offset) {
  uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 4);
  return value;
}

inline uint64_t U64At(const Bytes& bytes, size_t offset) {
  uint64_t value = 0;
  std::memcpy(&value, bytes.data() + offset, 8);
  return value;
}

// A DE_FILE_INFO ready for GetFileInfo, whose strings and array go with it.
struct FileInfoOwner : DE_FILE_INFO {
  FileInfoOwner() : DE_FILE_INFO{} { cbSize = sizeof(DE_FILE_INFO); }
  FileInfoOwner(const FileInfoOwner&) = delete;
  FileInfoOwner& operator=(const FileInfoOwner&) = delete;
  ~FileInfoOwner() {
    OstrumFreeString(deviceIdentity);
    OstrumFreeString(string3);
    OstrumFreeString(string4);
    OstrumFreeString(string5);
    CoTaskMemFree(sections);
  }
};

// The file information of the container at `path`, read in a pass of its own.
inline uint32_t ReadFileInfo(const std::u16string& path, FileInfoOwner& info) {
  CFileAccess reader;
  const uint32_t opened = reader.Open(path.c_str(), FileAccessRead);
  return opened != 0 ? opened : reader.GetFileInfo(&info);
}

// The peak resident memory of this process, in kilobytes.
inline long PeakResidentKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Each test gets its own folder; `Container()` names a file in it.
class ContainerTest : public platform_test::FreshRoot {
 protected:
  std::string HostFile(const std::string& name = "backup.xrb") const { return Path(name); }
  std::u16string Container(const std::string& name = "backup.xrb") const {
    return platform_test::Wide(HostFile(name));
  }
};

// A section as the writer lays it out: header fields, then the sub-items
// (id, payload) back to back after the free-form data.
struct SectionLayout {
  GUID guid;
  Bytes freeData;
  std::vector<std::pair<uint32_t, Bytes>> subItems;
  uint32_t itemCount = 0;
};

struct ListedSection {
  GUID guid;
  uint64_t offset;
  uint64_t length;
  uint32_t itemCount;
  std::vector<std::pair<uint32_t, uint64_t>> subItems;
};

// A whole container written by hand: signature block, sections, then a
// header listing them, whose fields a test may damage afterwards.
struct HandMadeContainer {
  ByteBuilder bytes;
  std::vector<ListedSection> table;
  size_t headerOffset = 0;

  explicit HandMadeContainer(const std::vector<SectionLayout>& sections) {
    bytes.Guid(backup::XrbFileGuid).U32(1).U64(0).Zeros(88);
    for (const SectionLayout& layout : sections) {
      ListedSection listed{layout.guid, bytes.Size(), 0, layout.itemCount, {}};
      Bytes data = layout.freeData;
      for (const auto& [id, payload] : layout.subItems) {
        listed.subItems.emplace_back(id, listed.offset + 44 + data.size());
        ByteBuilder item;
        item.U32(id).Append(payload);
        data.insert(data.end(), item.Get().begin(), item.Get().end());
      }
      listed.length = 28 + data.size();
      bytes.Guid(layout.guid).U64(listed.length).U32(layout.itemCount).Zeros(16).Append(data);
      table.push_back(listed);
    }
  }

  // Appends the header; `sectionCount` overrides the count written.
  Bytes WithHeader(const std::vector<std::u16string>& strings = {u"SN", u"ID", u"S3", u"S4", u"S5"},
                   uint32_t deviceType = 0x1000001, const backup::XrbMasks& masks = {}) {
    headerOffset = bytes.Size();
    bytes.PatchU64(20, headerOffset);
    bytes.Guid(backup::XrbHeaderGuid).U32(120).U32(0x01DB1234).U32(0x89ABCDEF);
    for (const auto& text : strings) bytes.String(text);
    bytes.U32(deviceType).U32(masks.deviceContent).U32(masks.deviceSub).U32(masks.contentTransfer);
    bytes.U32(masks.contentTransferSub).U32(static_cast<uint32_t>(table.size()));
    for (const ListedSection& listed : table) {
      bytes.Guid(listed.guid).U64(listed.offset).U64(listed.length).U32(listed.itemCount);
      bytes.U32(static_cast<uint32_t>(listed.subItems.size()));
      for (const auto& [id, offset] : listed.subItems) bytes.U32(id).U64(offset);
    }
    return bytes.Get();
  }
};

}  // namespace backuptest
