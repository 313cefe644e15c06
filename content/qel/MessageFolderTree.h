// The folder tree of the first family's message classes: the root "\" and
// one sub-folder per message folder of the phone, and the release of the
// phone's folder-list reply, whose layout both message groups share.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "RuvContentAccess.h"
#include "content/ItemIdMap.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

struct MessageFolderOfTree {
  uint32_t id;
  uint32_t options;
  platform::BstrOwner name;  // may be null: a folder without a name
};

// Fills `root` with the folders, in their order, and registers each in
// `folderMap` under `deviceFolder` (none: the folder's own id).
void FillMessageFolderTree(CA_FOLDER_INFO* root, std::vector<MessageFolderOfTree>& folders, CItemIdMap& folderMap,
                           std::optional<uint32_t> deviceFolder);

// Frees the names and the entries of a folder-list reply however it is left.
template <class List>
struct FolderListRelease {
  List& list;
  explicit FolderListRelease(List& reply) : list(reply) {}
  FolderListRelease(const FolderListRelease&) = delete;
  FolderListRelease& operator=(const FolderListRelease&) = delete;
  ~FolderListRelease() {
    for (uint8_t i = 0; list.entries != nullptr && i < list.count; ++i) SysFreeString(list.entries[i].name);
    CoTaskMemFree(list.entries);
  }
};
