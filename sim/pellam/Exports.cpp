/*
 * Makes and deletes store interfaces, answering a failure with a result code.
 */
#include <new>

#include "RuvResultCodes.h"
#include "sim/pellam/PellamStore.h"

uint32_t PellamCreateStore(IPellamStore** store) {
  if (store == nullptr) return ErrorBadPointer;
  *store = new (std::nothrow) sim::pellam::PellamStore();
  return *store == nullptr ? ErrorOutOfMemory : ResultOk;
}

uint32_t PellamReleaseStore(IPellamStore* store) {
  if (store == nullptr) return ErrorBadPointer;
  // The cast relies on a store from PellamCreateStore; its destructor parks any open connection
  // for reuse.
  delete static_cast<sim::pellam::PellamStore*>(store);
  return ResultOk;
}
