#include "foldersync/SyncKeyPool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace {

// 64 KiB: enough for a few thousand keys; a longer key gets a block of its
// own size. A text is named by its block and its place in it, so that the
// index holds four bytes a text.
constexpr unsigned kBlockUnitBits = 14;
constexpr size_t kBlockUnits = size_t{1} << kBlockUnitBits;
constexpr size_t kMostBlocks = size_t{1} << (32 - kBlockUnitBits);

}  // namespace

BSTR CSyncKeyPool::TextAt(uint32_t place) const {
  const uint32_t* start = blocks_[place >> kBlockUnitBits].get() + (place & (kBlockUnits - 1));
  return reinterpret_cast<BSTR>(const_cast<uint32_t*>(start + 1));
}

BSTR CSyncKeyPool::Keep(std::u16string_view key) {
  if (key.size() > std::numeric_limits<uint32_t>::max() / sizeof(char16_t)) throw std::bad_alloc();
  const size_t hash = std::hash<std::u16string_view>{}(key);
  const auto same = [&](uint32_t place) {
    const BSTR text = TextAt(place);
    return SysStringLen(text) == key.size() && std::equal(key.begin(), key.end(), text);
  };
  std::lock_guard lock(mutex_);
  if (const uint32_t* found = byText_.Find(hash, same)) return TextAt(*found);
  // Whatever throws comes before the index takes the text: a text kept in a
  // block but never indexed costs only its bytes.
  byText_.Reserve(byText_.Count() + 1);
  const uint32_t place = Append(key);
  byText_.Insert(hash, place, same);
  return TextAt(place);
}

// A BSTR as SysAllocStringLen lays it out: the byte length in the four bytes
// before the first character, and a zero character after the last.
uint32_t CSyncKeyPool::Append(std::u16string_view key) {
  const size_t units = 1 + (key.size() + 1 + 1) / 2;
  if (units > lastBlockUnits_ - usedInLastBlock_) {
    if (blocks_.size() == kMostBlocks) throw std::bad_alloc();
    const size_t blockUnits = std::max(units, kBlockUnits);
    blocks_.push_back(std::make_unique<uint32_t[]>(blockUnits));
    lastBlockUnits_ = blockUnits;
    usedInLastBlock_ = 0;
  }
  const auto place = static_cast<uint32_t>(((blocks_.size() - 1) << kBlockUnitBits) | usedInLastBlock_);
  uint32_t* const start = blocks_.back().get() + usedInLastBlock_;
  usedInLastBlock_ += units;
  start[0] = static_cast<uint32_t>(key.size() * sizeof(char16_t));
  auto* const characters = reinterpret_cast<char16_t*>(start + 1);
  std::memcpy(characters, key.data(), key.size() * sizeof(char16_t));
  characters[key.size()] = 0;
  return place;
}
