// Names as the WBXML codec matches them (ignoring letter case, as _wcsicmp
// compares), and the string table of one document: numbers (byte offsets) and
// names in the order they were added, found in constant time both ways.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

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

// A string table: the decoder's is offset -> name, the encoder's name -> offset
// with the names written out in the order they were added. Names match
// ignoring letter case; where two entries share a number or a name, the first
// added wins. Throws 0x80100015 when memory runs out, and is then unchanged.
class WbxmlNameTables {
 public:
  WbxmlNameTables() = default;
  WbxmlNameTables(const WbxmlNameTables&) = delete;
  WbxmlNameTables& operator=(const WbxmlNameTables&) = delete;

  void Add(uint32_t number, std::u16string name);
  // Null when no entry has the number; the name stays the table's.
  const std::u16string* NameOf(uint32_t number) const;
  // Null when no entry has the name.
  const uint32_t* NumberOf(const WCHAR* name) const;

  size_t Count() const { return rows_.size(); }
  const std::u16string& NameAt(size_t index) const { return rows_[index].name; }
  void Clear();

 private:
  struct Row {
    uint32_t number;
    std::u16string name;
  };
  // A deque keeps every row where it is, so that the indexes can point at it.
  std::deque<Row> rows_;
  std::unordered_map<uint32_t, const Row*> byNumber_;
  core::wbxml::FoldedNameMap<const Row*> byName_;
};
