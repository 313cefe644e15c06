// The PC-side transfer log: one file at the path of the find's options, read
// by the skip filter of a find and extended with every fetched file when the
// find ends.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/LogNodeIndex.h"
#include "transfer/TransferLog.h"

class CCheckFileFolderName {
 public:
  // 0 when the path exists; ErrorFolderNotFound, ErrorFolderAccessDenied or
  // ErrorFileAccess by why it does not.
  static uint32_t CheckPath(const char16_t* path);
};

class CLogWriter : public CIEBaseLogger, public CCheckFileFolderName {
 public:
  uint32_t CreateLog(CIEHandler* session) override;
  uint32_t LogFile(const IEFetchedFile* file) override;
  uint32_t Save() override;

  // Loads the log file, unless it is larger than the log size limit: such a
  // log is left as it is and answers ErrorFileAccess, never ErrorFileNotFound,
  // so that nobody replaces it.
  uint32_t LoadLog(const char16_t* path);
  // The "file" element the log keeps for a file of a phone folder (the first
  // in document order of the first listing of that folder holding it), or null.
  IXMLDOMNode* FindFileElement(const char16_t* phoneFolderPath, const char16_t* fileName);
  // The most bytes a log file may have to be loaded: the library setting
  // RUVAPI_TRANSFER_LOG_LIMIT, 64 MiB by default.
  static uint64_t LogSizeLimit();

 private:
  // The listings and their files by folded key, built once per document and
  // kept current by the writer's own additions.
  struct Index {
    transfer::LogNodeIndex listings;
    transfer::LogNodeIndex files;
    bool built = false;
  };

  static std::u16string FileKey(const std::u16string& folderKey, std::u16string_view name);
  void BuildIndex();
  IXMLDOMNode* FindOrAddFileElement(const IEFetchedFile& file);
  void AddPreviousTransfer(const IEFetchedFile& file);

  Index index_;
};

namespace transfer {

// The log lists the phone file of that folder with its 32-bit size (or none)
// and no modification before the file's.
bool ListedUnchanged(CLogWriter& log, const char16_t* phoneFolderPath, const OSTRUM_FILE_INFO& file);

}  // namespace transfer
