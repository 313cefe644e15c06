/*
 * Writes a bookmark as a small block of versit properties and reads such a block back. Reading
 * splits the text into properties, checks the frame and decodes the two values as UTF-16, and only
 * then makes the BSTRs, so malformed text is refused before any of them is allocated. The
 * functions taking untyped pointers are thin entries around the typed ones.
 */
#include "sim/crandel/VBookmark.h"

#include <new>
#include <optional>
#include <vector>

#include "platform/Memory.h"
#include "sim/crandel/VersitLines.h"
#include "sim/crandel/VersitValues.h"

namespace sim::crandel {

namespace {

constexpr std::string_view kComponent = "VBOOKMARK";
constexpr std::string_view kVersion = "1.0";

// Takes the length from the BSTR itself, so a zero character inside the text does not cut it
// short.
std::u16string_view TextOf(BSTR text) {
  if (text == nullptr) return {};
  return {text, SysStringLen(text)};
}

bool IsMarker(const VersitProperty& property, std::string_view marker) {
  return property.name == marker && UpperTrimmed(property.value) == kComponent;
}

struct ReadTexts {
  std::u16string title;
  std::u16string url;
};

// The one bookmark of the text: BEGIN first, END last, nothing nested.
std::optional<ReadTexts> ReadBookmarkTexts(const std::vector<VersitProperty>& properties) {
  // The size test comes first because front and back need an element, and because BEGIN and END
  // must be two separate properties.
  if (properties.size() < 2 || !IsMarker(properties.front(), "BEGIN") || !IsMarker(properties.back(), "END")) {
    return std::nullopt;
  }
  ReadTexts texts;
  for (size_t i = 1; i + 1 < properties.size(); ++i) {
    const VersitProperty& property = properties[i];
    // Also refuses two bookmarks in a row: the outer BEGIN and END match, but the first bookmark's
    // END turns up in between.
    if (property.name == "BEGIN" || property.name == "END") return std::nullopt;
    if (property.name == "VERSION" && UpperTrimmed(property.value) != kVersion) return std::nullopt;
    std::u16string* target = property.name == "TITLE" ? &texts.title : property.name == "URL" ? &texts.url : nullptr;
    if (target == nullptr) continue;
    const std::optional<std::u16string> value = DecodeVersitValue(property);
    // One value that cannot be decoded refuses the whole bookmark, not just that property.
    if (!value) return std::nullopt;
    *target = UnescapeVersitText(*value);
  }
  return texts;
}

}  // namespace

int32_t WriteVBookmark(const CA_BOOKMARK_DATA& record, std::string& text) {
  if (record.size != sizeof(CA_BOOKMARK_DATA)) return CrandelStatusBadArgument;
  VersitWriter writer;
  writer.Plain("BEGIN", kComponent);
  writer.Plain("VERSION", kVersion);
  writer.Text("TITLE", TextOf(record.title));
  writer.Text("URL", TextOf(record.url));
  writer.Plain("END", kComponent);
  text = writer.Result();
  return CrandelStatusOk;
}

int32_t ReadVBookmark(std::string_view text, CA_BOOKMARK_DATA& record) {
  if (record.size != sizeof(CA_BOOKMARK_DATA)) return CrandelStatusBadArgument;
  const std::optional<std::vector<VersitProperty>> properties = ReadVersitProperties(text);
  if (!properties) return CrandelStatusMalformedText;
  const std::optional<ReadTexts> texts = ReadBookmarkTexts(*properties);
  if (!texts) return CrandelStatusMalformedText;
  // An empty value gives an empty BSTR and not null, so null here means that the allocation
  // failed.
  BSTR title = SysAllocStringLen(texts->title.data(), static_cast<UINT>(texts->title.size()));
  BSTR url = SysAllocStringLen(texts->url.data(), static_cast<UINT>(texts->url.size()));
  if (title == nullptr || url == nullptr) {
    // One of the two may have succeeded, so both are freed; SysFreeString ignores the null one.
    // The record has not been touched yet.
    SysFreeString(title);
    SysFreeString(url);
    return CrandelStatusOutOfMemory;
  }
  // Earlier pointers are replaced without being freed, so a record used again must go through
  // FreeBookmarkRecord first.
  record.title = title;
  record.url = url;
  record.third = nullptr;
  return CrandelStatusOk;
}

int32_t FreeBookmarkRecord(CA_BOOKMARK_DATA& record) {
  if (record.size != sizeof(CA_BOOKMARK_DATA)) return CrandelStatusBadArgument;
  SysFreeString(record.title);
  SysFreeString(record.url);
  // Cleared so that freeing the same record twice does no harm.
  record.title = nullptr;
  record.url = nullptr;
  return CrandelStatusOk;
}

int32_t BookmarkToVersit(const void* record, VERSIT_DATA* out) {
  return RecordToVersit<CA_BOOKMARK_DATA, WriteVBookmark>(record, out);
}

int32_t BookmarkFromVersit(const VERSIT_DATA* text, void* record) {
  return RecordFromVersit<CA_BOOKMARK_DATA, ReadVBookmark>(text, record);
}

int32_t FreeBookmarkData(void* record) {
  if (record == nullptr) return CrandelStatusBadArgument;
  return FreeBookmarkRecord(*static_cast<CA_BOOKMARK_DATA*>(record));
}

}  // namespace sim::crandel
