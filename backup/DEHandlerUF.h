// CDEHandlerUF: the user files of a phone, the folder trees of its gallery,
// backed up into one section per memory (phone memory, memory card, hard
// disk) and written back under the gallery root of the same memory.
//
// The handler reaches the phone through one file-system session of the
// connectivity API, listens to its transfer events, and keeps the file
// index of every section it wrote or read, over which it answers as the
// run's file manager to the handlers that follow it.
//
// Cancel may come from another thread: it sets a flag the working thread
// reads before each file and after each chunk of a large file, and breaks
// off the running transfer. It and the closing of the session take one
// lock, so a cancel never reaches a closed session.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "backup/DEHandlerBase.h"
#include "backup/FileIndex.h"
#include "backup/FileManager.h"
#include "core/AutoLock.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"

namespace backup {
struct UserFileMemory;
}

class CDEHandlerUF : public CDEHandlerBase, public COstrumFSNotify, public CFileManager {
 public:
  CDEHandlerUF() = default;
  // Closes a session an exception left open.
  ~CDEHandlerUF() override;

  // Needs DEOptionBackup or DEOptionContentBackup, and BackupUserFilesBit in
  // the content; one section per selected memory bit of `memories`.
  uint32_t Backup(uint32_t options, uint32_t content, uint32_t memories, uint32_t reserved,
                  const DEVICE_ACCESS_INFO* access) override;
  // Needs exactly one of DEOptionRestore and DEOptionContentRestore, and
  // BackupUserFilesBit in the content.
  uint32_t Restore(uint32_t options, uint32_t content, uint32_t memories, uint32_t reserved,
                   const DEVICE_ACCESS_INFO* access) override;
  uint32_t Cancel() override;

  // The connectivity API's transfer events: (operation, state) progress, and
  // the code of a failed file operation. Both answer 0: they never stop a
  // transfer.
  uint32_t OnProgress(uint32_t operation, uint32_t state) override;
  uint32_t OnError(uint32_t code) override;

  // Over the accumulated index.
  uint32_t FindFile(const OSTRUM_FILE_INFO* file) override;
  // 0 when the first entry whose folder and name occur in *text has `size`
  // bytes, or for any size when `size` is 0.
  uint32_t FindByName(BSTR* text, uint32_t size) override;
  // Writes the first entry whose path occurs in *text to the PC file
  // *pcPath; 0 without a match. Frees both strings.
  uint32_t OpenFileForName(BSTR* text, BSTR* pcPath) override;

  // Writes the index sub-item of the current index into the open section,
  // then moves the current index to the end of the accumulated one.
  uint32_t WriteFileIndex(const GUID& section);
  // Replaces the current index by the section's; the section is closed
  // again. ErrorBadBackupFile for an index that is not format 1 or does not
  // fit its sub-item.
  uint32_t ReadFileIndex(const GUID* section);
  // The accumulated index becomes the entries of the three user-file
  // sections of the open container, in memory order; always 0.
  uint32_t ListUserFileSections();
  void AppendCurrentIndex();
  void ClearCurrentIndex() { current_.clear(); }
  void ClearAccumulatedIndex() { accumulated_.clear(); }

  const backup::FileIndex& CurrentIndex() const { return current_; }
  const backup::FileIndex& AccumulatedIndex() const { return accumulated_; }

 private:
  using Memory = backup::UserFileMemory;

  uint32_t Run(bool argumentsValid, uint32_t options, uint32_t memories, bool restore);
  uint32_t RunSession(uint32_t memories, bool restore);
  uint32_t OpenSession();
  void CloseSession();
  // Runs `handle` for each selected memory in table order, between the
  // memory's begin and end and with its failure reported.
  // The answer is the first memory that lost its section (LosesSection),
  // else 0 when some memory succeeded, else the last memory's.
  uint32_t ForEachMemory(uint32_t memories, bool backup, const std::function<uint32_t(const Memory&)>& handle);
  // Whether the container has a section a restore of the memory reads.
  bool HoldsMemory(const Memory& memory) const;
  uint32_t BackupMemories(const OSTRUM_FOLDER_LISTING& topLevel, uint32_t memories);
  uint32_t RestoreMemories(const OSTRUM_FOLDER_LISTING& topLevel, uint32_t memories);
  // Empty when the memory cannot be handled.
  std::u16string LocateGalleryRoot(const OSTRUM_FOLDER_LISTING& topLevel, const Memory& memory, bool restore);
  std::u16string HeaderSubFolder(const std::u16string& galleryRoot);

  uint32_t BackupFolderTree(const std::u16string& galleryRoot, const GUID& section);
  uint32_t BackupFolderFiles(const std::u16string& galleryRoot, const OSTRUM_FOLDER_LISTING& node);
  uint32_t CopyFileIntoSection(const WCHAR* deviceFolder, XrbFileIndexEntry& entry);
  uint32_t CopySmallFile(const WCHAR* deviceFolder, XrbFileIndexEntry& entry, const std::u16string& text);
  uint32_t CopyLargeFile(const WCHAR* deviceFolder, XrbFileIndexEntry& entry, const std::u16string& text);

  // Opens `section` with its sub-item `id` current and runs `body` over the
  // payload's extent; the section is closed again.
  uint32_t WithSubItem(const GUID& section, uint32_t id,
                       const std::function<uint32_t(uint64_t begin, uint64_t end)>& body);
  uint32_t RestoreFolderTree(const std::u16string& galleryRoot, const GUID& section);
  uint32_t RestoreEntries(const std::u16string& galleryRoot, uint64_t dataBegin, uint64_t dataEnd);
  uint32_t RestoreEntry(const std::u16string& galleryRoot, XrbFileIndexEntry& entry, uint64_t dataBegin,
                        uint64_t dataEnd);
  // One attempt; a failure is reported for the file.
  uint32_t RestoreFile(const std::u16string& galleryRoot, const XrbFileIndexEntry& entry);
  uint32_t WriteFileToDevice(const std::u16string& galleryRoot, const XrbFileIndexEntry& entry,
                             const std::u16string& text);
  uint32_t WriteSmallFile(const std::u16string& target, const XrbFileIndexEntry& entry);
  uint32_t WriteLargeFile(const std::u16string& target, const XrbFileIndexEntry& entry, const std::u16string& text);

  // The entry's bytes to `write`, in chunks, from the section that holds them.
  uint32_t ReadEntryBytes(const XrbFileIndexEntry& entry, const std::function<uint32_t(const void*, uint32_t)>& write);
  const XrbFileIndexEntry* FirstEntryIn(std::u16string_view text) const;

  // options word | phase, the user-file content, detail, value, text.
  void Tell(uint32_t phase, uint32_t detail, uint32_t value, const WCHAR* text = nullptr);
  // Tells the failure of the file being transferred; `code`.
  uint32_t FileFailed(uint32_t code, const std::u16string& text);
  void AdvanceMemoryProgress(uint64_t bytes);
  void SetCurrentFile(std::u16string path);

  backup::FileIndex accumulated_;
  HANDLE session_ = nullptr;
  core::CriticalSection sessionLock_;
  backup::FileIndex current_;
  std::atomic<uint32_t> options_{0};
  std::atomic<uint32_t> memoryBit_{0};
  // The relative path of the file being transferred; empty between transfers.
  std::u16string currentFile_;
  core::CriticalSection currentFileLock_;
  platform::PrivateHeapOwner heap_;
  std::atomic<bool> cancel_{false};
  uint64_t totalBytes_ = 0;
  double memoryProgress_ = 0.0;
};
