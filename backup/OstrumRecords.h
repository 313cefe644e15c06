// Records the connectivity API fills, each freed with its own free operation
// whatever path leaves the scope that holds it.
#pragma once

#include "outside/Ostrum.h"

namespace backup {

// A listing tree, its root node zeroed and sized for the listing call.
struct Listing {
  OSTRUM_FOLDER_LISTING root{};
  Listing() { root.size = sizeof(OSTRUM_FOLDER_LISTING); }
  ~Listing() { OstrumFreeFolderListing(&root); }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
};

struct FileRecord {
  OSTRUM_FILE_INFO info{};
  FileRecord() = default;
  ~FileRecord() { OstrumFreeFileInfo(&info); }
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;
};

}  // namespace backup
