/*
 * Builds the two-level folder tree a content-access caller receives, with each sub-folder pointing
 * back to the root, and registers the folder ids in the map. The root is filled last, after
 * everything that can throw, so a failure leaves it as the caller had it.
 */
#include "content/qel/MessageFolderTree.h"

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"

void FillMessageFolderTree(CA_FOLDER_INFO* root, std::vector<MessageFolderOfTree>& folders, CItemIdMap& folderMap,
                           std::optional<uint32_t> deviceFolder) {
  platform::BstrOwner name(SysAllocString(u"\\"));
  platform::BstrOwner path(SysAllocString(u"\\"));
  if (!name || !path) throw uint32_t{ErrorOutOfMemory};
  auto* subFolders = folders.empty() ? nullptr
                                     : static_cast<CA_FOLDER_INFO*>(HeapAllocCopy(
                                           BlockSize(folders.size(), sizeof(CA_FOLDER_INFO)), nullptr));
  if (!folders.empty() && subFolders == nullptr) throw uint32_t{ErrorOutOfMemory};
  for (size_t i = 0; i < folders.size(); ++i) {
    CA_FOLDER_INFO& folder = subFolders[i];
    folder = CA_FOLDER_INFO{};
    folder.size = sizeof(CA_FOLDER_INFO);
    folder.folderId = folders[i].id;
    folder.options = folders[i].options;
    // The name passes to the tree; `folders` is left without its names and cannot fill a second
    // tree.
    folder.name = folders[i].name.release();
    folder.parent = root;
    // When a device folder is given, all the folders are registered under that one code.
    folderMap.AddFolder(deviceFolder.value_or(folders[i].id), folders[i].id);
  }
  root->folderId = 0;
  root->options = 0;
  root->name = name.release();
  root->path = path.release();
  root->subFolderCount = static_cast<uint32_t>(folders.size());
  root->subFolders = subFolders;
  root->parent = nullptr;
}
