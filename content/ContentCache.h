// The PC-side copy of the items read from a device, kept by the content
// adapter's store in one folder per device, so that reads can be answered and
// items searched without the device.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "outside/Pellam.h"
#include "platform/Folders.h"

class CContentCache {
 public:
  CContentCache() = default;
  // Ends an open enumeration, flushes and closes; answers ignored.
  ~CContentCache();
  CContentCache(const CContentCache&) = delete;
  CContentCache& operator=(const CContentCache&) = delete;

  // ErrorUnexpected without an application-data folder. A store that cannot
  // be created leaves the cache closed and still answers 0.
  uint32_t Open();
  uint32_t Close();
  uint32_t IsOpen() const { return open_; }
  // Places the store in "<application data>\Morvane\<serial>\", creating the
  // folders that are missing. A serial that would name a folder outside
  // "Morvane" (path separators, "..") or none at all is refused with
  // ErrorBadArgument.
  uint32_t SetStorageFolder(const WCHAR* serial);
  uint32_t Flush();
  // An item already stored under the key is replaced.
  uint32_t StoreItem(uint32_t contentType, uint32_t format, uint64_t key, const void* item);
  uint32_t RemoveItem(uint32_t contentType, uint64_t key);
  uint32_t ReadItem(uint32_t contentType, uint64_t key, uint32_t format, void* item);
  // Ends an enumeration still open first; one enumeration at a time.
  uint32_t FindBegin(uint32_t contentType, const CA_FIND_OPTIONS* options);
  uint32_t FindNext(uint32_t contentType, uint32_t value, void* out);
  uint32_t FindEnd();
  // Removes the stored items of the type that the device no longer has: with
  // folder number 0 every stored key outside `deviceKeys`, otherwise only
  // those whose bits 32 to 47 hold the folder number.
  uint32_t Reconcile(uint32_t contentType, const std::set<uint64_t>& deviceKeys, uint32_t folderNumber);
  // The same for one part of the device's items: only stored keys whose bits
  // under `mask` equal `part` are looked at (mask 0: every key).
  uint32_t ReconcilePart(uint32_t contentType, const std::set<uint64_t>& deviceKeys, uint64_t mask, uint64_t part);

  // "<application data>\Morvane\<serial>\" and "<application data>\Morvane".
  std::u16string StoreFolder(const WCHAR* serial) const;
  std::u16string SuiteFolder() const;

 private:
  // The store, or ErrorNotInitialized when the cache is not open.
  IPellamStore& Store() const;

  IPellamStore* store_ = nullptr;
  uint32_t open_ = 0;
  WCHAR appData_[MAX_PATH] = {};
  void* enumeration_ = nullptr;
};
