// CDEItemFind: a listing of the items of one content type inside a backup
// file, made without a device. Begin opens the file and indexes every item
// of the type's sections at once, numbered from 0 in file order; the index
// keeps where each item's bytes lie, and GetItem reads them only when asked.
// One listing is used by one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "RuvBackup.h"
#include "backup/DEHandlerUF.h"
#include "core/VeskSecureVector.h"
#include "platform/Owners.h"

namespace backup {
class ContentRecordReader;
}

// One item of a listing.
class CDEItemInfo {
 public:
  virtual ~CDEItemInfo() = default;

  uint64_t offset = 0;  // absolute, of the item's first byte
  uint32_t recordSize = sizeof(DE_ITEM_INFO);
  uint32_t contentType = 0;
  uint32_t subKind = 0;
  uint32_t index = 0;
  uint64_t size = 0;
  platform::BstrOwner name;
  platform::BstrOwner folder;
  FILETIME time{};
  GUID section{};
};

class CDEItemFind : public CDEHandlerUF, public CVeskSecureVector<uint32_t, CDEItemInfo> {
 public:
  CDEItemFind() = default;
  ~CDEItemFind() override;

  // `reserved` is not used.
  uint32_t Begin(const WCHAR* path, uint32_t contentType, const void* reserved, uint32_t* count);
  // A missing name or folder is written as null.
  uint32_t GetInfo(uint32_t index, DE_ITEM_INFO* info);
  // The block comes from the COM task allocator (DEFreeItemDataStructure).
  uint32_t GetItem(uint32_t index, DE_ITEM_BUFFER* buffer);
  // Closes the file; the index stays.
  uint32_t End();

  uint32_t IndexItems(uint32_t contentType, uint32_t* count);

 protected:
  bool IsKeyEqual(const uint32_t* wanted, const uint32_t* candidate) override { return *wanted == *candidate; }
  void FreeValue(Entry* entry, CDEItemInfo* value) override;

 private:
  // Runs an indexer; ErrorNotFound when it added nothing or stopped on a failure.
  uint32_t Indexing(const std::function<void()>& body);
  // Each answers 0 when it added an item and ErrorNotFound when it added
  // none or stopped on a failure; what it added stays.
  uint32_t IndexRecordList(const GUID& section, uint32_t subKind);
  uint32_t IndexNoteList(const GUID& section, uint32_t subKind);
  uint32_t IndexFolders(const GUID& section, uint32_t subKind, bool multimedia);
  uint32_t IndexFileIndex(const GUID& section, uint32_t subKind);
  // The records of one list after its count; a record that runs past the
  // reader's bound throws ErrorBadSection.
  void IndexVersitRecords(backup::ContentRecordReader& reader, uint32_t count, const GUID& section, uint32_t subKind,
                          const WCHAR* folder);
  void IndexMmsRecords(backup::ContentRecordReader& reader, uint32_t count, const GUID& section, uint32_t subKind,
                       const WCHAR* folder);
  // Gives the item the next number and takes it into the index.
  void AddItem(std::unique_ptr<CDEItemInfo> item);
  std::unique_ptr<CDEItemInfo> NewItem(const GUID& section, uint32_t subKind, uint64_t offset, uint64_t size) const;
  CDEItemInfo* FindItem(uint32_t index);

  uint32_t contentType_ = 0;
  uint32_t added_ = 0;
};

namespace backup {

// The listings handed out and not yet ended.
void AddLiveFind(CDEItemFind* find);
bool IsLiveFind(const void* find);
// False when it was not live.
bool RemoveLiveFind(const void* find);

}  // namespace backup
