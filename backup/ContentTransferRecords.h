// The records of the item-level sections: one stored VERSIT_DATA, one note,
// one multimedia message, and the folder sub-item that groups messages and
// bookmarks. Writers append to the open section of a CFileAccess; the reader
// takes them back bounded by the section (or sub-item) that holds them, so
// that no count or length read from a file reaches past it: such a record
// answers ErrorBadSection before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "RuvContentAccess.h"
#include "backup/FileAccess.h"
#include "platform/Owners.h"

namespace backup {

// The fixed part of a stored VERSIT_DATA; `length` bytes of text follow.
struct XrbVersitRecord {
  uint32_t size;    // the VERSIT_DATA size field, passed on unchanged
  uint32_t second;  // the VERSIT_DATA second field, passed on unchanged
  uint32_t length;  // bytes of text
};
static_assert(sizeof(XrbVersitRecord) == 12);
static_assert(offsetof(XrbVersitRecord, length) == 8);

inline constexpr uint32_t XrbVersitSize = 24;
inline constexpr uint32_t XrbNoteSize = 16;
inline constexpr uint32_t XrbMmsSize = 56;
inline constexpr uint32_t XrbAddressSize = 16;
inline constexpr uint32_t XrbDateTimeSize = 20;

// The smallest stored form of each record, which bounds a count by the bytes
// that are left: a versit header, a note's size and empty string, a
// multimedia record without addresses or data.
inline constexpr uint32_t XrbVersitMinimum = sizeof(XrbVersitRecord);
inline constexpr uint32_t XrbNoteMinimum = 4 + 2;
inline constexpr uint32_t XrbMmsMinimum = 4 + 4 + 1 + XrbDateTimeSize + 4;
inline constexpr uint32_t XrbAddressMinimum = 4 + 4 + 2;

// Each writes the record's fields in order; the first failed write is the answer.
uint32_t WriteVersitRecord(CFileAccess& file, const VERSIT_DATA& record);
uint32_t WriteNoteRecord(CFileAccess& file, uint32_t size, const WCHAR* text);
uint32_t WriteMmsRecord(CFileAccess& file, const CA_MMS_DATA& record);

// A versit record read back: its header fields as stored, its own text.
struct StoredVersit {
  VERSIT_DATA data{};
  std::unique_ptr<uint8_t[]> text;
};

struct StoredNote {
  uint32_t size = 0;
  platform::BstrOwner text;
};

// A multimedia record read back; `data.addresses` and `data.data` point
// into the owners below.
struct StoredMms {
  StoredMms() = default;
  StoredMms(const StoredMms&) = delete;
  StoredMms& operator=(const StoredMms&) = delete;
  CA_MMS_DATA data{};
  std::unique_ptr<ITEM_ADDRESS[]> addresses;
  std::vector<platform::BstrOwner> addressTexts;
  std::unique_ptr<uint8_t[]> bytes;
};

// Reads the records of the open section from the current position up to
// `end`. Every read that would cross `end` throws ErrorBadSection; a block
// that cannot be allocated throws ErrorOutOfMemory.
class ContentRecordReader {
 public:
  ContentRecordReader(CFileAccess& file, uint64_t end);
  // Up to the end of the open section.
  explicit ContentRecordReader(CFileAccess& file);

  uint32_t ReadDWord();
  uint16_t ReadWord();
  uint8_t ReadByte();
  // Null for a string of 0 units.
  platform::BstrOwner ReadString();
  // The unit count of a string whose units are then skipped over, with the
  // position of its first unit.
  uint16_t SkipString(uint64_t* firstUnit);
  // A record count, refused when `minimumRecord` bytes for each cannot follow.
  uint32_t ReadCount(uint32_t minimumRecord);
  void Skip(uint64_t count);
  uint64_t Position() const { return position_; }
  uint64_t Remaining() const { return end_ - position_; }
  // Throws ErrorBadSection unless `count` more bytes are there.
  void Need(uint64_t count) const;
  // `count` bytes into `buffer`.
  void ReadInto(uint32_t count, void* buffer);

  XrbVersitRecord ReadVersitHeader();
  StoredVersit ReadVersit();
  StoredNote ReadNote();
  // Everything before the PDU; the answer is its length, which is not yet
  // checked against what is left.
  uint32_t ReadMmsHeader(StoredMms& record);
  void ReadMms(StoredMms& record);

 private:
  CFileAccess& file_;
  uint64_t position_;
  uint64_t end_;
};

}  // namespace backup
