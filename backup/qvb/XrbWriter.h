// CXrbWriter: writes a converter's section table as a new backup container,
// one section per table entry in the table's order.
#pragma once

#include <cstdint>
#include <memory>

#include "backup/FileAccess.h"
#include "backup/qvb/QvbRecords.h"
#include "backup/qvb/SectionVectors.h"

class CQvbConverter;

class CXrbWriter {
 public:
  uint32_t Create();
  void Destroy() { file_.reset(); }
  uint32_t SetNotifyTarget(CQvbConverter* converter);
  // A file that fails while being written is deleted again.
  uint32_t WriteXrbFile(const WCHAR* path, CSectionVector* sections, const QVBConvertInfo* info, BSTR serial,
                        BSTR fourthString);

 private:
  uint32_t WriteSections(const QVBConvertInfo& info, CSectionVector& sections, BSTR serial, BSTR fourthString);
  uint32_t WriteSection(const GUID& section, CSubItemVector& elements);
  uint32_t WriteVersitRecords(CSubItemVector& elements);
  uint32_t WriteMessageFolders(CSubItemVector& elements);
  uint32_t WriteFileData(CSubItemVector& elements);
  uint32_t WriteFileIndex(CSubItemVector& elements);
  void PostProgress(uint32_t phase, uint32_t count, uint32_t total);

  CQvbConverter* target_ = nullptr;
  std::unique_ptr<CFileAccess> file_;
};
