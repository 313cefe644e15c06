// Names as the WBXML codec matches them (ignoring letter case, as _wcsicmp
// compares), and the encoder's string table: names in the order they were
// added, each with its number (its byte offset in the table), found by name in
// constant time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/FlatIndex.h"
#include "platform/Types.h"

namespace core::wbxml {

// Hashes a NUL-terminated name so that every two names _wcsicmp takes as
// equal hash alike: setting bit 5 of each unit merges every capital with its
// small letter (A-Z, and the Latin-1 capitals), and a few other pairs, which
// only costs a comparison.
struct FoldedNameHash {
  size_t operator()(const WCHAR* name) const;
};

struct FoldedNameEqual {
  bool operator()(const WCHAR* left, const WCHAR* right) const;
};

template <class Value>
using FoldedNameMap = std::unordered_map<const WCHAR*, Value, FoldedNameHash, FoldedNameEqual>;

}  // namespace core::wbxml

// Names match ignoring letter case; a name added again after one that matches
// it is kept in the order but never found. Throws 0x80100015 when memory runs
// out, and is then unchanged.
class WbxmlNameTables {
 public:
  WbxmlNameTables() = default;
  WbxmlNameTables(const WbxmlNameTables&) = delete;
  WbxmlNameTables& operator=(const WbxmlNameTables&) = delete;

  void Add(uint32_t number, std::u16string_view name);
  // Null when no entry has the name.
  const uint32_t* NumberOf(const WCHAR* name) const;

  size_t Count() const { return rows_.size(); }
  std::u16string_view NameAt(size_t index) const;
  // Keeps the memory for the next document.
  void Clear();

 private:
  struct Row {
    uint32_t number;
    uint32_t start;   // in names_
    uint32_t length;  // without the NUL
  };
  const WCHAR* NameOfRow(uint32_t row) const { return names_.data() + rows_[row].start; }

  // Every name with a NUL after it, in one block, so that a table of many
  // names is not as many scattered allocations.
  std::u16string names_;
  std::vector<Row> rows_;
  platform::FlatIndex<uint32_t> byName_;  // row indexes
};
