// A search of the PC-side store of a connection's phone through the exports:
// what `describe` makes of each native record found, sorted.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "RuvAPI64.h"
#include "outside/Pellam.h"

namespace e2e {

template <class Record, class Describe>
auto SearchCache(void* connection, uint32_t match, const char16_t* text, Describe describe) {
  PELLAM_FIND_OPTIONS pellam{};
  pellam.size = sizeof(pellam);
  pellam.match = match;
  pellam.text = text;
  CA_FIND_OPTIONS options{};
  std::memcpy(&options, &pellam, sizeof(options));
  void* find = nullptr;
  std::vector<decltype(describe(std::declval<const Record&>()))> found;
  EXPECT_EQ(CAFindBegin(connection, nullptr, &options, &find), ResultOk);
  if (find == nullptr) return found;
  for (;;) {
    Record record{};
    record.size = sizeof(record);
    const uint32_t result = CAFindNext(find, PellamFindRecord, &record);
    if (result != ResultOk) {
      EXPECT_EQ(result, ErrorNoMoreItems);
      break;
    }
    found.push_back(describe(record));
    EXPECT_EQ(CAFreeItemData(connection, ItemDataNative, &record), ResultOk);
  }
  EXPECT_EQ(CAFindEnd(find), ResultOk);
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace e2e
