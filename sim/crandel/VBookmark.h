// Kind 4 of the converter: bookmarks (CA_BOOKMARK_DATA) to and from the
// converter's own bookmark text:
//
//   BEGIN:VBOOKMARK
//   VERSION:1.0
//   TITLE:Quenor                     escaped, folded, quoted-printable UTF-8
//   URL:http://www.quenor.example/   as the title
//   END:VBOOKMARK
//
// with the line rules of vCalendar: CRLF, LF or CR line ends, folded lines,
// quoted-printable values with soft line breaks, CHARSET parameters, group
// prefixes and semicolons escaped with a backslash. A missing or empty TITLE
// or URL reads as an empty string, other properties are passed over, and a
// later TITLE or URL replaces an earlier one. VERSION, when present, is 1.0.
// Text that is not one such bookmark answers CrandelStatusMalformedText. The
// writer escapes semicolons and writes a value that holds anything but
// printable ASCII, ends in white space or would make too long a line as
// quoted-printable UTF-8 with soft line breaks. FreeConverterData(4) frees the
// title and URL the reader made; the third string is never filled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "include/RuvContentAccess.h"
#include "outside/Crandel.h"

namespace sim::crandel {

// 0, or CrandelStatusBadArgument for a record whose size is wrong. A null
// title or URL is written empty.
int32_t WriteVBookmark(const CA_BOOKMARK_DATA& record, std::string& text);
// Fills title and URL with new BSTRs and clears the third string; released
// with FreeBookmarkRecord. 0, CrandelStatusBadArgument for a wrong size,
// CrandelStatusMalformedText for text that is not one bookmark.
int32_t ReadVBookmark(std::string_view text, CA_BOOKMARK_DATA& record);
// Frees the title and URL the reader made; 0, or CrandelStatusBadArgument
// for a record whose size is wrong.
int32_t FreeBookmarkRecord(CA_BOOKMARK_DATA& record);

int32_t BookmarkToVersit(const void* record, VERSIT_DATA* out);
int32_t BookmarkFromVersit(const VERSIT_DATA* text, void* record);
int32_t FreeBookmarkData(void* record);

}  // namespace sim::crandel
