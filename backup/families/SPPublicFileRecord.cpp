/*
 * Writes and reads the fields in front of a public file's content, leaving the content itself to
 * the caller.
 */
#include "backup/families/SPPublicFileRecord.h"

#include "RuvResultCodes.h"

namespace backup {

uint32_t WritePublicFileFields(CFileAccess& file, const WCHAR* folder, const OSTRUM_FILE_INFO& info) {
  const uint32_t result = file.WriteDWord(ResultOk);
  return result != ResultOk ? result : file.WriteItemRecordFields(folder, &info);
}

SPPublicFileRecord ReadPublicFileFields(ContentRecordReader& reader) {
  SPPublicFileRecord record;
  record.result = reader.ReadDWord();
  // A failure code has no fields behind it; reading on would take the next record's bytes.
  if (record.result != ResultOk) return record;
  record.folder = reader.ReadString();
  if (!record.folder) return record;
  record.name = reader.ReadString();
  record.attributes = reader.ReadDWord();
  record.modified.dwHighDateTime = reader.ReadDWord();
  record.modified.dwLowDateTime = reader.ReadDWord();
  record.size = reader.ReadDWord();
  record.mimeType = reader.ReadString();
  // Checks the room for the content without consuming it, so the reader stops at its first byte.
  reader.Need(record.size);
  return record;
}

}  // namespace backup
