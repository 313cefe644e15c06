// The stored forms of a feature phone's bookmarks section read back, apart
// from the messages and file-system calls that hand them to the phone, so
// that each reader can run alone: the stored bookmarks of the message form,
// the folder paths and item records of the file form, and one item record
// confined to the folder its section keeps.
//
// Nothing read is trusted: a count or length that would cross the open
// section's end ends the reading with ErrorBadSection before anything is
// allocated; a path outside the section's folder is refused with
// ErrorBadArgument and the reading goes on.
#pragma once

#include <cstdint>

#include "backup/FileAccess.h"
#include "outside/Ostrum.h"
#include "outside/VeskBookmarks.h"

namespace backup::qel {

// An item record as the container reader hands it out, freed with it.
struct StoredRecord {
  BSTR folder = nullptr;
  OSTRUM_FILE_INFO info{};
  void* content = nullptr;
  StoredRecord() = default;
  ~StoredRecord();
  StoredRecord(const StoredRecord&) = delete;
  StoredRecord& operator=(const StoredRecord&) = delete;
};

// Reads the next item record; one whose folder does not lie within `root`
// (kAnyDriveRoot: its own drive root) or whose name is no plain name is read
// past and refused.
uint32_t ReadConfinedRecord(CFileAccess& file, const WCHAR* root, StoredRecord& record);

// Whether the item record at the file's position ends by `end`, its strings
// and contents measured without reading them.
bool ItemRecordFits(CFileAccess& file, uint64_t end);

// Stands for the phone while a section's content is written back. Each
// operation answers 0 or the failure it has reported.
class BookmarkPhone {
 public:
  virtual bool Cancelled() const = 0;
  virtual void BeginItems(uint32_t count) = 0;
  // A stored bookmark, under the id the phone is to give it.
  virtual uint32_t AddBookmark(BOOKMARK_RECORD& record) = 0;
  // A stored folder path below the root.
  virtual uint32_t CreateFolder(const WCHAR* path) = 0;
  // Reads the next item record itself and writes it.
  virtual uint32_t WriteFile() = 0;
  // A path or record the reading refused.
  virtual void Refused(uint32_t code) = 0;

 protected:
  ~BookmarkPhone() = default;
};

struct BookmarkOutcome {
  uint32_t last = 0;          // what ended the reading, or 0
  uint32_t firstFailure = 0;  // of any item
};

// The message form after its format byte: while no cancel is asked and no
// add answers a code that ends the run (CDEHandlerBase::MapError), every
// stored bookmark is added with id BookmarkNewId; a refused add goes on.
BookmarkOutcome RestoreStoredBookmarkList(CFileAccess& file, BookmarkPhone& phone);

// The file form after its format byte: the folder paths (those outside
// `root` refused), then, when every folder was made, the item records.
BookmarkOutcome RestoreStoredFolderTree(CFileAccess& file, const WCHAR* root, BookmarkPhone& phone);

}  // namespace backup::qel
