// CDEHandlerConvertFile: converts an old content file before a content
// restore. The old file is read and written as a container under a temporary
// name beside it; then the old file takes its name with ".old" appended and
// the container the old name with ".qvb" replaced by ".xrb".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "backup/ConvertFileNotify.h"
#include "backup/qvb/QvbConverter.h"

// What the session hands over; only the source path is read.
struct ConversionRequest {
  uint32_t size;  // 56
  BSTR sourcePath;
  BSTR temporaryPath;
  BSTR serialNumber;
  BSTR fourthHeaderString;
  BSTR furtherString;
  uint32_t value;
};
static_assert(sizeof(ConversionRequest) == 56);
static_assert(offsetof(ConversionRequest, sourcePath) == 8);
static_assert(offsetof(ConversionRequest, value) == 48);

class CDEHandlerConvertFile : public CQvbConverter, public CDEConvertFileNotify {
 public:
  CDEHandlerConvertFile() = default;
  ~CDEHandlerConvertFile() override = default;

  uint32_t SetNotify(CDEConvertFileNotify* receiver);
  // On success *newPath names the container and *oldPath the renamed old
  // file; the caller frees both. Every conversion runs in a converter of its
  // own, deleted before the answer.
  uint32_t ConvertFile(const ConversionRequest* request, BSTR* newPath, BSTR* oldPath);
  uint32_t MakeTempName(ConversionRequest* request);
  uint32_t ReplaceFiles(const ConversionRequest* request, BSTR* newPath, BSTR* oldPath);

 private:
  CDEConvertFileNotify* receiver_ = nullptr;
  std::unique_ptr<CQvbConverter> converter_;
};
