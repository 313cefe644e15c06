// The phone-side transfer log: one document per phone memory that files were
// fetched from, uploaded as UTF-8 into the log folder the phone's settings
// name for that memory.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/TransferLog.h"

class CIEYerlConfig;

class CYerlWriter : public CIEBaseLogger {
 public:
  // Attribute values are compared as the document holds them.
  CYerlWriter() { SetRawText(1); }

  uint32_t SetYerlConfig(CIEYerlConfig* settings);
  uint32_t SetMemoryName(const char16_t* name);
  const char16_t* MemoryName() const { return memoryName_.get(); }

  uint32_t CreateLog(CIEHandler* session) override;
  uint32_t LogFile(const IEFetchedFile* file) override;
  // The phone-side log keeps no previous transfer.
  void SetKeepPrevious(uint32_t) override {}
  uint32_t Save() override { return ResultOk; }
  uint32_t Publish() override { return Upload(); }
  uint32_t Upload();

  // COMPUTERNAME, "_", the session's transfer start, ".tfr".
  std::u16string MakeLogFileName() const;
  std::u16string GetDeviceLogFolder() const;
  static const char16_t* GetMemoryType(std::u16string_view memoryName);

 private:
  CIEYerlConfig* settings_ = nullptr;
  platform::BstrOwner memoryName_;
};
