// Phone files and folders written over a file-system session, as both phone
// families' restores write them: a phone that is busy, or whose transfer
// stumbled, gets three more tries a second apart before its answer stands;
// a missing folder is made from the top down.
#pragma once

#include <cstdint>

#include "outside/Ostrum.h"

namespace backup {

// Whether a write that answered `result` is tried again.
bool IsRetriedWrite(uint32_t result);

// OstrumWriteFile of the record and its content into `folder`, at most four
// calls; the last answer.
uint32_t WritePhoneFileWithRetries(HANDLE session, const OSTRUM_FILE_INFO& record, const void* content,
                                   const WCHAR* folder);

// Whether a folder answer says that the folder is not there.
bool IsMissingFolder(uint32_t result);

// Makes the folder `path` ("\\C:\A\B"), its missing parents first down to
// the drive ("\\C:"); a folder that is there counts as made.
uint32_t CreatePhoneFolderChain(HANDLE session, const WCHAR* path);

}  // namespace backup
