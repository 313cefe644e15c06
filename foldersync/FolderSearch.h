// A folder search handle, closed when it goes; -1 owns nothing.
#pragma once

#include <cstdint>

#include "platform/RuntimeFiles.h"

namespace foldersync {

class FolderSearch {
 public:
  explicit FolderSearch(intptr_t handle) : handle_(handle) {}
  ~FolderSearch() {
    if (handle_ != -1) _findclose(handle_);
  }
  FolderSearch(const FolderSearch&) = delete;
  FolderSearch& operator=(const FolderSearch&) = delete;
  intptr_t Get() const { return handle_; }

 private:
  intptr_t handle_;
};

}  // namespace foldersync
