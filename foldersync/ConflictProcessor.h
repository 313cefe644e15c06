// The conflict resolvers of a synchronisation handle: callbacks and
// CFolderSyncConflictResolver objects, asked in turn until one decides.
#pragma once

#include <cstdint>

#include "RuvFolderSync.h"
#include "core/SetBase.h"

class CFolderSync;

class CConflictProcessor : public CSetBase {
 public:
  explicit CConflictProcessor(CFolderSync* handle) : handle_(handle) {}

  // The first answer that is not 0: callbacks first, then objects, each set
  // in its order; 0 when none decides.
  uint32_t Resolve(const SYNC_FILE_INFO* first, const SYNC_FILE_INFO* second);

  CFolderSync* Handle() const { return handle_; }

 private:
  CFolderSync* handle_;
};
