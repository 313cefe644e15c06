// Releasing what the backup family's records hand to a caller.
#pragma once

#include "RuvBackup.h"

namespace backup {

// Frees the four strings (OstrumFreeString) and the memory array
// (CoTaskMemFree), then zeroes the whole record.
void FreeDeviceInfo(DE_DEVICE_INFO& info);
// Frees the four strings and the section array, then zeroes the whole record.
void FreeFileInfo(DE_FILE_INFO& info);

}  // namespace backup
