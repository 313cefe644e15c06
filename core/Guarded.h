// The two catch clauses that end every exported function and every guarded
// operation: a failure thrown as a bare result code comes back unchanged, any
// other exception becomes ErrorUnexpected.
#pragma once

#include <cstdint>
#include <type_traits>

#include "RuvResultCodes.h"

namespace core {

// Runs `body`; a body that returns nothing succeeds with 0.
template <class Body>
uint32_t Guarded(Body&& body) noexcept {
  try {
    if constexpr (std::is_void_v<std::invoke_result_t<Body>>) {
      body();
      return ResultOk;
    } else {
      return static_cast<uint32_t>(body());
    }
  } catch (uint32_t code) {
    return code;
  } catch (...) {
    return ErrorUnexpected;
  }
}

// Throws `code` when it is a failure, so that a returned result travels on.
inline void ThrowIfFailed(uint32_t code) {
  if (code != ResultOk) throw code;
}

// A pointer argument is usable when it is not null.
inline void CheckPointer(const void* pointer) {
  if (pointer == nullptr) throw uint32_t{ErrorBadPointer};
}

}  // namespace core
