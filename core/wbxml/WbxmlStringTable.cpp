/*
 * Stores strings end to end in one block, with an array indexed by byte offset that tells where
 * each begins. Running out of memory is turned into the library's result code by one shared
 * wrapper.
 */
#include "core/wbxml/WbxmlStringTable.h"

#include <limits>
#include <new>
#include <stdexcept>

#include "RuvResultCodes.h"

namespace {

template <class Body>
void OrOutOfMemory(Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    throw uint32_t{ErrorOutOfMemory};
  } catch (const std::length_error&) {
    throw uint32_t{ErrorOutOfMemory};
  }
}

}  // namespace

void WbxmlStringTable::Reserve(size_t end, size_t units) {
  OrOutOfMemory([&] {
    if (end > startByOffset_.size()) startByOffset_.reserve(end);
    text_.reserve(text_.size() + units);
  });
}

void WbxmlStringTable::Add(uint32_t offset, std::u16string_view text) {
  if (offset < startByOffset_.size() && startByOffset_[offset] != 0) return;
  const size_t start = text_.size();
  if (start + text.size() >= std::numeric_limits<uint32_t>::max()) throw uint32_t{ErrorOutOfMemory};
  OrOutOfMemory([&] {
    // New slots are 0, which marks offsets where no string starts.
    if (offset >= startByOffset_.size()) startByOffset_.resize(size_t{offset} + 1, 0);
    text_.append(text).push_back(u'\0');
  });
  // Set last, so a failed append leaves the offset empty. The added one keeps a string at position
  // 0 apart from "none": it is stored as 1.
  startByOffset_[offset] = static_cast<uint32_t>(start) + 1;
}

const WCHAR* WbxmlStringTable::Find(uint32_t offset) const {
  if (offset >= startByOffset_.size() || startByOffset_[offset] == 0) return nullptr;
  return text_.data() + (startByOffset_[offset] - 1);
}

void WbxmlStringTable::Clear() {
  text_.clear();
  startByOffset_.clear();
}
