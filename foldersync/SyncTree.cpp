/*
 * Builds and releases the record trees that a scan fills, and derives from them the
 * backslash-separated keys by which entries are matched. Filling runs from the root down, because
 * a folder's location is copied from its parent's key; release runs the other way, because
 * sub-folder records lie inside their parent's array. Callers must release a tree with the same
 * name ownership it was filled with.
 */
#include "foldersync/SyncTree.h"

#include <cstring>
#include <vector>

#include "RuvResultCodes.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "transfer/FileNames.h"

namespace foldersync {

namespace {

// Zeroing makes every string and array pointer null, so a tree whose filling stopped halfway can
// still be released.
template <class Record>
Record* AllocateRecords(uint32_t count) {
  if (count == 0) return nullptr;
  void* block = CoTaskMemAlloc(size_t{count} * sizeof(Record));
  if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
  return static_cast<Record*>(std::memset(block, 0, size_t{count} * sizeof(Record)));
}

// Pooled names are skipped, since the pool frees them in whole blocks. The cleared pointer and
// count make a second call harmless.
void FreeFileArray(SYNC_FOLDER_INFO& folder, FileNames names) {
  for (uint32_t i = 0; names == FileNames::Owned && folder.files != nullptr && i < folder.fileCount; ++i)
    SysFreeString(folder.files[i].name);
  CoTaskMemFree(folder.files);
  folder.files = nullptr;
  folder.fileCount = 0;
}

void AppendSeparator(std::u16string& text) {
  if (text.empty() || text.back() != u'\\') text.push_back(u'\\');
}

}  // namespace

std::u16string_view TextOf(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

bool HasName(const char16_t* name) { return name != nullptr && name[0] != 0; }

// An empty text still gives an empty BSTR, so null can only mean that the allocation failed.
BSTR CopyText(std::u16string_view text) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) throw uint32_t{ErrorUnexpected};
  return copy;
}

SYNC_FILE_INFO* AllocateFiles(uint32_t count) { return AllocateRecords<SYNC_FILE_INFO>(count); }
SYNC_FOLDER_INFO* AllocateFolders(uint32_t count) { return AllocateRecords<SYNC_FOLDER_INFO>(count); }

void FillFolderRecord(SYNC_FOLDER_INFO& out, SYNC_FOLDER_INFO* parent, void* item, uint32_t attributes,
                      FILETIME modified, std::u16string_view name) {
  // Overwrites without freeing, so the record must not hold strings yet.
  out = SYNC_FOLDER_INFO{};
  out.size = kFolderRecordSize;
  out.parent = parent;
  out.attributes = attributes;
  out.modified = modified;
  out.item = item;
  // The parent must be filled first: below folder A of the root this copies "\A\", and later
  // changes to the parent do not reach it.
  out.location = CopyText(parent == nullptr ? u"\\" : FolderKey(*parent));
  if (parent != nullptr) out.name = CopyText(name);
}

void FillFileRecord(SYNC_FILE_INFO& out, SYNC_FOLDER_INFO* parent, uint32_t attributes, FILETIME modified,
                    uint64_t fileSize, std::u16string_view name, CSyncKeyPool* names) {
  out = SYNC_FILE_INFO{};
  out.size = kFileRecordSize;
  out.parent = parent;
  out.attributes = attributes;
  out.modified = modified;
  out.fileSize = fileSize;
  // A file without a parent has no key to lay its name beside, so it gets its own BSTR even when a
  // pool is given.
  out.name = names != nullptr && parent != nullptr ? names->KeepFileName(FolderKey(*parent) + std::u16string(name), name)
                                                   : CopyText(name);
}

void ClearFile(SYNC_FILE_INFO& file, FileNames names) {
  if (names == FileNames::Owned) SysFreeString(file.name);
  file = SYNC_FILE_INFO{};
}

// Every folder below is collected first, parents before their sub-folders,
// then released from the deepest back: a tree of any depth costs no stack.
void ClearFolder(SYNC_FOLDER_INFO& folder, FileNames names) {
  std::vector<SYNC_FOLDER_INFO*> folders{&folder};
  // Goes by index because push_back may move the vector's storage; the records themselves stay
  // where they are.
  for (size_t at = 0; at < folders.size(); ++at) {
    SYNC_FOLDER_INFO& next = *folders[at];
    for (uint32_t i = 0; next.subFolders != nullptr && i < next.subFolderCount; ++i)
      folders.push_back(&next.subFolders[i]);
  }
  // With A and B in the root and C in A, the list is root, A, B, C and the release C, B, A, root.
  // The other order would free the array that holds a child before the child's own strings are
  // freed.
  for (auto at = folders.rbegin(); at != folders.rend(); ++at) {
    SYNC_FOLDER_INFO& released = **at;
    FreeFileArray(released, names);
    CoTaskMemFree(released.subFolders);
    SysFreeString(released.name);
    SysFreeString(released.location);
    released = SYNC_FOLDER_INFO{};
  }
}

void FreeTree(SYNC_FOLDER_INFO* root, FileNames names) {
  if (root == nullptr) return;
  ClearFolder(*root, names);
  CoTaskMemFree(root);
}

std::u16string FolderKey(const SYNC_FOLDER_INFO& folder) {
  std::u16string key(TextOf(folder.location));
  AppendSeparator(key);
  if (HasName(folder.name)) {
    key += TextOf(folder.name);
    key.push_back(u'\\');
  }
  return key;
}

// Location "\A", folder "B" and file "c.txt" give "\A\B\c.txt"; in the nameless root the same file
// gives "\c.txt".
std::u16string FileKey(const SYNC_FILE_INFO& file) {
  if (file.parent == nullptr || file.name == nullptr) return {};
  std::u16string key(TextOf(file.parent->location));
  if (HasName(file.parent->name)) {
    AppendSeparator(key);
    key += TextOf(file.parent->name);
  }
  AppendSeparator(key);
  key += TextOf(file.name);
  return key;
}

bool IsPlainName(std::u16string_view name) { return transfer::IsSafeFileName(name); }

bool IsPlainLocation(std::u16string_view location) {
  if (location.empty() || location.front() != u'\\' || location.back() != u'\\') return false;
  location.remove_prefix(1);
  while (!location.empty()) {
    // The text left here ends in a backslash, so one is found every time: "\A\B\" checks "A", then
    // "B", and "\" alone checks nothing.
    const size_t end = location.find(u'\\');
    if (!IsPlainName(location.substr(0, end))) return false;
    location.remove_prefix(end + 1);
  }
  return true;
}

bool IsPlainFolder(const SYNC_FOLDER_INFO& folder) {
  const std::u16string_view location = TextOf(folder.location);
  // A folder without a name passes only as the root; one at "\A\" is refused.
  if (!HasName(folder.name)) return location == u"\\";
  return IsPlainLocation(location) && IsPlainName(TextOf(folder.name));
}

bool IsPlainFile(const SYNC_FILE_INFO& file) {
  return file.parent != nullptr && IsPlainName(TextOf(file.name)) && IsPlainFolder(*file.parent);
}

FILETIME FileTimeFromUnixSeconds(int64_t seconds) {
  // FILETIME counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before 1970, so 0
  // seconds becomes 116444736000000000 ticks.
  const uint64_t ticks = static_cast<uint64_t>(seconds + 11644473600LL) * 10000000ULL;
  return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

}  // namespace foldersync
