// The phone's own bookmark files, written in the byte layout the phone keeps
// them in: WBXML version 3, public identifier 1, UTF-8 (charset 106), an empty
// string table, and the characteristic code page's tokens:
//
//   45                      CHARACTERISTIC-LIST, with content
//   C6 7F 01                CHARACTERISTIC TYPE="BOOKMARK", with content
//   87 15 11 03 title 00 01 PARM NAME="NAME" VALUE=title
//   87 17 11 03 url 00 01   PARM NAME="URL" VALUE=url
//   87 10 03 ICON 00 11 03 00 01
//                           PARM NAME="ICON" VALUE=""
//   01 01                   the ends of CHARACTERISTIC and of the list
//
// A parameter name other than "NAME" and "URL" (the phone's spelling) is
// written as the NAME attribute followed by an inline string. Values are
// always inline strings; the phone never uses a value token for them.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "sim/phone/World.h"

namespace sim {

// The bookmark root as DeviceBuilder paths take it: "C:\predefbookmarks\bookmarks".
inline constexpr std::string_view BookmarkRootPath = "C:\\predefbookmarks\\bookmarks";

// The DeviceBuilder path of a bookmark folder ("" for the root, "Work\Old"
// below it), or of a file in it when a name is given.
std::string BookmarkPath(std::string_view folder, std::string_view name = {});

// The host folder behind a bookmark folder of the device, named as for BookmarkPath.
std::filesystem::path BookmarkHostFolder(const Device& device, std::string_view folder = {});

struct BookmarkParm {
  std::string name;
  std::string value;  // UTF-8
};

// A file of one CHARACTERISTIC with the parameters in their order; its TYPE
// is "BOOKMARK", or "ADDRESS" for a characteristic of another kind.
std::string BookmarkFileBytes(const std::vector<BookmarkParm>& parms, bool isBookmark = true);
// The phone's usual file: NAME, URL and an empty ICON.
std::string BookmarkFileBytes(std::string_view title, std::string_view url);

}  // namespace sim
