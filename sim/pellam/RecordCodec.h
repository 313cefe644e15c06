// The stored form of the native records: a deep copy of a caller's record as
// bytes, the texts an item is searched by, and the record rebuilt from the
// bytes with the allocations of the content classes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sim::pellam {

struct StoredItem {
  std::vector<uint8_t> bytes;
  // UTF-8 texts the find operations search: contact names or message
  // addresses first, contact numbers or message text second ("\n" between texts).
  std::string firstSearchText;
  std::string secondSearchText;
};

// Whether the store keeps records of this content type.
bool IsStoredContentType(uint32_t contentType);

// Throws ErrorBadArgument for a record whose size field is not its type's.
StoredItem EncodeRecord(uint32_t contentType, const void* record);

// Fills the caller's record (its size field checked, ErrorBadArgument) from
// stored bytes; ErrorFileAccess for bytes that do not hold a whole record,
// ErrorOutOfMemory when an allocation fails. Nothing stays allocated on failure.
void DecodeRecord(uint32_t contentType, std::span<const uint8_t> bytes, void* record);

}  // namespace sim::pellam
