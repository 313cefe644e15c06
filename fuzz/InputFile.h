// The one file of the temporary folder that a target over backup files
// rewrites for each input; removed when the process ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace fuzzing {

inline const WCHAR* InputPath() {
  static WCHAR inputPath[MAX_PATH] = {};
  if (inputPath[0] == u'\0') {
    WCHAR folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    if (GetTempFileNameW(folder, u"xrb", 0, inputPath) != 0) std::atexit([] { DeleteFileW(InputPath()); });
  }
  return inputPath;
}

inline bool WriteInput(const uint8_t* data, size_t size) {
  HANDLE file = CreateFileW(InputPath(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const BOOL succeeded = WriteFile(file, data, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
  return succeeded && written == size;
}

}  // namespace fuzzing
