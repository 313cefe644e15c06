// The file a backup call writes instead of its target: a new file beside the
// target, which takes the target's place in one rename only when the whole
// call succeeded. A call that fails leaves the path as it was: an earlier
// file there unchanged, and no file where there was none.
#pragma once

#include <cstdint>
#include <string>

#include "backup/TemporaryFile.h"
#include "platform/Types.h"

namespace backup {

class StagedContainer {
 public:
  explicit StagedContainer(const WCHAR* target) : target_(target) {}
  StagedContainer(const StagedContainer&) = delete;
  StagedContainer& operator=(const StagedContainer&) = delete;

  // Makes the new file in the target's folder. A target that is no usable
  // container path is handed on as it is, for the handlers' open to refuse
  // before anything is written; the file system's failure otherwise.
  uint32_t Create();
  // The path a handler opens in `mode`. The first handler that appends
  // starts from a copy of the file at the target, if there is one.
  uint32_t PathFor(uint32_t mode, const WCHAR** path);
  // Puts what the handlers wrote in place of the target; nothing when no
  // handler opened the file. Until then, and when this fails, the new file
  // goes with the object.
  uint32_t Commit();

 private:
  std::u16string target_;
  TemporaryFile staged_;
  bool usable_ = false;
  bool opened_ = false;
};

}  // namespace backup
