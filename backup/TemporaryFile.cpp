/*
 * Creates a uniquely named file and deletes it on destruction as long as created_ is still set.
 */
#include "backup/TemporaryFile.h"

#include "RuvResultCodes.h"
#include "backup/ContainerFile.h"
#include "platform/Files.h"

namespace backup {

TemporaryFile::~TemporaryFile() {
  if (created_) DeleteFileW(path_);
}

uint32_t TemporaryFile::Create(const WCHAR* prefix) {
  WCHAR folder[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  // A length of MAX_PATH or more means the path did not fit and folder holds nothing usable.
  if (length == 0 || length >= MAX_PATH) return ErrorUnexpected;
  return CreateIn(folder, prefix) == ResultOk ? ResultOk : ErrorUnexpected;
}

uint32_t TemporaryFile::CreateIn(const WCHAR* folder, const WCHAR* prefix) {
  // With 0 as the number, the system picks a free name and creates the file itself.
  if (GetTempFileNameW(folder, prefix, 0, path_) == 0) return LastErrorResult();
  created_ = true;
  return ResultOk;
}

}  // namespace backup
