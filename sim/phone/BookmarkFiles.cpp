/*
 * Builds the phone path and the host folder of a bookmark, and the tokenised binary content of a
 * bookmark file. The content is a nest of elements opened by a token and closed by kEnd, with
 * AppendParm writing one element per parameter.
 */
#include "sim/phone/BookmarkFiles.h"

#include <cstdint>

#include "platform/Text.h"
#include "sim/phone/PhoneFileSystem.h"

namespace sim {

namespace {

constexpr char kHeader[] = {0x03, 0x01, 0x6A, 0x00};
constexpr uint8_t kEnd = 0x01;
constexpr uint8_t kInlineString = 0x03;
constexpr uint8_t kListWithContent = 0x45;
constexpr uint8_t kCharacteristicWithAll = 0xC6;
constexpr uint8_t kParmWithAttributes = 0x87;
constexpr uint8_t kTypeBookmark = 0x7F;
constexpr uint8_t kTypeAddress = 0x06;
constexpr uint8_t kNameAttribute = 0x10;
constexpr uint8_t kValueAttribute = 0x11;
constexpr uint8_t kNameIsName = 0x15;
constexpr uint8_t kNameIsUrl = 0x17;

// The zero byte ends the string, so the text must not contain one.
void AppendInline(std::string& bytes, std::string_view text) {
  bytes += static_cast<char>(kInlineString);
  bytes += text;
  bytes += '\0';
}

// NAME and URL have one-byte tokens; another name, such as ICON, is spelled out inline. NAME with
// the value "A" becomes 87 15 11 03 41 00 01.
void AppendParm(std::string& bytes, const BookmarkParm& parm) {
  bytes += static_cast<char>(kParmWithAttributes);
  if (parm.name == "NAME") {
    bytes += static_cast<char>(kNameIsName);
  } else if (parm.name == "URL") {
    bytes += static_cast<char>(kNameIsUrl);
  } else {
    bytes += static_cast<char>(kNameAttribute);
    AppendInline(bytes, parm.name);
  }
  bytes += static_cast<char>(kValueAttribute);
  AppendInline(bytes, parm.value);
  bytes += static_cast<char>(kEnd);
}

}  // namespace

std::string BookmarkPath(std::string_view folder, std::string_view name) {
  std::string path(BookmarkRootPath);
  if (!folder.empty()) path.append("\\").append(folder);
  if (!name.empty()) path.append("\\").append(name);
  return path;
}

std::filesystem::path BookmarkHostFolder(const Device& device, std::string_view folder) {
  std::filesystem::path host = device.DriveFolder('C') / "predefbookmarks" / "bookmarks";
  for (size_t start = 0; start < folder.size();) {
    size_t end = folder.find('\\', start);
    if (end == std::string_view::npos) end = folder.size();
    // Empty segments are skipped, so a leading, doubled or trailing backslash adds no folder
    // level.
    if (end > start) host /= HostNameOf(platform::Utf8ToUtf16(folder.substr(start, end - start)));
    start = end + 1;
  }
  return host;
}

std::string BookmarkFileBytes(const std::vector<BookmarkParm>& parms, bool isBookmark) {
  // The size is passed because the header contains a zero byte, at which a plain C string would
  // stop.
  std::string bytes(kHeader, sizeof kHeader);
  bytes += static_cast<char>(kListWithContent);
  bytes += static_cast<char>(kCharacteristicWithAll);
  bytes += static_cast<char>(isBookmark ? kTypeBookmark : kTypeAddress);
  bytes += static_cast<char>(kEnd);
  for (const BookmarkParm& parm : parms) AppendParm(bytes, parm);
  // Two ends are needed here, one for the characteristic and one for the list around it; the end
  // before the loop closed only the characteristic's attributes.
  bytes += static_cast<char>(kEnd);
  bytes += static_cast<char>(kEnd);
  return bytes;
}

std::string BookmarkFileBytes(std::string_view title, std::string_view url) {
  return BookmarkFileBytes({{"NAME", std::string(title)}, {"URL", std::string(url)}, {"ICON", ""}});
}

}  // namespace sim
