// A file of one copy's own in the user's temporary folder, or in a folder
// the owner names: its name is unique, so two backups at once never share
// it, and it goes with its owner unless the owner has moved it away.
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

  // Creates the file, empty, its name beginning with `prefix`;
  // ErrorUnexpected when the folder or a name cannot be had.
  uint32_t Create(const WCHAR* prefix);
  // The same in `folder`; the file system's failure when no file can be made there.
  uint32_t CreateIn(const WCHAR* folder, const WCHAR* prefix);
  const WCHAR* Path() const { return path_; }
  // The file no longer is the owner's to delete (it was moved into place).
  void Release() { created_ = false; }

 private:
  WCHAR path_[MAX_PATH] = {};
  bool created_ = false;
};

}  // namespace backup
