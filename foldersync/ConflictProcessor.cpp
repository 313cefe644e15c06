/*
 * Settles a conflict between two files by walking both registered sets; a non-zero answer does not
 * end the walk, it only keeps later members from being called.
 */
#include "foldersync/ConflictProcessor.h"

#include "RuvCallbacks.h"

uint32_t CConflictProcessor::Resolve(const SYNC_FILE_INFO* first, const SYNC_FILE_INFO* second) {
  uint32_t answer = 0;
  ForEachCallback([&](void* member) {
    if (answer == 0 && member != nullptr)
      answer = reinterpret_cast<FolderSyncConflictCallback>(member)(this, first, second);
  });
  ForEachListener([&](void* member) {
    if (answer == 0 && member != nullptr)
      answer = static_cast<CFolderSyncConflictResolver*>(member)->ResolveConflict(first, second);
  });
  return answer;
}
