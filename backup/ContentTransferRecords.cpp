/*
 * Converts item records between memory and their stored form. The writers put the fields out one
 * by one and the reader takes them back in the same order, so the two sides must change together.
 * The reader keeps its own position_ beside the file's: ReadInto and Skip move both, and Need
 * measures against position_. Nothing else may move the file while a reader is in use, or the
 * bounds no longer match the bytes read.
 */
#include "backup/ContentTransferRecords.h"

#include <new>

#include "RuvResultCodes.h"
#include "core/Guarded.h"

namespace backup {

namespace {

// Keeps the first failure of a run of writes.
class WriteRun {
 public:
  // Later writes of a run are still attempted after a failure; only the first code is kept.
  void operator()(uint32_t result) {
    if (result_ == ResultOk) result_ = result;
  }
  uint32_t Result() const { return result_; }

 private:
  uint32_t result_ = ResultOk;
};

template <class T>
std::unique_ptr<T[]> ZeroedArray(size_t count) {
  // The empty parentheses zero the elements, so pointers not yet filled in are null.
  std::unique_ptr<T[]> made(new (std::nothrow) T[count]());
  if (made == nullptr) throw uint32_t{ErrorOutOfMemory};
  return made;
}

}  // namespace

uint32_t WriteVersitRecord(CFileAccess& file, const VERSIT_DATA& record) {
  WriteRun run;
  run(file.WriteDWord(record.size));
  run(file.WriteDWord(record.reserved));
  run(file.WriteDWord(record.length));
  if (record.length != 0) run(file.WriteBytes(record.length, record.text));
  return run.Result();
}

// The size is stored as given, not derived from the text; ReadNote hands it back for the caller to
// judge.
uint32_t WriteNoteRecord(CFileAccess& file, uint32_t size, const WCHAR* text) {
  WriteRun run;
  run(file.WriteDWord(size));
  run(file.WriteString(text));
  return run.Result();
}

uint32_t WriteMmsRecord(CFileAccess& file, const CA_MMS_DATA& record) {
  WriteRun run;
  run(file.WriteDWord(record.size));
  run(file.WriteDWord(record.flags));
  run(file.WriteByte(record.addressCount));
  for (uint32_t number = 0; number < record.addressCount && record.addresses != nullptr; ++number) {
    const ITEM_ADDRESS& address = record.addresses[number];
    run(file.WriteDWord(address.size));
    run(file.WriteDWord(address.kind));
    run(file.WriteString(address.address));
  }
  run(file.WriteBytes(sizeof(record.date), &record.date));
  run(file.WriteDWord(record.dataSize));
  if (record.dataSize != 0) run(file.WriteBytes(record.dataSize, record.data));
  return run.Result();
}

ContentRecordReader::ContentRecordReader(CFileAccess& file, uint64_t end)
    : file_(file), position_(file.GetPosition()), end_(end < position_ ? position_ : end) {}

ContentRecordReader::ContentRecordReader(CFileAccess& file) : ContentRecordReader(file, file.GetSectionEnd()) {}

void ContentRecordReader::Need(uint64_t count) const {
  // Comparing with what remains avoids adding count to position_, a sum that could overflow.
  if (count > Remaining()) throw uint32_t{ErrorBadSection};
}

void ContentRecordReader::ReadInto(uint32_t count, void* buffer) {
  Need(count);
  if (count == 0) return;
  // position_ advances only after a successful read.
  core::ThrowIfFailed(file_.ReadBytes(count, buffer));
  position_ += count;
}

uint32_t ContentRecordReader::ReadDWord() {
  uint32_t value = 0;
  ReadInto(sizeof(value), &value);
  return value;
}

uint16_t ContentRecordReader::ReadWord() {
  uint16_t value = 0;
  ReadInto(sizeof(value), &value);
  return value;
}

uint8_t ContentRecordReader::ReadByte() {
  uint8_t value = 0;
  ReadInto(sizeof(value), &value);
  return value;
}

platform::BstrOwner ContentRecordReader::ReadString() {
  uint16_t units = 0;
  ReadInto(sizeof(units), &units);
  if (units == 0) return nullptr;
  // Tested before the allocation. A string is a 16-bit count and its units, with no terminator
  // stored: 3 units take 2 + 6 bytes.
  Need(uint64_t{units} * sizeof(char16_t));
  platform::BstrOwner text(SysAllocStringLen(nullptr, units));
  if (text == nullptr) throw uint32_t{ErrorOutOfMemory};
  ReadInto(units * sizeof(char16_t), text.get());
  return text;
}

uint16_t ContentRecordReader::SkipString(uint64_t* firstUnit) {
  uint16_t units = 0;
  ReadInto(sizeof(units), &units);
  // Taken between the count and the skip, so it marks the text itself.
  if (firstUnit != nullptr) *firstUnit = position_;
  Skip(uint64_t{units} * sizeof(char16_t));
  return units;
}

uint32_t ContentRecordReader::ReadCount(uint32_t minimumRecord) {
  const uint32_t count = ReadDWord();
  // Five versit records need at least 60 bytes. The product is 64 bits wide because 0x40000000
  // records of 12 bytes would come out as 0 in 32 bits.
  Need(uint64_t{count} * minimumRecord);
  return count;
}

void ContentRecordReader::Skip(uint64_t count) {
  Need(count);
  if (count == 0) return;
  core::ThrowIfFailed(file_.SetPosition(position_ + count));
  position_ += count;
}

XrbVersitRecord ContentRecordReader::ReadVersitHeader() {
  XrbVersitRecord header{};
  header.size = ReadDWord();
  header.second = ReadDWord();
  header.length = ReadDWord();
  return header;
}

StoredVersit ContentRecordReader::ReadVersit() {
  const XrbVersitRecord header = ReadVersitHeader();
  Need(header.length);
  StoredVersit record;
  record.data = {header.size, header.second, header.length, nullptr};
  if (header.length != 0) {
    record.text = ZeroedArray<uint8_t>(header.length);
    ReadInto(header.length, record.text.get());
    // Points into the heap block that record.text owns, so it stays valid when the record is moved
    // to the caller.
    record.data.text = record.text.get();
  }
  return record;
}

StoredNote ContentRecordReader::ReadNote() {
  StoredNote note;
  note.size = ReadDWord();
  note.text = ReadString();
  return note;
}

uint32_t ContentRecordReader::ReadMmsHeader(StoredMms& record) {
  record.data.size = ReadDWord();
  record.data.flags = ReadDWord();
  record.data.addressCount = ReadByte();
  if (record.data.addressCount != 0) {
    // Three addresses need at least 30 bytes, tested before the array is allocated.
    Need(uint64_t{record.data.addressCount} * XrbAddressMinimum);
    record.addresses = ZeroedArray<ITEM_ADDRESS>(record.data.addressCount);
    record.data.addresses = record.addresses.get();
    for (uint32_t number = 0; number < record.data.addressCount; ++number) {
      ITEM_ADDRESS& address = record.addresses[number];
      address.size = ReadDWord();
      address.kind = ReadDWord();
      record.addressTexts.push_back(ReadString());
      // Borrowed from the owner in addressTexts. Growth of the vector moves the owners, not the
      // strings, so earlier addresses stay valid.
      address.address = record.addressTexts.back().get();
    }
  }
  ReadInto(sizeof(record.data.date), &record.data.date);
  record.data.dataSize = ReadDWord();
  return record.data.dataSize;
}

void ContentRecordReader::ReadMms(StoredMms& record) {
  const uint32_t length = ReadMmsHeader(record);
  // ReadMmsHeader leaves the length unchecked, so it is tested here before memory is taken for it.
  // With length 0, data.data stays null.
  Need(length);
  if (length == 0) return;
  record.bytes = ZeroedArray<uint8_t>(length);
  ReadInto(length, record.bytes.get());
  record.data.data = record.bytes.get();
}

}  // namespace backup
