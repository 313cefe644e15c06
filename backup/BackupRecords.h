// Releasing what the backup family's records hand to a caller.
#pragma once

#include "RuvBackup.h"

namespace backup {

// Frees the four strings (OstrumFreeString) and the memory array
// (CoTaskMemFree), then zeroes the whole record.
void FreeDeviceInfo(DE_DEVICE_INFO& info);
// Frees the four strings and the section array, then zeroes the whole record.
void FreeFileInfo(DE_FILE_INFO& info);
// Fills `info` (its size field already set) from the backup file at `path`,
// read by a file access of its own that is closed again; the open's or the
// read's failure unchanged.
uint32_t ReadFileInfo(const WCHAR* path, DE_FILE_INFO& info);

}  // namespace backup
