/*
 * Initialises and deletes critical sections, turning an allocation exception into a result code
 * and, in the owning class, into a thrown one.
 */
#include "core/AutoLock.h"

#include <cstring>
#include <new>

#include "RuvResultCodes.h"

uint32_t InitCriticalSection(CRITICAL_SECTION* section) {
  try {
    InitializeCriticalSection(section);
    return ResultOk;
  } catch (const std::bad_alloc&) {
    return static_cast<uint32_t>(E_OUTOFMEMORY);
  }
}

namespace core {

CriticalSection::CriticalSection() {
  std::memset(static_cast<void*>(&section_), 0, sizeof(section_));
  // After a throw here the destructor does not run, so a section that failed to initialise is not
  // deleted.
  if (InitCriticalSection(&section_) != ResultOk) throw uint32_t{ErrorOutOfMemory};
}

CriticalSection::~CriticalSection() { DeleteCriticalSection(&section_); }

}  // namespace core
