/*
 * Sends a backup's writes to a temporary file and renames it over the target at the end: Create
 * comes first, PathFor before each open, Commit last, and without a successful Commit the file is
 * deleted along with staged_.
 */
#include "backup/StagedContainer.h"

#include "RuvResultCodes.h"
#include "backup/ContainerFile.h"
#include "backup/ContainerPath.h"
#include "backup/FileAccess.h"
#include "platform/FileStatus.h"
#include "platform/Files.h"

namespace backup {

uint32_t StagedContainer::Create() {
  usable_ = IsUsableContainerPath(target_.c_str());
  if (!usable_) return ResultOk;
  return staged_.CreateIn(ContainerFolderOf(target_.c_str()).c_str(), u"DEU");
}

uint32_t StagedContainer::PathFor(uint32_t mode, const WCHAR** path) {
  if (!usable_) {
    *path = target_.c_str();
    return ResultOk;
  }
  *path = staged_.Path();
  // Later appends must not copy again, or they would wipe what earlier handlers wrote.
  const bool firstAppend = mode == FileAccessAppend && !opened_;
  opened_ = true;
  struct _stat64 status {};
  if (!firstAppend || _wstat64(target_.c_str(), &status) != 0) return ResultOk;
  return CopyFileW(target_.c_str(), staged_.Path(), FALSE) ? ResultOk : LastErrorResult();
}

uint32_t StagedContainer::Commit() {
  if (!usable_ || !opened_) return ResultOk;
  if (!MoveFileExW(staged_.Path(), target_.c_str(), MOVEFILE_REPLACE_EXISTING)) return LastErrorResult();
  // After the move the temporary name is gone, so staged_ must not delete it.
  staged_.Release();
  return ResultOk;
}

}  // namespace backup
