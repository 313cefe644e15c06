// The family's free functions for the listings and folder trees it hands out.
#include "RuvContentAccess.h"
#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"

uint32_t CAFreeIdListStructure(CA_ID_LIST* list) {
  if (IsBadCodePtr(list)) return ErrorBadPointer;
  if (list->size != sizeof(CA_ID_LIST)) return ErrorBadArgument;
  if (list->count == 0 || IsBadCodePtr(list->items)) return ResultOk;
  for (uint32_t at = 0; at < list->count; ++at) {
    CA_ITEM_ID& id = list->items[at];
    SafeHeapFree(id.key, false);
    id.key = nullptr;
  }
  // The listing held the caller's data: its memory goes back wiped.
  SafeHeapFree(list->items, true);
  list->items = nullptr;
  return ResultOk;
}

uint32_t CAFreeFolderInfoStructure(CA_FOLDER_INFO* folder) {
  if (IsBadCodePtr(folder)) return ErrorBadPointer;
  if (folder->size != sizeof(CA_FOLDER_INFO)) return ErrorBadArgument;
  SafeSysFreeString(folder->name);
  folder->name = nullptr;
  SafeSysFreeString(folder->path);
  folder->path = nullptr;
  uint32_t result = ResultOk;
  if (folder->subFolderCount > 0 && !IsBadCodePtr(folder->subFolders)) {
    for (uint32_t at = 0; at < folder->subFolderCount; ++at) result = CAFreeFolderInfoStructure(&folder->subFolders[at]);
    SafeHeapFree(folder->subFolders, true);
    folder->subFolders = nullptr;
  }
  return result;
}
