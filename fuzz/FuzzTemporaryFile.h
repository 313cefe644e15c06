// A file of the temporary folder that a fuzz target writes its inputs into,
// rewritten for each input and removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Sync.h"

class FuzzTemporaryFile {
 public:
  explicit FuzzTemporaryFile(const WCHAR* prefix) {
    WCHAR folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    GetTempFileNameW(folder, prefix, 0, path_);
  }
  FuzzTemporaryFile(const FuzzTemporaryFile&) = delete;
  FuzzTemporaryFile& operator=(const FuzzTemporaryFile&) = delete;
  ~FuzzTemporaryFile() { DeleteFileW(path_); }

  const WCHAR* Path() const { return path_; }
  bool Write(const uint8_t* data, size_t size) const {
    HANDLE file = CreateFileW(path_, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL succeeded = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    return succeeded && written == size;
  }

 private:
  WCHAR path_[MAX_PATH] = {};
};
