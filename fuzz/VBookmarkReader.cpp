// The converter's bookmark reader on arbitrary text. Whatever it reads must
// write back and read again to the same title and URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/Memory.h"
#include "sim/crandel/VBookmark.h"

namespace {

// Text the reader refuses ends the run quietly. Text it accepts is written out and read into a
// second record, and from then on a failed write, a failed read or a difference aborts. Each
// Record frees its strings on every return.
struct Record {
  CA_BOOKMARK_DATA data{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};
  ~Record() { sim::crandel::FreeBookmarkData(&data); }
};

// The lengths come from the BSTRs, so embedded nulls are compared too, and a null BSTR counts as
// length 0 and equals an empty one.
bool Same(BSTR left, BSTR right) {
  return std::u16string_view(left, SysStringLen(left)) == std::u16string_view(right, SysStringLen(right));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  VERSIT_DATA input{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(size), const_cast<uint8_t*>(bytes)};
  Record first;
  if (sim::crandel::BookmarkFromVersit(&input, &first.data) != CrandelStatusOk) return 0;
  VERSIT_DATA written{sizeof(VERSIT_DATA), 0, 0, nullptr};
  if (sim::crandel::BookmarkToVersit(&first.data, &written) != CrandelStatusOk) std::abort();
  Record second;
  const int32_t status = sim::crandel::BookmarkFromVersit(&written, &second.data);
  HeapFree(GetProcessHeap(), 0, written.text);
  if (status != CrandelStatusOk || !Same(first.data.title, second.data.title) || !Same(first.data.url, second.data.url)) {
    std::abort();
  }
  return 0;
}
