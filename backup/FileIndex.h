// The file index of a user-file section: one XrbFileIndexEntry per stored
// file, naming it and pointing into the section's file-data sub-item.
//
// Payload of the index sub-item (little-endian): u32 format (1), u32 count,
// then per entry u64 offset, XrbString folder, XrbString name, u32
// attributes, u32 size, u32 time high, u32 time low, u32 check word.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "backup/FileAccess.h"
#include "platform/Owners.h"

namespace backup {

inline constexpr uint32_t XrbSubItemFileData = 0x1001;
inline constexpr uint32_t XrbSubItemFileIndex = 0x1002;
inline constexpr uint32_t kFileIndexFormat = 1;
// An entry with both strings empty.
inline constexpr uint64_t kFileIndexEntryMinimumSize = 8 + 2 + 2 + 5 * 4;

}  // namespace backup

// One stored user file, as the handler keeps it in memory.
struct XrbFileIndexEntry {
  platform::BstrOwner folder;  // relative to the gallery root; null for the root itself
  platform::BstrOwner name;
  uint32_t attributes = 0;
  FILETIME modified{};
  uint32_t size = 0;
  uint32_t checkWord = 0;
  uint64_t offset = 0;  // absolute, in the container
};

namespace backup {

using FileIndex = std::vector<std::unique_ptr<XrbFileIndexEntry>>;

// The first four content bytes, little-endian; a shorter file is zero-padded.
uint32_t CheckWordOf(const uint8_t* content, uint64_t size);
// Whether the first min(4, size) content bytes are those of the check word.
bool MatchesCheckWord(uint32_t checkWord, const uint8_t* content, uint64_t size);
// Whether the entry's bytes lie between `begin` and `end`.
bool EntryLiesWithin(const XrbFileIndexEntry& entry, uint64_t begin, uint64_t end);
// The folder followed by the name.
std::u16string EntryPath(const XrbFileIndexEntry& entry);

// Writes the payload of the index sub-item at the current position of the
// open section; the first failed write.
uint32_t WriteFileIndexPayload(CFileAccess& file, const FileIndex& index);
// Reads the payload from the current position, never past `end`: a format
// other than 1, a count the bytes up to `end` cannot hold or an entry that
// runs past it give ErrorBadBackupFile and leave `index` empty.
uint32_t ReadFileIndexPayload(CFileAccess& file, uint64_t end, FileIndex& index);

}  // namespace backup
