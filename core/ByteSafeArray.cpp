/*
 * Copies bytes into a new safe array, which an owner holds until the copy is done.
 */
#include "core/ByteSafeArray.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "platform/Owners.h"

SAFEARRAY* MakeByteSafeArray(uint32_t length, const uint8_t* bytes) {
  if (length == 0 || bytes == nullptr) throw uint32_t{ErrorUnexpected};
  platform::SafeArrayOwner array(SafeArrayCreateVector(VT_UI1, 0, length));
  if (!array) throw uint32_t{ErrorOutOfMemory};
  void* elements = nullptr;
  // A throw here lets the owner destroy the array; only release hands it to the caller.
  if (FAILED(SafeArrayAccessData(array.get(), &elements))) throw uint32_t{ErrorUnexpected};
  std::memcpy(elements, bytes, length);
  SafeArrayUnaccessData(array.get());
  return array.release();
}
