/*
 * Frees the memory that filled device and file records own, and fills a file record from a backup
 * file. Both free routines zero the record last, so a second call finds null pointers and frees
 * nothing.
 */
#include "backup/BackupRecords.h"

#include <cstring>
#include <initializer_list>

#include "RuvResultCodes.h"
#include "backup/FileAccess.h"
#include "outside/Ostrum.h"
#include "platform/Memory.h"

namespace backup {

namespace {

void FreeStrings(char16_t* first, char16_t* second, char16_t* third, char16_t* fourth) {
  for (char16_t* text : {first, second, third, fourth}) {
    if (text != nullptr) OstrumFreeString(text);
  }
}

}  // namespace

void FreeDeviceInfo(DE_DEVICE_INFO& info) {
  FreeStrings(info.deviceIdentity, info.deviceString2, info.infoString2, info.infoString3);
  if (info.memories != nullptr) CoTaskMemFree(info.memories);
  std::memset(&info, 0, sizeof(info));
}

void FreeFileInfo(DE_FILE_INFO& info) {
  FreeStrings(info.deviceIdentity, info.string3, info.string4, info.string5);
  if (info.sections != nullptr) CoTaskMemFree(info.sections);
  std::memset(&info, 0, sizeof(info));
}

uint32_t ReadFileInfo(const WCHAR* path, DE_FILE_INFO& info) {
  CFileAccess file;
  const uint32_t opened = file.Open(path, FileAccessRead);
  if (opened != ResultOk) return opened;
  // The result is kept across the close, so a failed read still closes the file and its code
  // reaches the caller.
  const uint32_t read = file.GetFileInfo(&info);
  file.Close();
  return read;
}

}  // namespace backup
