// Critical sections and the scoped lock that nearly every lock holder uses.
#pragma once

#include <cstdint>

#include "platform/Sync.h"

// Initialises `section`; 0, or E_OUTOFMEMORY when the platform ran out of
// memory while doing so.
uint32_t InitCriticalSection(CRITICAL_SECTION* section);

// Holds `section` for the length of one scope, also when an exception leaves
// it. A null section is neither entered nor left. It does not own the section.
class CAutoLock {
 public:
  explicit CAutoLock(CRITICAL_SECTION* section) : section_(section) {
    if (!IsBadCodePtr(section_)) EnterCriticalSection(section_);
  }
  virtual ~CAutoLock() {
    if (!IsBadCodePtr(section_)) LeaveCriticalSection(section_);
  }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CRITICAL_SECTION* section_;
};

namespace core {

// Owns one critical section for the lifetime of the object that holds it. A
// section that cannot be initialised is not used half-made: construction
// throws ErrorOutOfMemory instead.
class CriticalSection {
 public:
  CriticalSection();
  ~CriticalSection();
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  CRITICAL_SECTION* Native() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

}  // namespace core
