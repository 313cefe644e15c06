// One entry of a sync item: a file or folder of its tree under its relative
// path, held by its item; the key belongs to the entry, the record to the
// item's tree.
#pragma once

#include <cstdint>

#include "platform/Types.h"

class CAbstractSyncItem;

struct CSyncEntry {
  BSTR key;  // compared without regard to case; folder keys end with "\"
  void* record;  // SYNC_FILE_INFO or SYNC_FOLDER_INFO
  uint32_t visited;
  CAbstractSyncItem* item;
};
