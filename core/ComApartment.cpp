/*
 * Joins a COM apartment on construction and undoes a successful join on destruction.
 */
#include "core/ComApartment.h"

namespace core {

ComApartment::ComApartment(DWORD hint) : joined_(CoInitializeEx(nullptr, COINIT_MULTITHREADED | hint)) {
  // The second result replaces the first, so the destructor judges the last attempt.
  if (joined_ == RPC_E_CHANGED_MODE) joined_ = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | hint);
}

ComApartment::~ComApartment() {
  if (SUCCEEDED(joined_)) CoUninitialize();
}

}  // namespace core
