// An index of small values (row numbers, pointers) by a hash that the caller
// computes, held in one flat table (open addressing, linear probing) as the
// heap's block set is: adding a value allocates nothing but the table's own
// growth, and a look-up reads one run of adjacent slots instead of chasing a
// node per entry. The caller's predicate tells whether a value is the one
// asked for, so that keys can live in the caller's own storage; values that
// share a hash are told apart by it. `StoredHash` is how much of each hash a
// slot keeps: a narrower one makes the slots smaller and only lets more
// values reach the predicate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

template <class Value, class StoredHash = size_t>
class FlatIndex {
 public:
  size_t Count() const { return count_; }

  // Room for `count` values in all without growing again. Throws
  // std::bad_alloc; the index is unchanged then.
  void Reserve(size_t count) {
    if (CapacityFor(count) > slots_.size()) Rehash(CapacityFor(count));
  }

  // The value under `hash` for which `matches(value)` holds, or null.
  template <class Matches>
  const Value* Find(size_t hash, Matches&& matches) const {
    if (count_ == 0) return nullptr;
    const StoredHash stored = Stored(hash);
    for (size_t slot = HomeOf(stored); slots_[slot].hash != kEmpty; slot = Next(slot)) {
      if (slots_[slot].hash == stored && matches(slots_[slot].value)) return &slots_[slot].value;
    }
    return nullptr;
  }

  // Adds `value` unless a value under `hash` matches already; answers whether
  // it was added. Throws std::bad_alloc when the table cannot grow; the index
  // is unchanged then.
  template <class Matches>
  bool Insert(size_t hash, Value value, Matches&& matches) {
    if ((used_ + 1) * 2 > slots_.size()) Rehash(CapacityFor(count_ + 1));
    const StoredHash stored = Stored(hash);
    // The first vacated slot on the probe path takes it, else the empty one
    // that ends the path.
    size_t vacated = kNoSlot;
    size_t slot = HomeOf(stored);
    for (; slots_[slot].hash != kEmpty; slot = Next(slot)) {
      if (slots_[slot].hash == stored && matches(slots_[slot].value)) return false;
      if (slots_[slot].hash == kVacated && vacated == kNoSlot) vacated = slot;
    }
    if (vacated != kNoSlot) {
      slot = vacated;
    } else {
      ++used_;
    }
    slots_[slot] = {stored, value};
    ++count_;
    return true;
  }

  // Removes the value under `hash` that matches; answers whether there was one.
  template <class Matches>
  bool Erase(size_t hash, Matches&& matches) {
    if (count_ == 0) return false;
    const StoredHash stored = Stored(hash);
    for (size_t slot = HomeOf(stored); slots_[slot].hash != kEmpty; slot = Next(slot)) {
      if (slots_[slot].hash == stored && matches(slots_[slot].value)) {
        slots_[slot].hash = kVacated;
        --count_;
        return true;
      }
    }
    return false;
  }

  // Keeps the table's memory for the next values.
  void Clear() {
    for (Slot& slot : slots_) slot.hash = kEmpty;
    count_ = 0;
    used_ = 0;
  }

 private:
  // Two hash values mark free slots; a hash that is one of them is stored as
  // another value, which costs only a comparison with the matching values.
  static constexpr StoredHash kEmpty = 0;
  static constexpr StoredHash kVacated = 1;
  static constexpr size_t kNoSlot = SIZE_MAX;
  static constexpr unsigned kFirstCapacityBits = 4;
  static constexpr size_t kFirstCapacity = size_t{1} << kFirstCapacityBits;

  struct Slot {
    StoredHash hash;
    Value value;
  };

  static StoredHash Stored(size_t hash) {
    const auto kept = static_cast<StoredHash>(hash);
    return kept <= kVacated ? kept + 2 : kept;
  }
  // At most half the slots are ever in use, so that probe paths stay short.
  static size_t CapacityFor(size_t count) { return count * 2 + 2; }

  // The high bits of the mixed hash, as many as the table has slots, so that
  // hashes that differ only in their high bits spread too.
  size_t HomeOf(StoredHash stored) const {
    return static_cast<size_t>((static_cast<uint64_t>(stored) * 0x9E3779B97F4A7C15ull) >> homeShift_);
  }
  size_t Next(size_t slot) const { return (slot + 1) & (slots_.size() - 1); }

  // A table of `wanted` slots or more (a power of 2) with every value and no
  // vacated slot.
  void Rehash(size_t wanted) {
    size_t capacity = kFirstCapacity;
    unsigned shift = 64 - kFirstCapacityBits;
    for (; capacity < wanted; capacity *= 2) --shift;
    std::vector<Slot> old(capacity, Slot{kEmpty, Value{}});
    old.swap(slots_);
    homeShift_ = shift;
    for (const Slot& moved : old) {
      if (moved.hash == kEmpty || moved.hash == kVacated) continue;
      size_t slot = HomeOf(moved.hash);
      while (slots_[slot].hash != kEmpty) slot = Next(slot);
      slots_[slot] = moved;
    }
    used_ = count_;
  }

  std::vector<Slot> slots_;
  unsigned homeShift_ = 64 - kFirstCapacityBits;
  size_t count_ = 0;  // values held
  size_t used_ = 0;   // slots that are not empty: values and vacated ones
};

}  // namespace platform
