// A feature phone's bookmark file: one WBXML document of the characteristic
// code page,
//
//   <CHARACTERISTIC-LIST>
//     <CHARACTERISTIC TYPE="BOOKMARK">
//       <PARM NAME="NAME" VALUE="title"/>
//       <PARM NAME="URL" VALUE="url"/>
//       <PARM NAME="ICON" VALUE=""/>
//     </CHARACTERISTIC>
//   </CHARACTERISTIC-LIST>
//
// built and read through the DOM wrapper and the library's WBXML codec.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/Owners.h"
#include "platform/Types.h"

class BookmarkFile {
 public:
  // The file's bytes for a bookmark; a null title or URL is written empty.
  // ErrorUnexpected when no document can be had, ErrorOutOfMemory when an
  // element cannot be made or placed, ErrorBadArgument when the encoder gives
  // no bytes; the bytes are left empty on every failure.
  static uint32_t Encode(const WCHAR* title, const WCHAR* url, std::vector<uint8_t>& bytes);

  // Reads the first bookmark characteristic of a file. A file that does not
  // decode answers the decoder's code and yields no bookmark, so that nothing
  // of a partly decoded document is handed out. A document without a bookmark
  // characteristic answers 0 with HasBookmark() false. Of the characteristic's
  // children, the one whose NAME is "NAME" (letter case aside) gives the
  // title and "URL" the URL, a later one replacing an earlier one.
  uint32_t Decode(const uint8_t* bytes, uint64_t length);

  bool HasBookmark() const { return hasBookmark_; }
  // The title and URL read (null when the file had none); the caller frees them.
  BSTR ReleaseTitle() { return title_.release(); }
  BSTR ReleaseUrl() { return url_.release(); }

 private:
  bool hasBookmark_ = false;
  platform::BstrOwner title_;
  platform::BstrOwner url_;
};
