// SPPublicFileRecord: one public file of the task-protocol smartphone in its
// whole-device section (sub-item 0x1008, after a u32 count of records),
// integers little-endian, strings as XrbString:
//
//   u32 result      0 when an XrbFileRecord follows; else a failure code, and
//                   the record ends there
//   folder          "\\" + drive letter + ":" + folders, no trailing backslash
//   name
//   u32 attributes, u32 modified time high half, u32 low half, u32 size
//   MIME type
//   size bytes      the file's content
#pragma once

#include <cstdint>

#include "backup/ContentTransferRecords.h"
#include "backup/FileAccess.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"

namespace backup {

inline constexpr uint32_t SPItemPublicFiles = 0x1008;
// The least a record takes: its result alone.
inline constexpr uint32_t kSPPublicFileRecordMinimum = sizeof(uint32_t);

struct SPPublicFileRecord {
  uint32_t result = 0;
  platform::BstrOwner folder;  // null for a record that stores no file
  platform::BstrOwner name;
  uint32_t attributes = 0;
  FILETIME modified{};
  uint32_t size = 0;
  platform::BstrOwner mimeType;
};

// A good record up to its content: result 0 and the file's fields; the
// caller writes `info.size` content bytes after it.
uint32_t WritePublicFileFields(CFileAccess& file, const WCHAR* folder, const OSTRUM_FILE_INFO& info);

// Reads one record up to its content. A record with a failure code, or with
// an empty folder (a damaged file), ends after what was read and has no
// folder. Throws ErrorBadSection when a field, or the content that the size
// announces, would cross the reader's end.
SPPublicFileRecord ReadPublicFileFields(ContentRecordReader& reader);

}  // namespace backup
