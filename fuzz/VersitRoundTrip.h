// The property the converter's readers are fuzzed for: whatever a reader
// takes must write back and read again to the same record, so that an item
// copied through versit text loses nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "include/RuvContentAccess.h"
#include "outside/Crandel.h"
#include "platform/Memory.h"

namespace fuzz {

struct VersitKind {
  int32_t (*fromVersit)(const VERSIT_DATA* text, void* record);
  int32_t (*toVersit)(const void* record, VERSIT_DATA* out);
  int32_t (*freeRecord)(void* record);
  // Whether every record the reader makes can be written.
  bool writesEveryRecord;
};

template <class Record, class Same>
int ReadWriteReadAgain(const VersitKind& kind, const uint8_t* bytes, size_t size, Same same) {
  struct Owned {
    const VersitKind& kind;
    Record data{};
    explicit Owned(const VersitKind& of) : kind(of) { data.size = sizeof(Record); }
    ~Owned() { kind.freeRecord(&data); }
  };
  VERSIT_DATA input{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(size), const_cast<uint8_t*>(bytes)};
  Owned first(kind);
  if (kind.fromVersit(&input, &first.data) != CrandelStatusOk) return 0;
  VERSIT_DATA written{sizeof(VERSIT_DATA), 0, 0, nullptr};
  if (kind.toVersit(&first.data, &written) != CrandelStatusOk) {
    if (kind.writesEveryRecord) std::abort();
    return 0;
  }
  Owned second(kind);
  const int32_t status = kind.fromVersit(&written, &second.data);
  HeapFree(GetProcessHeap(), 0, written.text);
  if (status != CrandelStatusOk || !same(first.data, second.data)) std::abort();
  return 0;
}

}  // namespace fuzz
