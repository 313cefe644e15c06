// CQvbReader: walks an old content file item by item. Every count and
// length the file gives is checked against the bytes it still holds before
// anything is allocated for it, so a damaged or hostile file cannot make the
// reader reserve more than the file's own size.
#pragma once

#include <cstdint>

#include "backup/ContainerFile.h"
#include "backup/qvb/QvbRecords.h"
#include "platform/Owners.h"

class CQvbReader {
 public:
  CQvbReader() = default;
  CQvbReader(const CQvbReader&) = delete;
  CQvbReader& operator=(const CQvbReader&) = delete;

  // Opens the file and reads its header. A reader is opened once: a second
  // Open answers ErrorBadPointer (its strings are still held).
  uint32_t Open(const WCHAR* path);
  // Copies version, item count and both device strings; the language stays null.
  uint32_t GetHeaderInfo(QVBHeaderInfo* out);
  // 0 with the next item, ErrorNoMoreItems after the item count's last.
  uint32_t ReadNextItem(QVBElement* item);
  // Closes only the file: the header strings stay until the reader goes.
  void Close() { file_.Close(); }

  uint32_t Version() const { return version_; }

 private:
  void ReadDWord(uint32_t* out);
  void ReadString(BSTR* out, bool wide);
  void ReadBlob(uint8_t** data, uint32_t* length);
  void ReadItem(QVBElement* item);
  // Reads up to `count` bytes; the number read.
  uint32_t ReadSome(void* buffer, uint32_t count);
  uint64_t Remaining() const { return size_ - position_; }
  bool Wide() const { return version_ == kQvbWideVersion; }

  backup::ContainerFile file_;
  platform::BstrOwner path_;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  uint32_t version_ = 0;
  platform::BstrOwner firstDeviceString_;
  platform::BstrOwner secondDeviceString_;
  uint32_t itemCount_ = 0;
  uint32_t itemsRead_ = 0;  // the items read so far, plus one
};
