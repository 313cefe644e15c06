// Hand-made user-file sections: stored files with the index that points at
// them, laid out as the handler writes them, and fields a test may spoil.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/FileIndex.h"
#include "backup/XrbSections.h"
#include "tests/backup/ContainerTestSupport.h"

namespace backuptest {

struct StoredEntry {
  StoredEntry(std::u16string folderText, std::u16string nameText, std::string content)
      : folder(std::move(folderText)), name(std::move(nameText)), bytes(std::move(content)) {}
  StoredEntry& At(uint64_t where) {
    offset = where;
    return *this;
  }
  StoredEntry& Sized(uint32_t bytesListed) {
    size = bytesListed;
    return *this;
  }
  StoredEntry& Stamped(uint32_t attributeWord, uint64_t fileTime) {
    attributes = attributeWord;
    time = fileTime;
    return *this;
  }

  std::u16string folder;
  std::u16string name;
  std::string bytes;
  std::optional<uint64_t> offset;     // else where its bytes are
  std::optional<uint32_t> checkWord;  // else that of its bytes
  std::optional<uint32_t> size;       // else the number of its bytes
  uint32_t attributes = 0x700;
  uint64_t time = 133'500'000'000'000'000ull;
};

struct StoredSection {
  GUID guid;
  std::vector<StoredEntry> entries;
};

inline constexpr uint64_t kFirstSectionOffset = 116;
inline constexpr uint64_t kSectionFields = 44;

// The index sub-item's payload for entries whose bytes start at `dataStart`.
inline Bytes IndexPayload(const std::vector<StoredEntry>& entries, uint64_t dataStart) {
  ByteBuilder index;
  index.U32(1).U32(static_cast<uint32_t>(entries.size()));
  uint64_t at = dataStart;
  for (const StoredEntry& entry : entries) {
    const uint32_t size = entry.size.value_or(static_cast<uint32_t>(entry.bytes.size()));
    index.U64(entry.offset.value_or(at)).String(entry.folder).String(entry.name);
    index.U32(entry.attributes).U32(size).U32(static_cast<uint32_t>(entry.time >> 32));
    index.U32(static_cast<uint32_t>(entry.time));
    index.U32(entry.checkWord.value_or(
        backup::CheckWordOf(reinterpret_cast<const uint8_t*>(entry.bytes.data()), entry.bytes.size())));
    at += entry.bytes.size();
  }
  return index.Get();
}

// A container of user-file sections, one after the other, with its header.
inline Bytes UserFileContainer(const std::vector<StoredSection>& sections,
                               const std::vector<std::u16string>& strings = {u"SN", u"ID", u"S3", u"S4", u"S5"}) {
  std::vector<SectionLayout> layouts;
  uint64_t offset = kFirstSectionOffset;
  for (const StoredSection& section : sections) {
    Bytes data;
    for (const StoredEntry& entry : section.entries) data.insert(data.end(), entry.bytes.begin(), entry.bytes.end());
    const uint64_t dataStart = offset + kSectionFields + 4;
    const Bytes index = IndexPayload(section.entries, dataStart);
    layouts.push_back({section.guid,
                       {},
                       {{backup::XrbSubItemFileData, data}, {backup::XrbSubItemFileIndex, index}},
                       static_cast<uint32_t>(section.entries.size())});
    offset += kSectionFields + 4 + data.size() + 4 + index.size();
  }
  HandMadeContainer container(layouts);
  return container.WithHeader(strings);
}

}  // namespace backuptest
