// The keys of the entries that the items of one planning enter, each text
// kept once however many items enter it: the previous state and both sides
// mostly hold the same keys. The texts are BSTRs laid out one after another
// in large blocks, all freed when the last item or handle holding the pool
// lets it go.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/FlatIndex.h"
#include "platform/Types.h"

class CSyncKeyPool {
 public:
  CSyncKeyPool() = default;
  CSyncKeyPool(const CSyncKeyPool&) = delete;
  CSyncKeyPool& operator=(const CSyncKeyPool&) = delete;

  // The pool's BSTR of `key`, the same one for equal texts (compared with
  // case); valid while the pool lives. Items on several threads may enter at
  // once. Throws std::bad_alloc.
  BSTR Keep(std::u16string_view key);
  // The pool's BSTR of a file's name, laid out right after the text of the
  // file's key: the trees whose files have that key share one name, and
  // only keys take room in the index. Throws std::bad_alloc.
  BSTR KeepFileName(std::u16string_view key, std::u16string_view name);

 private:
  // The place of a new text: its block and its first unit there. The texts
  // given go one after another into one block.
  uint32_t Append(std::initializer_list<std::u16string_view> texts);
  BSTR TextAt(uint32_t place) const;
  // The index's place of the key, kept when missing; `name` goes after a
  // key made here.
  uint32_t Find(std::u16string_view key, const std::u16string_view* name);

  std::mutex mutex_;
  std::vector<std::unique_ptr<uint32_t[]>> blocks_;
  // In 4-byte units, which keep every length prefix aligned.
  size_t lastBlockUnits_ = 0;
  size_t usedInLastBlock_ = 0;
  platform::FlatIndex<uint32_t, uint32_t> byText_;  // places of the texts
};
