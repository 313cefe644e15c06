/*
 * Finds XML nodes by text key through an open-addressed table with linear probing. A slot holds
 * half a hash and an entry number, and the entry points into the shared key buffer by offset, so
 * the buffer may move as it grows. Add and Find both go through SlotFor, whose loop ends only
 * because the table keeps empty slots.
 */
#include "transfer/LogNodeIndex.h"

#include <algorithm>
#include <bit>
#include <functional>

namespace transfer {

namespace {

constexpr size_t kFewestSlots = 16;

size_t SlotsFor(size_t count) { return std::bit_ceil(std::max(kFewestSlots, count * 2)); }

uint32_t HighHalf(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

bool LogNodeIndex::Add(std::u16string_view key, NodeRef node) {
  // Grown before the slot is sought, as growing moves the slots: 8 entries fill 16 slots to half,
  // and the ninth asks for 18, rounded up to 32.
  if ((entries_.size() + 1) * 2 > slots_.size()) Rehash(SlotsFor(entries_.size() + 1));
  const uint64_t hash = std::hash<std::u16string_view>{}(key);
  Slot& slot = slots_[SlotFor(key, hash)];
  if (slot.entry != 0) return false;
  entries_.push_back({keys_.size(), key.size(), std::move(node)});
  hashes_.push_back(hash);
  keys_.append(key);
  slot = {HighHalf(hash), static_cast<uint32_t>(entries_.size())};
  return true;
}

IXMLDOMNode* LogNodeIndex::Find(std::u16string_view key) const {
  if (slots_.empty()) return nullptr;
  const Slot& slot = slots_[SlotFor(key, std::hash<std::u16string_view>{}(key))];
  return slot.entry == 0 ? nullptr : entries_[slot.entry - 1].node.get();
}

size_t LogNodeIndex::SlotFor(std::u16string_view key, uint64_t hash) const {
  const size_t mask = slots_.size() - 1;
  for (size_t at = HomeOf(hash, mask);; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    // The half hash is compared first, which avoids reading the key buffer when it differs; equal
    // halves still need the full key.
    if (slot.entry == 0 || (slot.hash == HighHalf(hash) && KeyOf(entries_[slot.entry - 1]) == key)) return at;
  }
}

void LogNodeIndex::Rehash(size_t slotCount) {
  slots_.assign(slotCount, Slot{});
  const size_t mask = slotCount - 1;
  for (size_t entry = 0; entry < hashes_.size(); ++entry) {
    size_t at = HomeOf(hashes_[entry], mask);
    while (slots_[at].entry != 0) at = (at + 1) & mask;
    slots_[at] = {HighHalf(hashes_[entry]), static_cast<uint32_t>(entry + 1)};
  }
}

}  // namespace transfer
