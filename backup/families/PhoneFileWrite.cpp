#include "backup/families/PhoneFileWrite.h"

#include "RuvResultCodes.h"
#include "platform/Thread.h"

namespace backup {

namespace {

constexpr uint32_t kWriteRetries = 3;
constexpr DWORD kWriteRetryPauseMs = 1000;

}  // namespace

bool IsRetriedWrite(uint32_t result) {
  return result == ErrorDeviceBusy || result == ErrorBusyRetry || result == ErrorFileBusy || result == ErrorUnexpected;
}

uint32_t WritePhoneFileWithRetries(HANDLE session, const OSTRUM_FILE_INFO& record, const void* content,
                                   const WCHAR* folder) {
  const auto* bytes = static_cast<const uint8_t*>(content);
  uint32_t result = OstrumWriteFile(session, &record, bytes, folder);
  for (uint32_t retry = 0; retry < kWriteRetries && IsRetriedWrite(result); ++retry) {
    Sleep(kWriteRetryPauseMs);
    result = OstrumWriteFile(session, &record, bytes, folder);
  }
  return result;
}

}  // namespace backup
