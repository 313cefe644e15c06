// The catch clauses of every export of the stand-ins: a thrown result code is
// the answer, anything else is an unexpected failure.
#pragma once

#include <cstdint>

#include "include/RuvResultCodes.h"

namespace sim {

template <class Body>
uint32_t Guarded(Body&& body) {
  try {
    return body();
  } catch (uint32_t code) {
    return code;
  } catch (...) {
    return ErrorUnexpected;
  }
}

inline void CheckPointer(const void* pointer) {
  if (pointer == nullptr) throw uint32_t{ErrorBadPointer};
}

}  // namespace sim
