#include "foldersync/SyncKeyPool.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace {

// 64 KiB: enough for a few thousand keys; a longer key gets a block of its
// own size. A text is named by its block and its place in it, so that the
// index holds four bytes a text; the top bit tells a key that a file's name
// follows.
constexpr unsigned kBlockUnitBits = 14;
constexpr size_t kBlockUnits = size_t{1} << kBlockUnitBits;
constexpr size_t kMostBlocks = size_t{1} << (31 - kBlockUnitBits);
constexpr uint32_t kNameFollows = uint32_t{1} << 31;

// A BSTR's units: the byte length, then the characters and a zero one.
size_t UnitsOf(std::u16string_view text) { return 1 + (text.size() + 1 + 1) / 2; }

}  // namespace

BSTR CSyncKeyPool::TextAt(uint32_t place) const {
  place &= ~kNameFollows;
  const uint32_t* start = blocks_[place >> kBlockUnitBits].get() + (place & (kBlockUnits - 1));
  return reinterpret_cast<BSTR>(const_cast<uint32_t*>(start + 1));
}

uint32_t CSyncKeyPool::Find(std::u16string_view key, const std::u16string_view* name) {
  if (key.size() > std::numeric_limits<uint32_t>::max() / sizeof(char16_t)) throw std::bad_alloc();
  const size_t hash = std::hash<std::u16string_view>{}(key);
  const auto same = [&](uint32_t place) {
    const BSTR text = TextAt(place);
    return SysStringLen(text) == key.size() && std::equal(key.begin(), key.end(), text);
  };
  if (const uint32_t* found = byText_.Find(hash, same)) return *found;
  // Whatever throws comes before the index takes the text: a text kept in a
  // block but never indexed costs only its bytes.
  byText_.Reserve(byText_.Count() + 1);
  const uint32_t place = name != nullptr ? Append({key, *name}) | kNameFollows : Append({key});
  byText_.Insert(hash, place, same);
  return place;
}

BSTR CSyncKeyPool::Keep(std::u16string_view key) {
  std::lock_guard lock(mutex_);
  return TextAt(Find(key, nullptr));
}

BSTR CSyncKeyPool::KeepFileName(std::u16string_view key, std::u16string_view name) {
  std::lock_guard lock(mutex_);
  const uint32_t place = Find(key, &name);
  // A key kept first without a name (a tree whose names are its own) gets
  // a copy of the name of its own.
  if ((place & kNameFollows) == 0) return TextAt(Append({name}));
  const uint32_t* const keyStart = reinterpret_cast<const uint32_t*>(TextAt(place)) - 1;
  return reinterpret_cast<BSTR>(const_cast<uint32_t*>(keyStart + UnitsOf(key) + 1));
}

// Each text as SysAllocStringLen lays it out: the byte length in the four
// bytes before the first character, and a zero character after the last.
uint32_t CSyncKeyPool::Append(std::initializer_list<std::u16string_view> texts) {
  size_t units = 0;
  for (const std::u16string_view text : texts) units += UnitsOf(text);
  if (units > lastBlockUnits_ - usedInLastBlock_) {
    if (blocks_.size() == kMostBlocks) throw std::bad_alloc();
    const size_t blockUnits = std::max(units, kBlockUnits);
    blocks_.push_back(std::make_unique<uint32_t[]>(blockUnits));
    lastBlockUnits_ = blockUnits;
    usedInLastBlock_ = 0;
  }
  const auto place = static_cast<uint32_t>(((blocks_.size() - 1) << kBlockUnitBits) | usedInLastBlock_);
  for (const std::u16string_view text : texts) {
    uint32_t* const start = blocks_.back().get() + usedInLastBlock_;
    usedInLastBlock_ += UnitsOf(text);
    start[0] = static_cast<uint32_t>(text.size() * sizeof(char16_t));
    auto* const characters = reinterpret_cast<char16_t*>(start + 1);
    std::memcpy(characters, text.data(), text.size() * sizeof(char16_t));
    characters[text.size()] = 0;
  }
  return place;
}
