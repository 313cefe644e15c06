// The phone's own settings for transfer logs, read once per session from the
// device-information server: for each of the memories "Phone" and
// "MemoryCard", the folder of the phone-side log, the memory's type name and
// the folders that transfers leave alone. As a filter it answers 1 for a
// device folder path inside one of those folders.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "RuvCallbacks.h"
#include "outside/DeviceInfoServer.h"
#include "platform/Owners.h"

// One memory that answered; values are null where the phone sent none.
struct YerlMemorySetting {
  uint32_t kind = 1;
  platform::BstrOwner memoryName;
  platform::BstrOwner folder;
  platform::BstrOwner memoryType;
  std::vector<platform::BstrOwner> excludedFolders;
};

class CIEYerlConfig final : public CIEFilter {
 public:
  explicit CIEYerlConfig(const char16_t* serial);
  CIEYerlConfig(const CIEYerlConfig&) = delete;
  CIEYerlConfig& operator=(const CIEYerlConfig&) = delete;

  // 0 (also when the server exists already), or ErrorInitFailed.
  uint32_t CreateServer();
  // 0 with the answer, ErrorNotFound for a failed query, ErrorUnexpected for
  // a string that cannot be copied.
  static uint32_t QueryDeviceSetting(SAFEARRAY** values, IDeviceInfoSettings* server, const char16_t* s1,
                                     const char16_t* s2, const char16_t* s3, const char16_t* s4,
                                     const char16_t* s5, const char16_t* s7);
  // Throws ErrorNotInitialized without server while not loaded.
  bool IsSupported();
  // Throws ErrorNotInitialized without server, ErrorNotFound when the phone
  // has no transfer-log settings.
  uint32_t Load();
  uint32_t LoadMemorySetting(const char16_t* memoryName);
  // Reads one memory's answer (the server's strings "Key=Value") into the
  // list. Throws ErrorOutOfMemory.
  void AddMemorySetting(const char16_t* memoryName, SAFEARRAY* values);
  // Null outside the list.
  const YerlMemorySetting* GetMemorySetting(int32_t index) const;

  uint32_t Filter(void* handle, const char16_t* deviceFolderPath, const OSTRUM_FILE_INFO* file,
                  const IE_OPTIONS* options) override;

 private:
  static void ParseMemorySetting(YerlMemorySetting& setting, SAFEARRAY* values);

  platform::ComRef<IDeviceInfoSettings> server_;
  platform::BstrOwner serial_;
  bool loaded_ = false;
  std::vector<std::unique_ptr<YerlMemorySetting>> memories_;
};
