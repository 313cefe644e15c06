// The records of a scanned tree: their allocation, their release without
// recursion on the tree's depth, their keys and paths, and the checks that
// keep every name of a tree inside the item's root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "RuvFolderSync.h"
#include "foldersync/SyncKeyPool.h"
#include "platform/Types.h"

namespace foldersync {

inline constexpr uint32_t kFileRecordSize = 48;
inline constexpr uint32_t kFolderRecordSize = 88;

std::u16string_view TextOf(const char16_t* text);
bool HasName(const char16_t* name);

// A BSTR copy; ErrorUnexpected when none can be had.
BSTR CopyText(std::u16string_view text);
// `count` zeroed records from the task allocator (null for 0); ErrorOutOfMemory.
SYNC_FILE_INFO* AllocateFiles(uint32_t count);
SYNC_FOLDER_INFO* AllocateFolders(uint32_t count);

// Whose the file names of a tree are: each record's own BSTR, freed with it,
// or the texts of a key pool that outlives the tree.
enum class FileNames { Owned, Pooled };

// Fills a zeroed record below `parent`; a folder without parent is the root,
// with location "\" and no name, and a folder's location is its parent's key.
void FillFolderRecord(SYNC_FOLDER_INFO& out, SYNC_FOLDER_INFO* parent, void* item, uint32_t attributes,
                      FILETIME modified, std::u16string_view name);
// The name is the pool's text beside the file's key when a pool is given,
// else a BSTR of its own.
void FillFileRecord(SYNC_FILE_INFO& out, SYNC_FOLDER_INFO* parent, uint32_t attributes, FILETIME modified,
                    uint64_t fileSize, std::u16string_view name, CSyncKeyPool* names = nullptr);

// Frees the record's strings and zeroes it.
void ClearFile(SYNC_FILE_INFO& file, FileNames names = FileNames::Owned);
// Frees everything below the folder and its own strings, and zeroes it.
void ClearFolder(SYNC_FOLDER_INFO& folder, FileNames names = FileNames::Owned);
// ClearFolder, then the record itself.
void FreeTree(SYNC_FOLDER_INFO* root, FileNames names = FileNames::Owned);

// The folder key: the location with a trailing backslash, then the name and a
// backslash when there is a name ("\" for the root, "\A\" for A in it).
std::u16string FolderKey(const SYNC_FOLDER_INFO& folder);
// The folder's key followed by the file name; empty when the file has no name
// or no parent.
std::u16string FileKey(const SYNC_FILE_INFO& file);
// The location of the folder's sub-folders: the folder key.
inline std::u16string LocationBelow(const SYNC_FOLDER_INFO& folder) { return FolderKey(folder); }

// A name that stays one entry of its folder.
bool IsPlainName(std::u16string_view name);
// "\" followed by plain names, each ending in "\".
bool IsPlainLocation(std::u16string_view location);
// A plain location and a plain name, or the root: location "\" without name.
bool IsPlainFolder(const SYNC_FOLDER_INFO& folder);
// A plain name in a plain folder.
bool IsPlainFile(const SYNC_FILE_INFO& file);

// Seconds since 1970 (UTC) as a FILETIME.
FILETIME FileTimeFromUnixSeconds(int64_t seconds);

}  // namespace foldersync
