/*
 * Keeps names in one text block with a row for each and an index from folded name to row. The
 * index holds row numbers and not pointers, so the block can move as it grows; hash and comparison
 * are both worked out from the NUL-terminated text in the block.
 */
#include "core/wbxml/WbxmlNameTables.h"

#include <limits>
#include <new>

#include "RuvResultCodes.h"
#include "platform/CodePages.h"

namespace core::wbxml {

// 64-bit FNV-1a, taken over UTF-16 units instead of bytes.
size_t FoldedNameHash::operator()(const WCHAR* name) const {
  uint64_t hash = 14695981039346656037ull;
  for (; *name != 0; ++name) hash = (hash ^ static_cast<uint16_t>(*name | 0x20)) * 1099511628211ull;
  return static_cast<size_t>(hash);
}

bool FoldedNameEqual::operator()(const WCHAR* left, const WCHAR* right) const { return _wcsicmp(left, right) == 0; }

}  // namespace core::wbxml

void WbxmlNameTables::Add(uint32_t number, std::u16string_view name) {
  const size_t start = names_.size();
  // Rows hold start and length in 32 bits.
  if (start + name.size() >= std::numeric_limits<uint32_t>::max()) throw uint32_t{ErrorOutOfMemory};
  const auto row = static_cast<uint32_t>(rows_.size());
  try {
    names_.append(name).push_back(u'\0');
    rows_.push_back({number, static_cast<uint32_t>(start), static_cast<uint32_t>(name.size())});
    const WCHAR* added = NameOfRow(row);
    byName_.Insert(core::wbxml::FoldedNameHash()(added), row, [&](uint32_t held) {
      return core::wbxml::FoldedNameEqual()(NameOfRow(held), added);
    });
  } catch (const std::bad_alloc&) {
    // Undoes only the steps that were reached: the row may not have been added yet.
    if (rows_.size() > row) rows_.pop_back();
    names_.resize(start);
    throw uint32_t{ErrorOutOfMemory};
  }
}

const uint32_t* WbxmlNameTables::NumberOf(const WCHAR* name) const {
  const uint32_t* row = byName_.Find(core::wbxml::FoldedNameHash()(name), [&](uint32_t held) {
    return core::wbxml::FoldedNameEqual()(NameOfRow(held), name);
  });
  // The pointer leads into rows_, so it holds only until the next Add or Clear.
  return row ? &rows_[*row].number : nullptr;
}

std::u16string_view WbxmlNameTables::NameAt(size_t index) const {
  const Row& row = rows_[index];
  return {names_.data() + row.start, row.length};
}

void WbxmlNameTables::Clear() {
  byName_.Clear();
  rows_.clear();
  names_.clear();
}
