#include "foldersync/SyncKeyPool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace {

// Enough for a few thousand keys; a longer key gets a block of its own size.
constexpr size_t kBlockUnits = 16 * 1024;

}  // namespace

BSTR CSyncKeyPool::Keep(std::u16string_view key) {
  if (key.size() > std::numeric_limits<uint32_t>::max() / sizeof(char16_t)) throw std::bad_alloc();
  const size_t hash = std::hash<std::u16string_view>{}(key);
  const auto same = [&](uint32_t position) {
    const BSTR text = texts_[position];
    return SysStringLen(text) == key.size() && std::equal(key.begin(), key.end(), text);
  };
  std::lock_guard lock(mutex_);
  if (const uint32_t* found = byText_.Find(hash, same)) return texts_[*found];
  // Whatever throws comes before the index takes the text: a text kept in a
  // block but never indexed costs only its bytes.
  byText_.Reserve(texts_.size() + 1);
  texts_.push_back(Append(key));
  byText_.Insert(hash, static_cast<uint32_t>(texts_.size() - 1), same);
  return texts_.back();
}

// A BSTR as SysAllocStringLen lays it out: the byte length in the four bytes
// before the first character, and a zero character after the last.
BSTR CSyncKeyPool::Append(std::u16string_view key) {
  const size_t units = 1 + (key.size() + 1 + 1) / 2;
  if (units > lastBlockUnits_ - usedInLastBlock_) {
    const size_t blockUnits = std::max(units, kBlockUnits);
    blocks_.push_back(std::make_unique<uint32_t[]>(blockUnits));
    lastBlockUnits_ = blockUnits;
    usedInLastBlock_ = 0;
  }
  uint32_t* const start = blocks_.back().get() + usedInLastBlock_;
  usedInLastBlock_ += units;
  start[0] = static_cast<uint32_t>(key.size() * sizeof(char16_t));
  auto* const characters = reinterpret_cast<char16_t*>(start + 1);
  std::memcpy(characters, key.data(), key.size() * sizeof(char16_t));
  characters[key.size()] = 0;
  return characters;
}
