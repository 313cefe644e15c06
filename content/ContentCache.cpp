#include "content/ContentCache.h"

#include <memory>
#include <string_view>

#include "RuvResultCodes.h"
#include "content/RecordComparisons.h"
#include "content/RecordCopies.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/RuntimeFiles.h"

namespace {

constexpr std::u16string_view kSuiteFolderName = u"Morvane";

// A serial names one folder inside the suite folder and nothing else.
bool IsFolderNameSafe(std::u16string_view serial) {
  if (serial.empty() || serial == u"." || serial.find(u"..") != std::u16string_view::npos) return false;
  return serial.find_first_of(u"/\\:") == std::u16string_view::npos;
}

// The folder without its final separator, created when missing.
void CreateFolderIfMissing(std::u16string folder) {
  if (!folder.empty() && (folder.back() == u'\\' || folder.back() == u'/')) folder.pop_back();
  if (_waccess(folder.c_str(), 0) != 0) _wmkdir(folder.c_str());
}

// What the store holds under a key, against an item about to be stored there.
enum class CachedCopy { Same, Different, Absent, Unknown };

// The stored record is read into a block of its own and freed as the copies
// are, which is how the store allocates what it hands out.
template <class Record, bool (*Same)(const Record&, const Record&), void (*Free)(Record*)>
CachedCopy CompareStoredRecord(IPellamStore& store, uint32_t contentType, uint32_t format, uint64_t key,
                               const void* item) {
  const auto& wanted = *static_cast<const Record*>(item);
  if (wanted.size != sizeof(Record)) return CachedCopy::Unknown;
  const std::unique_ptr<Record, decltype(Free)> stored(static_cast<Record*>(HeapAllocCopy(sizeof(Record), nullptr)),
                                                        Free);
  if (stored == nullptr) return CachedCopy::Unknown;
  stored->size = sizeof(Record);
  switch (store.ReadItem(contentType, key, format, stored.get())) {
    case ResultOk:
      return Same(wanted, *stored) ? CachedCopy::Same : CachedCopy::Different;
    case ErrorNotFound:
      return CachedCopy::Absent;
    default:
      return CachedCopy::Unknown;
  }
}

CachedCopy CompareStoredItem(IPellamStore& store, uint32_t contentType, uint32_t format, uint64_t key,
                             const void* item) {
  switch (contentType) {
    case ContentContacts:
      return CompareStoredRecord<CA_CONTACT_DATA, SameContactRecord, FreeContactRecord>(store, contentType, format,
                                                                                        key, item);
    case ContentSms:
      return CompareStoredRecord<CA_SMS_DATA, SameSmsRecord, FreeSmsRecord>(store, contentType, format, key, item);
    case ContentMms:
      return CompareStoredRecord<CA_MMS_DATA, SameMmsRecord, FreeMmsRecord>(store, contentType, format, key, item);
    default:
      return CachedCopy::Unknown;
  }
}

}  // namespace

CContentCache::~CContentCache() {
  FindEnd();
  Flush();
  Close();
}

IPellamStore& CContentCache::Store() const {
  if (open_ == 0 || IsBadCodePtr(store_)) throw uint32_t{ErrorNotInitialized};
  return *store_;
}

uint32_t CContentCache::Open() {
  return core::Guarded([&] {
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, appData_))) {
      throw uint32_t{ErrorUnexpected};
    }
    IPellamStore* created = nullptr;
    if (PellamCreateStore(&created) == ResultOk && !IsBadCodePtr(created)) {
      store_ = created;
      open_ = 1;
    }
  });
}

uint32_t CContentCache::Close() {
  return core::Guarded([&]() -> uint32_t {
    if (open_ == 0) return ResultOk;
    IPellamStore* store = store_;
    store_ = nullptr;
    open_ = 0;
    enumeration_ = nullptr;
    return PellamReleaseStore(store);
  });
}

std::u16string CContentCache::SuiteFolder() const {
  std::u16string folder(appData_);
  folder += u'\\';
  folder += kSuiteFolderName;
  return folder;
}

std::u16string CContentCache::StoreFolder(const WCHAR* serial) const {
  std::u16string folder = SuiteFolder();
  folder += u'\\';
  folder += serial;
  folder += u'\\';
  return folder;
}

uint32_t CContentCache::SetStorageFolder(const WCHAR* serial) {
  return core::Guarded([&] {
    IPellamStore& store = Store();
    core::CheckPointer(serial);
    if (!IsFolderNameSafe(serial)) throw uint32_t{ErrorBadArgument};
    const std::u16string storeFolder = StoreFolder(serial);
    CreateFolderIfMissing(SuiteFolder());
    CreateFolderIfMissing(storeFolder);
    return store.SetStorageFolder(storeFolder.c_str(), serial);
  });
}

uint32_t CContentCache::Flush() {
  return core::Guarded([&]() -> uint32_t { return IsBadCodePtr(store_) ? ResultOk : store_->Flush(); });
}

uint32_t CContentCache::StoreItem(uint32_t contentType, uint32_t format, uint64_t key, const void* item) {
  return core::Guarded([&] {
    IPellamStore& store = Store();
    // Most stores are re-reads of an unchanged item. That item is left as it
    // is stored, which is what replacing it would give, and nothing is
    // written. Looking first costs a read where a refused store would cost
    // the store's write lock; what the look found also spares a changed item
    // the store that would be refused.
    const CachedCopy stored = CompareStoredItem(store, contentType, format, key, item);
    if (stored == CachedCopy::Same) return ResultOk;
    if (stored == CachedCopy::Different && store.RemoveItem(contentType, key) == ResultOk) {
      return store.StoreItem(contentType, format, key, item);
    }
    // Unknown, absent, or removed by someone else meanwhile; another process
    // may also store the key between the look and this store.
    uint32_t result = store.StoreItem(contentType, format, key, item);
    if (result == ErrorItemExists && store.RemoveItem(contentType, key) == ResultOk) {
      result = store.StoreItem(contentType, format, key, item);
    }
    return result;
  });
}

uint32_t CContentCache::RemoveItem(uint32_t contentType, uint64_t key) {
  return core::Guarded([&] { return Store().RemoveItem(contentType, key); });
}

uint32_t CContentCache::ReadItem(uint32_t contentType, uint64_t key, uint32_t format, void* item) {
  return core::Guarded([&] { return Store().ReadItem(contentType, key, format, item); });
}

uint32_t CContentCache::FindBegin(uint32_t contentType, const CA_FIND_OPTIONS* options) {
  return core::Guarded([&] {
    IPellamStore& store = Store();
    if (enumeration_ != nullptr) FindEnd();
    return store.FindBegin(contentType, options, &enumeration_);
  });
}

uint32_t CContentCache::FindNext(uint32_t contentType, uint32_t value, void* out) {
  return core::Guarded([&] {
    IPellamStore& store = Store();
    if (enumeration_ == nullptr) throw uint32_t{ErrorNotInitialized};
    return store.FindNext(enumeration_, contentType, value, out);
  });
}

uint32_t CContentCache::FindEnd() {
  return core::Guarded([&] {
    IPellamStore& store = Store();
    if (enumeration_ == nullptr) throw uint32_t{ErrorNotInitialized};
    const uint32_t result = store.FindEnd(enumeration_);
    enumeration_ = nullptr;
    return result;
  });
}

uint32_t CContentCache::Reconcile(uint32_t contentType, const std::set<uint64_t>& deviceKeys, uint32_t folderNumber) {
  // The message classes keep the device folder number in bits 32 to 47.
  constexpr uint64_t kFolderBits = uint64_t{0xFFFF} << 32;
  return folderNumber == 0 ? ReconcilePart(contentType, deviceKeys, 0, 0)
                           : ReconcilePart(contentType, deviceKeys, kFolderBits, uint64_t{folderNumber} << 32);
}

uint32_t CContentCache::ReconcilePart(uint32_t contentType, const std::set<uint64_t>& deviceKeys, uint64_t mask,
                                      uint64_t part) {
  return core::Guarded([&] {
    IPellamStore& store = Store();
    uint32_t count = 0;
    uint64_t* keys = nullptr;
    const uint32_t listed = store.ListItemKeys(contentType, &count, &keys);
    if (listed != ResultOk || IsBadCodePtr(keys)) return listed;
    for (uint32_t at = 0; at < count; ++at) {
      const uint64_t key = keys[at];
      if (!deviceKeys.contains(key) && (key & mask) == part) store.RemoveItem(contentType, key);
    }
    SafeHeapFree(keys, false);
    return listed;
  });
}
