#include "core/wbxml/WbxmlNameTables.h"

#include <new>
#include <tuple>
#include <utility>

#include "RuvResultCodes.h"
#include "platform/CodePages.h"

namespace core::wbxml {

size_t FoldedNameHash::operator()(const WCHAR* name) const {
  uint64_t hash = 14695981039346656037ull;
  for (; *name != 0; ++name) hash = (hash ^ static_cast<uint16_t>(*name | 0x20)) * 1099511628211ull;
  return static_cast<size_t>(hash);
}

bool FoldedNameEqual::operator()(const WCHAR* left, const WCHAR* right) const { return _wcsicmp(left, right) == 0; }

}  // namespace core::wbxml

void WbxmlNameTables::Add(uint32_t number, std::u16string name) {
  try {
    rows_.push_back(Row{number, std::move(name)});
  } catch (const std::bad_alloc&) {
    throw uint32_t{ErrorOutOfMemory};
  }
  const Row& row = rows_.back();
  auto byNumber = byNumber_.end();
  bool numberAdded = false;
  try {
    std::tie(byNumber, numberAdded) = byNumber_.emplace(number, &row);
    byName_.emplace(row.name.c_str(), &row);
  } catch (const std::bad_alloc&) {
    if (numberAdded) byNumber_.erase(byNumber);
    rows_.pop_back();
    throw uint32_t{ErrorOutOfMemory};
  }
}

const std::u16string* WbxmlNameTables::NameOf(uint32_t number) const {
  const auto found = byNumber_.find(number);
  return found == byNumber_.end() ? nullptr : &found->second->name;
}

const uint32_t* WbxmlNameTables::NumberOf(const WCHAR* name) const {
  const auto found = byName_.find(name);
  return found == byName_.end() ? nullptr : &found->second->number;
}

void WbxmlNameTables::Clear() {
  byName_.clear();
  byNumber_.clear();
  rows_.clear();
}
