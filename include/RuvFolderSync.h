// The folder-synchronisation family: the records of a scanned folder tree.
//
// A scan of a sync item builds a tree of these records; the family hands
// them to the caller's filters, conflict resolvers and pre-delete callbacks.
// Their layout (64-bit, natural alignment) is part of the interface: a caller
// reads each field where the library writes it. Strings are BSTRs owned by
// the tree; the caller reads them and never frees them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvPlatform.h"

// The same alias as the platform's: UTF-16 text with its length before it.
using BSTR = char16_t*;

struct SYNC_FOLDER_INFO;

// One file of a scanned tree.
struct SYNC_FILE_INFO {
  uint32_t size;  // 48
  SYNC_FOLDER_INFO* parent;
  BSTR name;
  uint32_t attributes;
  FILETIME modified;  // two 32-bit halves at 28, so not 8-aligned
  uint64_t fileSize;
};
static_assert(sizeof(SYNC_FILE_INFO) == 48);
static_assert(offsetof(SYNC_FILE_INFO, parent) == 8);
static_assert(offsetof(SYNC_FILE_INFO, name) == 16);
static_assert(offsetof(SYNC_FILE_INFO, attributes) == 24);
static_assert(offsetof(SYNC_FILE_INFO, modified) == 28);
static_assert(offsetof(SYNC_FILE_INFO, fileSize) == 40);

// One folder of a scanned tree. The location is the path of the parent folder
// relative to the item root, beginning and ending with a backslash: "\" for
// the root and its own sub-folders, "\A\" for the sub-folders of A.
struct SYNC_FOLDER_INFO {
  uint32_t size;  // 88
  SYNC_FOLDER_INFO* parent;  // null for the root
  BSTR name;                 // null for the root
  uint32_t attributes;
  FILETIME modified;
  BSTR location;
  void* item;  // the item that owns the tree
  uint32_t subFolderCount;
  SYNC_FOLDER_INFO* subFolders;  // contiguous; may end with spare zeroed records
  uint32_t fileCount;
  SYNC_FILE_INFO* files;  // contiguous; may end with spare zeroed records
};
static_assert(sizeof(SYNC_FOLDER_INFO) == 88);
static_assert(offsetof(SYNC_FOLDER_INFO, parent) == 8);
static_assert(offsetof(SYNC_FOLDER_INFO, name) == 16);
static_assert(offsetof(SYNC_FOLDER_INFO, attributes) == 24);
static_assert(offsetof(SYNC_FOLDER_INFO, modified) == 28);
static_assert(offsetof(SYNC_FOLDER_INFO, location) == 40);
static_assert(offsetof(SYNC_FOLDER_INFO, item) == 48);
static_assert(offsetof(SYNC_FOLDER_INFO, subFolderCount) == 56);
static_assert(offsetof(SYNC_FOLDER_INFO, subFolders) == 64);
static_assert(offsetof(SYNC_FOLDER_INFO, fileCount) == 72);
static_assert(offsetof(SYNC_FOLDER_INFO, files) == 80);
