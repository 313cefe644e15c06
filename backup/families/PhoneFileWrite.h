// One phone file written over a file-system session, as both phone families'
// restores write them: a phone that is busy, or whose transfer stumbled,
// gets three more tries a second apart before its answer stands.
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

}  // namespace backup
