// Nodes of a loaded transfer log by text key, the first added for a key
// winning. Laid out flat (an open-addressed table of hashes, the keys in one
// buffer in the order they came) so that a look-up against a log of 100,000
// entries touches about as much memory as one against a log of a thousand.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/TransferLog.h"

namespace transfer {

class LogNodeIndex {
 public:
  // Keeps `node` under `key` unless the key has a node already; true when kept.
  bool Add(std::u16string_view key, NodeRef node);
  // The node kept under `key`, still the index's; null when none is.
  IXMLDOMNode* Find(std::u16string_view key) const;

 private:
  struct Entry {
    size_t keyStart;
    size_t keyLength;
    NodeRef node;
  };
  // Eight bytes, so that a table of a large log stays small in the cache.
  struct Slot {
    uint32_t hash = 0;   // the key hash's high half; the low half chose the slot
    uint32_t entry = 0;  // one past the entry's position; 0 for an empty slot
  };

  std::u16string_view KeyOf(const Entry& entry) const { return std::u16string_view(keys_).substr(entry.keyStart, entry.keyLength); }
  // The slot that holds `key`, or the empty one where it would go.
  size_t SlotFor(std::u16string_view key, uint64_t hash) const;
  static size_t HomeOf(uint64_t hash, size_t mask) { return static_cast<size_t>(hash) & mask; }
  void Rehash(size_t slotCount);

  std::u16string keys_;
  std::vector<Entry> entries_;
  std::vector<Slot> slots_;     // a power of two long, at most half full
  std::vector<uint64_t> hashes_;  // each entry's whole hash, for growing the table
};

}  // namespace transfer
