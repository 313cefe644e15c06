// A keyed list guarded by a lock of its own: entries {key by value, value by
// pointer} in insertion order, found by a linear scan in which the first match
// wins. Derived classes say how keys match and how a value is released.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "RuvResultCodes.h"
#include "core/AutoLock.h"
#include "core/Guarded.h"
#include "platform/Unknown.h"

template <class K, class V>
class CVeskSecureVector {
 public:
  struct Entry {
    K key;
    V* value;
  };

  CVeskSecureVector() = default;
  // Frees neither entries nor values: an owner calls Clear first.
  virtual ~CVeskSecureVector() = default;
  CVeskSecureVector(const CVeskSecureVector&) = delete;
  CVeskSecureVector& operator=(const CVeskSecureVector&) = delete;

  // Appends {copy of *key, value}, also when an equal key is present; the
  // vector owns the value from then on. A null value answers ErrorBadPointer
  // and the caller keeps it; on any failure the vector is unchanged.
  uint32_t Add(const K* key, V* value) {
    return core::Guarded([&] {
      if (IsBadCodePtr(value) || IsBadCodePtr(key)) throw uint32_t{ErrorBadPointer};
      std::unique_ptr<Entry> entry(new (std::nothrow) Entry{*key, value});
      if (entry == nullptr) throw uint32_t{ErrorOutOfMemory};
      CAutoLock hold(lock_.Native());
      entries_.push_back(std::move(entry));
    });
  }

  // The name Add goes by where the key is a GUID.
  uint32_t AddGuid(const K* key, V* value)
    requires std::same_as<K, GUID>
  {
    return Add(key, value);
  }

  // The value of the first entry, in insertion order, whose key IsKeyEqual
  // matches; null when none does, the scan fails or no key is given (which
  // IsKeyEqual would read through).
  V* FindByKey(const K* wanted) {
    V* found = nullptr;
    if (IsBadCodePtr(wanted)) return found;
    core::Guarded([&] {
      CAutoLock hold(lock_.Native());
      for (const auto& entry : entries_) {
        if (IsKeyEqual(wanted, &entry->key)) {
          found = entry->value;
          return;
        }
      }
    });
    return found;
  }

  uint32_t GetCount() {
    CAutoLock hold(lock_.Native());
    return static_cast<uint32_t>(entries_.size());
  }

  // Throws std::out_of_range for an index at or beyond the count.
  K GetKeyAt(uint32_t index)
    requires std::integral<K> || std::same_as<K, GUID>
  {
    CAutoLock hold(lock_.Native());
    return entries_.at(index)->key;
  }

  // Null for an index at or beyond the count.
  V* GetValueAt(uint32_t index) {
    CAutoLock hold(lock_.Native());
    return index < entries_.size() ? entries_[index]->value : nullptr;
  }

  // Releases every value through FreeValue, exactly once, and every entry;
  // the vector is empty afterwards. When a FreeValue fails, whatever it threw,
  // the answer is ErrorUnexpected: the entries before it are gone and the rest
  // stay, so that a later Clear releases each of them once.
  uint32_t Clear() {
    CAutoLock hold(lock_.Native());
    size_t released = 0;
    const uint32_t result = core::Guarded([&] {
      for (; released < entries_.size(); ++released) FreeValue(entries_[released].get(), entries_[released]->value);
    });
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(released));
    return result == ResultOk ? ResultOk : ErrorUnexpected;
  }

 protected:
  // Called under the lock: does the entry whose key is `candidate` match `wanted`?
  virtual bool IsKeyEqual(const K* wanted, const K* candidate) = 0;
  // Called by Clear under the lock; the entry is deleted after it.
  virtual void FreeValue(Entry* entry, V* value) = 0;

 private:
  std::vector<std::unique_ptr<Entry>> entries_;
  core::CriticalSection lock_;
};
