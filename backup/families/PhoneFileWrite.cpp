/*
 * Sends files and folders to the phone through an open session, and repeats or prepares where the
 * phone's answer allows it. Both operations block the calling thread; the retry pauses alone can
 * add three seconds to a write.
 */
#include "backup/families/PhoneFileWrite.h"

#include "RuvResultCodes.h"
#include "backup/DEHandlerBase.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace backup {

namespace {

constexpr uint32_t kWriteRetries = 3;
constexpr DWORD kWriteRetryPauseMs = 1000;
// "\\C:": a drive, made by nobody.
constexpr size_t kDrivePathLength = 4;

}  // namespace

bool IsRetriedWrite(uint32_t result) {
  return result == ErrorDeviceBusy || result == ErrorBusyRetry || result == ErrorFileBusy || result == ErrorUnexpected;
}

// Each try sends the whole content again, so `content` must stay valid until the return. An answer
// that IsRetriedWrite does not list, success included, ends the tries at once.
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

bool IsMissingFolder(uint32_t result) { return result == ErrorPathNotFound || result == ErrorFolderNotFound; }

// Calls itself for a missing parent, then makes the last folder. For "\\C:\A\B" with A missing, A
// is made before B.
uint32_t CreatePhoneFolderChain(HANDLE session, const WCHAR* path) {
  BSTR madeParent = nullptr;
  BSTR madeName = nullptr;
  uint32_t result = CDEHandlerBase::SplitPath(path, &madeParent, &madeName, false);
  // Owned before the result is checked, so that a failed split frees its strings too.
  const platform::BstrOwner parent(madeParent);
  const platform::BstrOwner name(madeName);
  if (result != ResultOk) return result;
  result = OstrumSetCurrentFolder(session, parent.get());
  // A parent no longer than the drive ends the recursion; its failure is returned.
  if (IsMissingFolder(result) && SysStringLen(parent.get()) > kDrivePathLength) {
    result = CreatePhoneFolderChain(session, parent.get());
  }
  if (result == ResultOk || result == ErrorFolderExists) result = OstrumCreateFolder(session, name.get(), parent.get());
  return result == ErrorFolderExists ? ResultOk : result;
}

}  // namespace backup
