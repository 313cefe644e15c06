// The bookmark lists that the WBXML benchmarks code, shared with the
// benchmark of the peer decoder so that both time the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "testsupport/WbxmlTestCodec.h"

namespace bench {

inline constexpr uint32_t kBookmarkPage = 2;

// N bookmarks as a phone's bookmark file holds them: three elements each,
// every name a token of the bookmark code page, text beyond ASCII in the names.
inline std::u16string BookmarkXml(int bookmarks) {
  std::u16string xml = u"<CHARACTERISTIC-LIST>";
  for (int i = 0; i < bookmarks; ++i) {
    const std::u16string number = platform::Utf8ToUtf16(std::to_string(i));
    xml += u"<CHARACTERISTIC TYPE=\"BOOKMARK\"><PARM NAME=\"NAME\" VALUE=\"Bookmark " + number +
           u" – Übersicht\"/><PARM NAME=\"URL\" VALUE=\"http://example.org/page/" + number +
           u"\"/></CHARACTERISTIC>";
  }
  return xml + u"</CHARACTERISTIC-LIST>";
}

inline std::vector<uint8_t> BookmarkBytes(int bookmarks) {
  return wbxmltest::EncodeXml(BookmarkXml(bookmarks).c_str(), kBookmarkPage);
}

inline int64_t BookmarkElements(int bookmarks) { return int64_t{3} * bookmarks + 1; }

}  // namespace bench

// Bookmark counts from one, as a phone's file holds it, to lists far longer
// than any phone keeps.
#define RUV_BOOKMARK_COUNTS(benchmark_) \
  benchmark_->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)
