// The decoder's string table: the strings of the document being read, each
// found in constant time by the byte offset at which it starts in the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

// Where two strings are added at one offset, the first added wins. Throws
// 0x80100015 when memory runs out, and is then unchanged.
class WbxmlStringTable {
 public:
  // Room for strings at offsets below `end`, `units` UTF-16 units in all,
  // without growing again.
  void Reserve(size_t end, size_t units);
  void Add(uint32_t offset, std::u16string_view text);
  // The NUL-terminated string at `offset`, or null; valid until the next Add.
  const WCHAR* Find(uint32_t offset) const;
  void Clear();

 private:
  // Every string with a NUL after it, in one block.
  std::u16string text_;
  // By offset: where its string starts in text_, plus one; 0 for none. The
  // offsets are below the table's length, so this is as long as the table.
  std::vector<uint32_t> startByOffset_;
};
