// The bookmark-file reader on arbitrary bytes, as a phone's bookmark folder
// could hold them: the decode and the walk over the bookmark's parameters.
// A bookmark it reads must write and read back the same, so that a rewrite of
// a file keeps what it held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "content/qel/BookmarkFile.h"
#include "platform/Owners.h"

namespace {

struct Texts {
  platform::BstrOwner title;
  platform::BstrOwner url;
};

bool Decoded(const uint8_t* bytes, size_t size, Texts& texts) {
  BookmarkFile file;
  if (file.Decode(bytes, size) != 0 || !file.HasBookmark()) return false;
  texts.title.reset(file.ReleaseTitle());
  texts.url.reset(file.ReleaseUrl());
  return true;
}

bool Same(BSTR left, BSTR right) {
  return std::u16string_view(left, SysStringLen(left)) == std::u16string_view(right, SysStringLen(right));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  Texts first;
  if (!Decoded(bytes, size, first)) return 0;
  // A value prefix written as its token reads back in the table's spelling,
  // so the second reading is the one that must last.
  std::vector<uint8_t> written;
  if (BookmarkFile::Encode(first.title.get(), first.url.get(), written) != 0) return 0;
  Texts second;
  if (!Decoded(written.data(), written.size(), second)) std::abort();
  std::vector<uint8_t> rewritten;
  if (BookmarkFile::Encode(second.title.get(), second.url.get(), rewritten) != 0) std::abort();
  Texts third;
  if (!Decoded(rewritten.data(), rewritten.size(), third)) std::abort();
  if (!Same(second.title.get(), third.title.get()) || !Same(second.url.get(), third.url.get())) std::abort();
  return 0;
}
