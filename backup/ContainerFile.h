// The file handle under the backup container: one open file, closed with
// its owner, whose operations answer 0 or the file system's failure as a
// result code (the last error under 0x80070000).
#pragma once

#include <cstdint>

#include "platform/Files.h"

namespace backup {

class ContainerFile {
 public:
  ContainerFile() = default;
  ContainerFile(const ContainerFile&) = delete;
  ContainerFile& operator=(const ContainerFile&) = delete;
  ~ContainerFile() { Close(); }

  // CreateFileW's access, sharing and disposition.
  uint32_t Open(const WCHAR* path, DWORD access, DWORD shareMode, DWORD disposition);
  void Close();
  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }

  // Reads up to `count` bytes; fewer at the end of the file.
  uint32_t Read(void* buffer, uint32_t count, uint32_t& done);
  uint32_t Write(const void* buffer, uint32_t count);
  uint32_t Seek(uint64_t offset);
  uint32_t SeekToEnd(uint64_t& position);
  uint32_t Position(uint64_t& position);
  uint32_t Size(uint64_t& size);
  // Cuts the file at the current position.
  uint32_t Truncate();
  uint32_t Flush();
  // Creation, last access and last write all become `time`.
  uint32_t SetTimes(const FILETIME& time);

 private:
  uint32_t Move(LONGLONG distance, DWORD method, uint64_t* position);

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The result code of the calling thread's last error.
uint32_t LastErrorResult();

}  // namespace backup
