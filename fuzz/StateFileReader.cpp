// Feeds arbitrary bytes to the previous-state reader as a lying or damaged
// "foldersync.xml" could hold them: the UTF-8 bytes into a document, the
// previous state's scan with folder and file filters, a walk of every record
// it built, and the new state written from its entries.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/xml/XMLParser.h"
#include "foldersync/FileFilterSet.h"
#include "foldersync/FolderSyncLogDoc.h"
#include "foldersync/LogSyncItem.h"
#include "foldersync/SyncTree.h"

namespace {

// Stands in for the sync's owner with fixed answers, so that a given input takes the same path on
// each run. Filter questions go through a real filter set to the two callbacks registered here,
// and no cancel is ever reported that could cut a scan short.
class FuzzOwner : public CFolderSyncOwner {
 public:
  FuzzOwner() {
    // The test is on the start of the name: "x1.txt" gives 1 and "a.txt" gives 0. The folder
    // callback compares the whole name instead, so "skip" gives 1 but "skip2" gives 0.
    filters_.AddFileCallback([](void*, const void* record) -> uint32_t {
      return foldersync::TextOf(static_cast<const SYNC_FILE_INFO*>(record)->name).starts_with(u"x") ? 1 : 0;
    });
    filters_.AddFolderCallback([](void*, const void* record) -> uint32_t {
      return foldersync::TextOf(static_cast<const SYNC_FOLDER_INFO*>(record)->name) == u"skip" ? 1 : 0;
    });
  }
  void PostNotification(uint32_t, uint32_t, const char16_t*) override {}
  uint32_t FilterFile(const SYNC_FILE_INFO* file) override { return filters_.FilterFile(file); }
  uint32_t FilterFolder(const SYNC_FOLDER_INFO* folder) override { return filters_.FilterFolder(folder); }
  bool CancelRequested() const override { return false; }
  const char16_t* GetStateFileName() const override { return u"foldersync.xml"; }

 private:
  // Initialised before the constructor's body runs, which is why the body can already register
  // callbacks on it.
  CFileFilterSet filters_{this};
};

// Every record reachable from the root, each name and location read once.
size_t WalkTree(const SYNC_FOLDER_INFO* root) {
  size_t seen = 0;
  // An explicit stack instead of recursion: deeply nested folders in the input then use heap, not
  // call stack.
  std::vector<const SYNC_FOLDER_INFO*> folders{root};
  while (!folders.empty()) {
    const SYNC_FOLDER_INFO* folder = folders.back();
    folders.pop_back();
    seen += foldersync::TextOf(folder->name).size() + foldersync::TextOf(folder->location).size();
    for (uint32_t i = 0; i < folder->fileCount; ++i) {
      // A child must point back at the very record whose array holds it; equal contents at another
      // address do not pass.
      if (folder->files[i].parent != folder) __builtin_trap();
      seen += foldersync::TextOf(folder->files[i].name).size();
    }
    for (uint32_t i = 0; i < folder->subFolderCount; ++i) {
      if (folder->subFolders[i].parent != folder) __builtin_trap();
      folders.push_back(&folder->subFolders[i]);
    }
  }
  return seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Inputs up to and including 1,048,576 bytes go on, so the cast of the size to int below cannot
  // overflow.
  if (size > (1u << 20)) return 0;
  // Declared before the objects that are given its address, and so destroyed after them.
  FuzzOwner owner;
  CXMLParser document;
  if (document.LoadUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)) != 0) return 0;
  CLogSyncItem state(&owner);
  state.SetDocument(&document);
  const SyncProgressRange window{0x100, 0, 15};
  // A refused document is an ordinary outcome and ends the run quietly; the traps apply only to
  // what an accepted scan built.
  if (state.Scan(&window) != 0) return 0;
  WalkTree(state.Root());
  CFolderSyncLogDoc written(&owner);
  if (written.CreateSkeleton() != 0) return 0;
  for (uint32_t i = 0; i < state.FolderEntryCount(); ++i) {
    CSyncEntry* entry = nullptr;
    // The result is tested first, so a failed lookup traps before the null entry is dereferenced.
    if (state.GetFolderEntry(&entry, i) != 0 || !foldersync::IsPlainFolder(*static_cast<SYNC_FOLDER_INFO*>(entry->record)))
      __builtin_trap();
    written.AddFolder(static_cast<SYNC_FOLDER_INFO*>(entry->record));
  }
  for (uint32_t i = 0; i < state.FileEntryCount(); ++i) {
    CSyncEntry* entry = nullptr;
    if (state.GetFileEntry(&entry, i) != 0 || !foldersync::IsPlainFile(*static_cast<SYNC_FILE_INFO*>(entry->record)))
      __builtin_trap();
    written.AddFile(static_cast<SYNC_FILE_INFO*>(entry->record));
  }
  BSTR text = nullptr;
  if (written.GetXml(&text) == 0) SysFreeString(text);
  return 0;
}
