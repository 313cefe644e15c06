// A file of one copy's own in the user's temporary folder: its name is
// unique, so two backups at once never share it, and it goes with its owner.
#pragma once

#include <cstdint>

#include "platform/Folders.h"
#include "platform/Types.h"

namespace backup {

class TemporaryFile {
 public:
  TemporaryFile() = default;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile();

  // Creates the file, empty; ErrorUnexpected when the folder or a name
  // cannot be had.
  uint32_t Create();
  const WCHAR* Path() const { return path_; }

 private:
  WCHAR path_[MAX_PATH] = {};
  bool created_ = false;
};

}  // namespace backup
