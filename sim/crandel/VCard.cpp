/*
 * Converts contact records, whose fields lie in four groups, to vCard 2.1 text and reads 2.1 or
 * 3.0 text back. WriteVCard passes each field to WriteField, which picks a standard property or
 * falls back to X-CRANDEL-FIELD with kind and subtype as parameters. ReadVCard sends the
 * properties through ReadProperty into a Gathering, which owns the values until HandOver copies
 * them into heap arrays for the record. Kind and subtype together tell whether a value is a BSTR,
 * a date block, a picture or an address, and writing, reading and freeing must agree on that.
 */
#include "sim/crandel/VCard.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <set>
#include <vector>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "sim/crandel/VersitLines.h"
#include "sim/crandel/VersitValues.h"

namespace sim::crandel {

namespace {

constexpr uint32_t kFieldSize = sizeof(CA_CONTACT_FIELD);
constexpr uint32_t kSubtypeName = 1;
constexpr uint32_t kSubtypeGiven = 2;
constexpr uint32_t kSubtypeFamily = 4;
constexpr uint32_t kSubtypeDate = 9;
constexpr uint32_t kSubtypePicture = 10;
constexpr uint32_t kSubtypeAddress = 0x100;
constexpr uint32_t kSubtypeEmail = 0x103;
constexpr uint32_t kSubtypeUrl = 0x110;
constexpr uint32_t kSubtypeNote = 0x200;
// The record counts each group in a byte; HandOver casts to uint8_t and relies on Add to keep to
// this limit.
constexpr size_t kMostGroupFields = 255;

constexpr char kId[] = "X-CRANDEL-ID";
constexpr char kSize[] = "X-CRANDEL-SIZE";
constexpr char kKind[] = "X-CRANDEL-KIND";
constexpr char kSubtype[] = "X-CRANDEL-SUBTYPE";
constexpr char kField[] = "X-CRANDEL-FIELD";
constexpr char kOrder[] = "X-CRANDEL-ORDER";

// The set is what a reader compares, whatever the order of the types; the string is what the
// writer puts into the TEL header.
struct TelRow {
  uint32_t subtype;
  std::set<std::string> types;
  const char* written;
};
const TelRow kTelRows[] = {
    {0x20, {"VOICE"}, "VOICE"},         {0x21, {"HOME"}, "HOME"},   {0x22, {"WORK"}, "WORK"},
    {0x23, {"CELL", "HOME"}, "CELL;HOME"}, {0x24, {"CELL", "WORK"}, "CELL;WORK"}, {0x30, {"FAX"}, "FAX"},
    {0x40, {"CELL"}, "CELL"},           {0x42, {"FAX", "WORK"}, "FAX;WORK"},     {0x50, {"PAGER"}, "PAGER"},
    {0x60, {"MSG"}, "MSG"},
};

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through unchanged.
std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// ---- base64

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. The single byte 0x4D gives
// the chunk 0x4D0000, the indexes 19 and 16 and two padding signs: "TQ==".
std::string Base64(const uint8_t* bytes, uint32_t count) {
  std::string text;
  text.reserve((count + 2) / 3 * 4);
  for (uint32_t i = 0; i < count; i += 3) {
    const uint32_t chunk = (uint32_t{bytes[i]} << 16) | (i + 1 < count ? uint32_t{bytes[i + 1]} << 8 : 0) |
                           (i + 2 < count ? bytes[i + 2] : 0);
    text.push_back(kBase64[(chunk >> 18) & 63]);
    text.push_back(kBase64[(chunk >> 12) & 63]);
    text.push_back(i + 1 < count ? kBase64[(chunk >> 6) & 63] : '=');
    text.push_back(i + 2 < count ? kBase64[chunk & 63] : '=');
  }
  return text;
}

// Gathers 6 bits per character and emits a byte once 8 are there. "TQ==" gives 19 * 64 + 16 = 1232
// with 12 bits; shifted right by 4 that is 77, or 0x4D. White space is skipped, and missing
// padding is accepted.
std::optional<std::string> FromBase64(std::string_view text) {
  std::string bytes;
  uint32_t chunk = 0;
  int bits = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    const char* found = std::strchr(kBase64, c);
    // strchr also finds the terminator of the alphabet, so a zero character must be refused
    // separately. Data after a padding sign is malformed.
    if (c == '\0' || found == nullptr || padding != 0) return std::nullopt;
    // Old bits run off the top of the 32-bit chunk without harm, because only the lowest few are
    // still to be emitted.
    chunk = (chunk << 6) | static_cast<uint32_t>(found - kBase64);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      bytes.push_back(static_cast<char>((chunk >> bits) & 0xFF));
    }
  }
  // Six bits left over mean a lone final character, which cannot make up a byte. Leftovers of 2 or
  // 4 bits are the normal end of a shortened group.
  if (padding > 2 || bits >= 6) return std::nullopt;
  return bytes;
}

// ---- writing

std::string Parameters(const CA_CONTACT_FIELD& field) {
  std::string parameters;
  if (field.fieldId != 0) parameters.append(";").append(kId).append("=").append(Decimal(field.fieldId));
  if (field.size != kFieldSize) parameters.append(";").append(kSize).append("=").append(Decimal(field.size));
  return parameters;
}

// A null value is written like an empty text, so it reads back as an empty BSTR and not as null.
std::u16string TextOf(const void* value) {
  const auto* text = static_cast<const WCHAR*>(value);
  return text == nullptr ? std::u16string() : std::u16string(text, SysStringLen(const_cast<BSTR>(text)));
}

// Recognises the format by the leading bytes. The result only fills the TYPE parameter for other
// programs; ReadProperty does not look at it, and an unknown format goes without one.
const char* PhotoType(const CA_CONTACT_PICTURE& picture) {
  const uint8_t* b = picture.bytes;
  const uint32_t n = picture.byteCount;
  if (n >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return "JPEG";
  if (n >= 4 && b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G') return "PNG";
  if (n >= 3 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') return "GIF";
  if (n >= 2 && b[0] == 'B' && b[1] == 'M') return "BMP";
  return nullptr;
}

std::string PhotoLines(const CA_CONTACT_FIELD& field) {
  const auto* picture = static_cast<const CA_CONTACT_PICTURE*>(field.value);
  std::string header = "PHOTO" + Parameters(field) + ";ENCODING=BASE64";
  // Without a usable picture structure the property is written with no data, which reads back as a
  // picture of 0 bytes.
  if (picture == nullptr || picture->size != sizeof(CA_CONTACT_PICTURE)) return header + ":\r\n";
  if (const char* type = PhotoType(*picture)) header.append(";TYPE=").append(type);
  const std::string data = Base64(picture->bytes, picture->bytes == nullptr ? 0 : picture->byteCount);
  // The data on lines of its own, each begun with a space; an empty line ends it.
  std::string lines = header + ":\r\n";
  // 72 characters after the leading space: 100 bytes make 136 base64 characters, hence one line of
  // 72 and one of 64.
  for (size_t i = 0; i < data.size(); i += 72) lines.append(" ").append(data.substr(i, 72)).append("\r\n");
  return lines.append("\r\n");
}

// In the block the year is at bytes 4 and 5, followed by month, day, hour and minute in one byte
// each. A time of 00:00 is written as the date alone, which DateBlock reads back as hour and
// minute 0.
std::string DateValue(const uint8_t* block) {
  uint16_t year = 0;
  std::memcpy(&year, block + 4, sizeof year);
  char text[40];
  if (block[8] == 0 && block[9] == 0) {
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", year, block[6], block[7]);
  } else {
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:00", year, block[6], block[7], block[8], block[9]);
  }
  return text;
}

// Such blocks begin with a 32-bit size word. It is copied out because a plain byte pointer
// promises no alignment.
bool HasSize(const void* block, uint32_t size) {
  if (block == nullptr) return false;
  uint32_t word = 0;
  std::memcpy(&word, block, sizeof word);
  return word == size;
}

const TelRow* TelRowOf(uint32_t subtype) {
  for (const TelRow& row : kTelRows) {
    if (row.subtype == subtype) return &row;
  }
  return nullptr;
}

// Values that are blocks, not texts.
bool IsBlockField(uint32_t kind, uint32_t subtype) {
  return (kind == ContactFieldKind1 && (subtype == kSubtypeDate || subtype == kSubtypePicture)) ||
         (kind == ContactFieldKind3 && subtype == kSubtypeAddress);
}

// Backslashes are escaped too, so that a component that ends in one keeps
// its end.
std::u16string Escaped(const std::u16string& text) {
  std::u16string escaped;
  for (char16_t c : text) {
    if (c == u'\\') escaped.push_back(u'\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Keeps a field that no standard property can carry. Block values and kinds outside 1 to 4 are
// written without their value, and ReadProperty gives such a field a null value.
void WriteOther(VersitWriter& writer, uint32_t group, const CA_CONTACT_FIELD& field) {
  std::string header = std::string(kField) + Parameters(field) + ";" + kKind + "=" + Decimal(field.kind) + ";" +
                       kSubtype + "=" + Decimal(field.subtype);
  // The reader takes the kind as the group when this is absent, so it is needed only where they
  // differ, as for a field of kind 2 in group 3.
  if (field.kind != group) header.append(";X-CRANDEL-GROUP=").append(Decimal(group));
  const bool text = field.kind >= 1 && field.kind <= 4 && !IsBlockField(field.kind, field.subtype);
  writer.Text(header, text ? Escaped(TextOf(field.value)) : std::u16string());
}

// The name parts go into one N at the place of the first of them.
struct NameParts {
  const CA_CONTACT_FIELD* given = nullptr;
  const CA_CONTACT_FIELD* family = nullptr;
  bool givenFirst = true;
};

bool IsNamePart(const CA_CONTACT_FIELD& field) {
  // N has no size parameter of its own, so a part with another size must go through
  // X-CRANDEL-FIELD, where the size is kept.
  return field.kind == ContactFieldKind1 && field.size == kFieldSize &&
         (field.subtype == kSubtypeGiven || field.subtype == kSubtypeFamily);
}

// The first name part, and the other part when it follows at once: only
// neighbours make one N, so that reading it back keeps the order.
NameParts FindNameParts(const CA_CONTACT_DATA& record) {
  NameParts parts;
  for (uint8_t i = 0; record.fields1 != nullptr && i < record.count1; ++i) {
    const CA_CONTACT_FIELD& field = record.fields1[i];
    if (!IsNamePart(field)) continue;
    (field.subtype == kSubtypeGiven ? parts.given : parts.family) = &field;
    parts.givenFirst = field.subtype == kSubtypeGiven;
    if (i + 1 < record.count1 && IsNamePart(record.fields1[i + 1]) && record.fields1[i + 1].subtype != field.subtype) {
      (field.subtype == kSubtypeGiven ? parts.family : parts.given) = &record.fields1[i + 1];
    }
    break;
  }
  return parts;
}

void WriteName(VersitWriter& writer, const NameParts& parts) {
  std::string header = "N";
  const std::string familyId = parts.family ? Decimal(parts.family->fieldId) : "";
  const std::string givenId = parts.given ? Decimal(parts.given->fieldId) : "";
  // One id for each component, family first, with "-" for a part the record does not have. "3,-"
  // means a family name with id 3 and no given name, which keeps a missing part distinct from one
  // with an empty text.
  header.append(";").append(kId).append("=").append(parts.family ? familyId : "-").append(",").append(parts.given ? givenId : "-");
  if (!parts.givenFirst) header.append(";").append(kOrder).append("=FAMILY");
  writer.Components(header, {parts.family ? Escaped(TextOf(parts.family->value)) : u"",
                             parts.given ? Escaped(TextOf(parts.given->value)) : u""});
}

// The kind must equal the group number for a standard property, because the reader puts each of
// those into a fixed group. The text parameter is the finished output so far, needed only by
// pictures, which bypass the writer.
void WriteField(VersitWriter& writer, std::string& text, uint32_t group, const CA_CONTACT_FIELD& field,
                const NameParts& name) {
  const std::string parameters = Parameters(field);
  if (field.kind != group) {
    WriteOther(writer, group, field);
    return;
  }
  if (field.kind == ContactFieldKind1) {
    if (&field == name.given || &field == name.family) {
      // The part that comes first writes N for both; the other returns without output, or it would
      // appear twice.
      if (&field == (name.givenFirst ? name.given : name.family)) WriteName(writer, name);
      return;
    }
    if (field.subtype == kSubtypeName) return writer.Text("FN" + parameters, Escaped(TextOf(field.value)));
    if (field.subtype == kSubtypeDate && HasSize(field.value, ContactBlockSize)) {
      const auto* block = static_cast<const uint8_t*>(field.value);
      std::string extra;
      // The date text covers only the first ten bytes. If a later one is set, the whole block goes
      // along in base64 so that DateBlock can restore it. With a wrong size word the field does
      // not come here but ends in WriteOther.
      for (int i = 10; i < 20; ++i) {
        if (block[i] != 0) extra = ";X-CRANDEL-BLOCK=" + Base64(block, ContactBlockSize);
      }
      return writer.Plain("BDAY" + parameters + extra, DateValue(block));
    }
    if (field.subtype == kSubtypePicture) {
      // The writer's lines so far must be moved to the output before the picture is appended, or
      // the picture would overtake the fields before it. The writer then starts afresh.
      text.append(writer.Result());
      writer = VersitWriter();
      text.append(PhotoLines(field));
      return;
    }
  } else if (field.kind == ContactFieldKind2) {
    const TelRow* row = TelRowOf(field.subtype);
    // A subtype without a row is announced as VOICE for other programs; the subtype parameter
    // holds the real number and wins when read back.
    std::string header = "TEL" + parameters + ";" + (row ? row->written : "VOICE");
    header.append(";").append(kSubtype).append("=").append(Decimal(field.subtype));
    return writer.Text(header, Escaped(TextOf(field.value)));
  } else if (field.kind == ContactFieldKind3) {
    if (field.subtype == kSubtypeAddress) {
      const auto* address = static_cast<const CA_CONTACT_STRUCTURED*>(field.value);
      // A block of another size has no known layout for its seven texts, so only its kind,
      // subtype, id and size are kept.
      if (address == nullptr || address->size != sizeof(CA_CONTACT_STRUCTURED)) return WriteOther(writer, group, field);
      std::vector<std::u16string> parts;
      for (BSTR part : address->texts) parts.push_back(Escaped(TextOf(part)));
      return writer.Components("ADR" + parameters, parts);
    }
    if (field.subtype == kSubtypeEmail) return writer.Text("EMAIL" + parameters + ";INTERNET", Escaped(TextOf(field.value)));
    if (field.subtype == kSubtypeUrl) return writer.Text("URL" + parameters, Escaped(TextOf(field.value)));
  } else if (field.kind == ContactFieldKind4 && field.subtype == kSubtypeNote) {
    return writer.Text("NOTE" + parameters, Escaped(TextOf(field.value)));
  }
  WriteOther(writer, group, field);
}

// ---- reading

std::vector<std::string> TypesOf(const VersitProperty& property) {
  std::vector<std::string> types;
  for (const auto& parameter : property.parameters) {
    if (parameter.name != "TYPE") continue;
    std::string value = parameter.value;
    // Quotes go first because a quoted value may be a whole list: "work,cell" yields WORK and
    // CELL. Empty items are dropped.
    std::erase(value, '"');
    size_t start = 0;
    while (start <= value.size()) {
      const size_t comma = value.find(',', start);
      const std::string type = Upper(value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
      if (!type.empty()) types.push_back(type);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return types;
}

uint32_t TelSubtypeOf(const std::vector<std::string>& types) {
  // As a set, the types match a row whatever their order and repetition.
  const std::set<std::string> given(types.begin(), types.end());
  for (const TelRow& row : kTelRows) {
    if (row.types == given) return row.subtype;
  }
  // With no exact match the most telling single type decides, in this order. CELL with PREF gives
  // 0x40, and HOME with FAX gives 0x30 since FAX is asked before HOME.
  for (const char* type : {"CELL", "FAX", "PAGER", "HOME", "WORK", "MSG"}) {
    if (given.contains(type)) {
      for (const TelRow& row : kTelRows) {
        // Only a row with this one type will do; otherwise CELL could pick the row for CELL and
        // HOME, which stands earlier in the table.
        if (row.types.size() == 1 && row.types.contains(type)) return row.subtype;
      }
    }
  }
  return 0x20;
}

// The text of a value: the escapes of the semicolon and the backslash undone,
// and in 3.0 those of the line break, the comma and the colon; components
// split at unescaped semicolons.
std::vector<std::u16string> Components(std::u16string_view value, bool version3) {
  std::vector<std::u16string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    const char16_t c = value[i];
    if (c == u'\\' && i + 1 < value.size()) {
      const char16_t next = value[i + 1];
      if (next == u';') {
        parts.back().push_back(u';');
        ++i;
        continue;
      }
      if (version3 && (next == u'n' || next == u'N')) {
        parts.back().push_back(u'\n');
        ++i;
        continue;
      }
      // Taking an escaped backslash as a pair lets a semicolon right after it still separate
      // components.
      if (next == u'\\' || (version3 && (next == u',' || next == u':'))) {
        parts.back().push_back(next);
        ++i;
        continue;
      }
    }
    if (c == u';') {
      parts.emplace_back();
    } else {
      parts.back().push_back(c);
    }
  }
  return parts;
}

std::optional<std::u16string> DecodedText(const VersitProperty& property) {
  const std::string encoding = Upper(property.Parameter("ENCODING").value_or(""));
  if (encoding != "B" && encoding != "BASE64") return DecodeVersitValue(property);
  const std::optional<std::string> bytes = FromBase64(property.value);
  if (!bytes) return std::nullopt;
  // The bytes are decoded again as plain text with the remaining parameters. ENCODING must be
  // dropped, since the value is no longer base64.
  VersitProperty plain{property.name, {}, *bytes};
  for (const auto& parameter : property.parameters) {
    if (parameter.name != "ENCODING") plain.parameters.push_back(parameter);
  }
  return DecodeVersitValue(plain);
}

// A record being filled: fields per group, freed unless handed over.
class Gathering {
 public:
  ~Gathering() {
    for (auto& group : groups_) {
      for (CA_CONTACT_FIELD& field : group) FreeValue(field);
    }
  }
  // Also used on finished records and on half-built addresses. Kind and subtype choose the way to
  // release, so they must not change while a value is held. The value of any other kind is not
  // freed, only its pointer is cleared.
  static void FreeValue(CA_CONTACT_FIELD& field) {
    if (field.value == nullptr) return;
    if (field.kind == ContactFieldKind1 && field.subtype == kSubtypeDate) {
      HeapFree(GetProcessHeap(), 0, field.value);
    } else if (field.kind == ContactFieldKind1 && field.subtype == kSubtypePicture) {
      auto* picture = static_cast<CA_CONTACT_PICTURE*>(field.value);
      // The bytes lie in a block of their own and must go before the structure that points to
      // them. With another size the layout is unknown, so the pointer is not used.
      if (picture->size == sizeof(CA_CONTACT_PICTURE)) HeapFree(GetProcessHeap(), 0, picture->bytes);
      HeapFree(GetProcessHeap(), 0, picture);
    } else if (field.kind == ContactFieldKind3 && field.subtype == kSubtypeAddress) {
      auto* address = static_cast<CA_CONTACT_STRUCTURED*>(field.value);
      for (BSTR text : address->texts) SysFreeString(text);
      HeapFree(GetProcessHeap(), 0, address);
    } else if (field.kind >= ContactFieldKind1 && field.kind <= ContactFieldKind4) {
      SysFreeString(static_cast<BSTR>(field.value));
    }
    field.value = nullptr;
  }

  // Takes over the value; false when the group is full.
  bool Add(uint32_t group, const CA_CONTACT_FIELD& field) {
    if (group < 1 || group > 4 || groups_[group - 1].size() >= kMostGroupFields) {
      // A copy, because FreeValue clears the pointer and the parameter is const.
      CA_CONTACT_FIELD owned = field;
      FreeValue(owned);
      return false;
    }
    groups_[group - 1].push_back(field);
    return true;
  }

  // Works in two passes: all arrays are allocated first, then the record is filled. If an
  // allocation fails, the record is unchanged and the values still belong to this object. An empty
  // group gets a null array and count 0.
  int32_t HandOver(CA_CONTACT_DATA& record) {
    const auto views = ContactGroups(record);
    std::vector<CA_CONTACT_FIELD*> arrays;
    for (auto& group : groups_) {
      CA_CONTACT_FIELD* array = nullptr;
      if (!group.empty()) {
        array = static_cast<CA_CONTACT_FIELD*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, group.size() * kFieldSize));
        if (array == nullptr) {
          for (CA_CONTACT_FIELD* made : arrays) HeapFree(GetProcessHeap(), 0, made);
          return CrandelStatusOutOfMemory;
        }
      }
      arrays.push_back(array);
    }
    for (size_t g = 0; g < 4; ++g) {
      if (!groups_[g].empty()) std::memcpy(arrays[g], groups_[g].data(), groups_[g].size() * kFieldSize);
      *views[g].count = static_cast<uint8_t>(groups_[g].size());
      *views[g].fields = arrays[g];
      // The record owns the values from here on; emptying the group keeps the destructor from
      // freeing them.
      groups_[g].clear();
    }
    return CrandelStatusOk;
  }

 private:
  std::vector<CA_CONTACT_FIELD> groups_[4];
};

// Throws instead of returning null; ContactFromVersit turns the exception into
// CrandelStatusOutOfMemory.
BSTR NewText(const std::u16string& text) {
  BSTR made = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (made == nullptr) throw std::bad_alloc();
  return made;
}

template <class T>
T* NewBlock(size_t bytes = sizeof(T)) {
  // The zero fill matters to callers: the pointers in a new structure start as null, so it can be
  // released when only partly filled.
  void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, bytes == 0 ? 1 : bytes);
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<T*>(block);
}

// The number of a parameter, the default when it is absent; nothing when it
// does not read.
std::optional<uint32_t> NumberParameter(const VersitProperty& property, const char* name, uint32_t fallback) {
  const std::optional<std::string> text = property.Parameter(name);
  if (!text) return fallback;
  return ParseNumber<uint32_t>(*text);
}

// Accepts dates with or without separators by collecting the digits and noting how many came
// before the T. "1980-05-17T08:30:00" gives 19800517083000 with timeAt 8, so the hour is read at
// digit 8 and the minute at digit 10. Seconds, fractions and zone offsets are not kept, and the
// time is not shifted.
std::optional<std::vector<uint8_t>> DateBlock(const VersitProperty& property, std::string_view value) {
  std::vector<uint8_t> block(ContactBlockSize, 0);
  // The saved block is only the starting point: size, date and time are overwritten below, so the
  // readable date wins and the saved bytes from 10 onwards survive.
  if (const std::optional<std::string> saved = property.Parameter("X-CRANDEL-BLOCK")) {
    const std::optional<std::string> bytes = FromBase64(*saved);
    if (!bytes || bytes->size() != ContactBlockSize) return std::nullopt;
    std::memcpy(block.data(), bytes->data(), ContactBlockSize);
  }
  std::string digits;
  size_t timeAt = std::string::npos;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
    } else if (c == 'T' && timeAt == std::string::npos) {
      timeAt = digits.size();
    } else if (c != '-' && c != ':' && c != 'Z' && !(timeAt != std::string::npos && (c == '+' || c == '.'))) {
      return std::nullopt;
    }
  }
  const size_t dateDigits = timeAt == std::string::npos ? digits.size() : timeAt;
  // A birthday without a year, such as --0517, has only four digits and is refused, which makes
  // the whole card malformed.
  if (dateDigits != 8) return std::nullopt;
  const uint32_t year = *Digits(digits, 0, 4);
  const uint32_t month = *Digits(digits, 4, 2);
  const uint32_t day = *Digits(digits, 6, 2);
  uint32_t hour = 0, minute = 0;
  if (timeAt != std::string::npos) {
    if (digits.size() < timeAt + 4) return std::nullopt;
    hour = *Digits(digits, timeAt, 2);
    minute = *Digits(digits, timeAt + 2, 2);
  }
  if (month > 0xFF || day > 0xFF || hour > 0xFF || minute > 0xFF) return std::nullopt;
  const uint32_t size = ContactBlockSize;
  std::memcpy(block.data(), &size, sizeof size);
  const auto year16 = static_cast<uint16_t>(year);
  std::memcpy(block.data() + 4, &year16, sizeof year16);
  block[6] = static_cast<uint8_t>(month);
  block[7] = static_cast<uint8_t>(day);
  block[8] = static_cast<uint8_t>(hour);
  block[9] = static_cast<uint8_t>(minute);
  return block;
}

// Reads one property into the gathering; false for a value that does not
// read. Properties the contact keeps nothing of are passed over.
bool ReadProperty(const VersitProperty& property, bool version3, Gathering& gathering) {
  const std::optional<uint32_t> size = NumberParameter(property, kSize, kFieldSize);
  if (!size) return false;
  const std::string& name = property.name;
  if (name == "PHOTO") {
    const std::string encoding = Upper(property.Parameter("ENCODING").value_or(""));
    if (encoding != "B" && encoding != "BASE64") return true;  // a link: no picture to keep
    const std::optional<std::string> bytes = FromBase64(property.value);
    const std::optional<uint32_t> id = NumberParameter(property, kId, 0);
    // All checks come before the first allocation, so these returns have nothing to release.
    if (!bytes || !id || bytes->size() > UINT32_MAX) return false;
    auto* picture = NewBlock<CA_CONTACT_PICTURE>();
    picture->size = sizeof(CA_CONTACT_PICTURE);
    picture->byteCount = static_cast<uint32_t>(bytes->size());
    // An empty picture keeps null bytes and count 0 from the zero-filled block.
    if (!bytes->empty()) {
      picture->bytes = static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, bytes->size()));
      if (picture->bytes == nullptr) {
        HeapFree(GetProcessHeap(), 0, picture);
        throw std::bad_alloc();
      }
      std::memcpy(picture->bytes, bytes->data(), bytes->size());
    }
    return gathering.Add(1, {*size, *id, ContactFieldKind1, kSubtypePicture, picture});
  }
  const std::optional<std::u16string> decoded = DecodedText(property);
  if (!decoded) return false;
  const std::vector<std::u16string> parts = Components(*decoded, version3);
  // A single-valued property keeps its semicolons.
  std::u16string whole;
  // Components has already split the value, so it is joined again: the note "call;write" from a
  // program that does not escape semicolons comes out whole.
  for (size_t i = 0; i < parts.size(); ++i) whole.append(i == 0 ? u"" : u";").append(parts[i]);
  // The id is checked before NewText allocates, so a malformed id leaves no text behind; after
  // that, Add owns the text.
  auto text = [&](uint32_t group, uint32_t kind, uint32_t subtype) {
    const std::optional<uint32_t> id = NumberParameter(property, kId, 0);
    if (!id) return false;
    return gathering.Add(group, {*size, *id, kind, subtype, NewText(whole)});
  };

  if (name == "FN") return text(1, ContactFieldKind1, kSubtypeName);
  if (name == "N") {
    // Without the parameter the card comes from another program: its empty components are skipped
    // and ids become 0. With it, a part is skipped only for "-", so an empty text that the record
    // did hold returns.
    const std::string ids = property.Parameter(kId).value_or("-,-");
    const size_t comma = ids.find(',');
    const std::string familyId = ids.substr(0, comma);
    const std::string givenId = comma == std::string::npos ? "-" : ids.substr(comma + 1);
    const bool ours = property.Parameter(kId).has_value();
    struct Part {
      std::string id;
      uint32_t subtype;
      std::u16string text;
    };
    std::vector<Part> order = {{familyId, kSubtypeFamily, parts.size() > 0 ? parts[0] : u""},
                               {givenId, kSubtypeGiven, parts.size() > 1 ? parts[1] : u""}};
    // The list starts with the family name, as N does, but the record gets the given name first
    // unless X-CRANDEL-ORDER says FAMILY. Components after the second are not kept.
    if (property.Parameter(kOrder).value_or("") != "FAMILY") std::swap(order[0], order[1]);
    for (const Part& part : order) {
      if (ours ? part.id == "-" : part.text.empty()) continue;
      const std::optional<uint32_t> id = ours ? ParseNumber<uint32_t>(part.id) : std::optional<uint32_t>(0);
      if (!id) return false;
      if (!gathering.Add(1, {*size, *id, ContactFieldKind1, part.subtype, NewText(part.text)})) return false;
    }
    return true;
  }
  if (name == "BDAY") {
    const std::optional<std::vector<uint8_t>> block = DateBlock(property, platform::Utf16ToUtf8(whole));
    const std::optional<uint32_t> id = NumberParameter(property, kId, 0);
    if (!block || !id) return false;
    auto* made = NewBlock<uint8_t>(ContactBlockSize);
    std::memcpy(made, block->data(), ContactBlockSize);
    return gathering.Add(1, {*size, *id, ContactFieldKind1, kSubtypeDate, made});
  }
  if (name == "TEL") {
    // A subtype written by WriteField takes precedence; the TYPE parameters decide only when there
    // is none.
    const std::optional<uint32_t> subtype = NumberParameter(property, kSubtype, TelSubtypeOf(TypesOf(property)));
    if (!subtype) return false;
    return text(2, ContactFieldKind2, *subtype);
  }
  if (name == "ADR") {
    const std::optional<uint32_t> id = NumberParameter(property, kId, 0);
    if (!id) return false;
    auto* address = NewBlock<CA_CONTACT_STRUCTURED>();
    address->size = sizeof(CA_CONTACT_STRUCTURED);
    CA_CONTACT_FIELD field{*size, *id, ContactFieldKind3, kSubtypeAddress, address};
    // NewText can throw with some texts already made. The field is not in the gathering yet, so it
    // must be released here.
    try {
      // All seven texts are always set: missing components become empty strings, and surplus ones
      // are dropped.
      for (size_t i = 0; i < 7; ++i) address->texts[i] = NewText(i < parts.size() ? parts[i] : std::u16string());
    } catch (...) {
      Gathering::FreeValue(field);
      throw;
    }
    return gathering.Add(3, field);
  }
  if (name == "EMAIL") return text(3, ContactFieldKind3, kSubtypeEmail);
  if (name == "URL") return text(3, ContactFieldKind3, kSubtypeUrl);
  if (name == "NOTE") return text(4, ContactFieldKind4, kSubtypeNote);
  if (name == kField) {
    const std::optional<uint32_t> kind = NumberParameter(property, kKind, 0);
    const std::optional<uint32_t> subtype = NumberParameter(property, kSubtype, 0);
    // Falls back to the kind, as WriteOther leaves the group out when both are equal. If neither
    // is given the group is 0, which the check below refuses.
    const std::optional<uint32_t> group = NumberParameter(property, "X-CRANDEL-GROUP", kind.value_or(0));
    const std::optional<uint32_t> id = NumberParameter(property, kId, 0);
    if (!kind || !subtype || !group || !id || *group < 1 || *group > 4) return false;
    // The same test as in WriteOther. A null value for the rest keeps FreeValue from releasing a
    // BSTR as a block.
    const bool isText = *kind >= 1 && *kind <= 4 && !IsBlockField(*kind, *subtype);
    return gathering.Add(*group, {*size, *id, *kind, *subtype, isText ? NewText(whole) : nullptr});
  }
  return true;
}

bool IsMarker(const VersitProperty& property, const char* name) {
  if (property.name != name) return false;
  const std::optional<std::u16string> value = DecodeVersitValue(property);
  return value && Upper(platform::Utf16ToUtf8(*value)) == "VCARD";
}

}  // namespace

int32_t WriteVCard(const CA_CONTACT_DATA& record, std::string& text) {
  if (record.size != sizeof(CA_CONTACT_DATA)) return CrandelStatusBadArgument;
  text = "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  VersitWriter writer;
  const NameParts name = FindNameParts(record);
  // ContactGroups wants a record it may change, hence the cast; the groups are only read here.
  const auto groups = ContactGroups(const_cast<CA_CONTACT_DATA&>(record));
  for (uint32_t g = 0; g < 4; ++g) {
    const CA_CONTACT_FIELD* fields = *groups[g].fields;
    // The fields are passed by reference from the record's own array, which the address comparison
    // with the name parts depends on.
    for (uint8_t i = 0; fields != nullptr && i < *groups[g].count; ++i) WriteField(writer, text, g + 1, fields[i], name);
  }
  // Whatever the writer still holds follows the last picture, or the header if there was none.
  text.append(writer.Result()).append("END:VCARD\r\n");
  return CrandelStatusOk;
}

// Changes the record only after every property has been read. Arrays it still holds are replaced
// without being freed, so a used record must go through FreeContactRecord first.
int32_t ReadVCard(std::string_view text, CA_CONTACT_DATA& record) {
  if (record.size != sizeof(CA_CONTACT_DATA)) return CrandelStatusBadArgument;
  const std::optional<std::vector<VersitProperty>> properties = ReadVersitProperties(text);
  if (!properties || properties->size() < 2 || !IsMarker(properties->front(), "BEGIN") ||
      !IsMarker(properties->back(), "END")) {
    return CrandelStatusMalformedText;
  }
  // Applies to the properties after VERSION; those before it, or all of them if it is missing, are
  // read by the 2.1 rules.
  bool version3 = false;
  Gathering gathering;
  for (size_t i = 1; i + 1 < properties->size(); ++i) {
    const VersitProperty& property = (*properties)[i];
    // The outer pair is excluded from the loop, so any marker here means a nested or a second
    // card.
    if (property.name == "BEGIN" || property.name == "END") return CrandelStatusMalformedText;
    if (property.name == "VERSION") {
      if (property.value != "2.1" && property.value != "3.0") return CrandelStatusMalformedText;
      version3 = property.value == "3.0";
      continue;
    }
    if (!ReadProperty(property, version3, gathering)) return CrandelStatusMalformedText;
  }
  const auto groups = ContactGroups(record);
  // Emptied before HandOver, so that running out of memory there leaves an empty record and not
  // the old pointers.
  for (const auto& group : groups) {
    *group.count = 0;
    *group.fields = nullptr;
  }
  return gathering.HandOver(record);
}

int32_t FreeContactRecord(CA_CONTACT_DATA& record) {
  if (record.size != sizeof(CA_CONTACT_DATA)) return CrandelStatusBadArgument;
  for (const auto& group : ContactGroups(record)) {
    // The values must go before the array that holds their pointers. Pointer and count are then
    // reset, so a second call does no harm.
    for (uint8_t i = 0; *group.fields != nullptr && i < *group.count; ++i) Gathering::FreeValue((*group.fields)[i]);
    HeapFree(GetProcessHeap(), 0, *group.fields);
    *group.fields = nullptr;
    *group.count = 0;
  }
  return CrandelStatusOk;
}

int32_t ContactToVersit(const void* record, VERSIT_DATA* out) {
  if (record == nullptr || out == nullptr || out->size != sizeof(VERSIT_DATA)) return CrandelStatusBadArgument;
  // WriteVCard and the strings it builds may throw; the exception becomes a status here, so
  // callers need not handle bad_alloc.
  try {
    std::string text;
    const int32_t status = WriteVCard(*static_cast<const CA_CONTACT_DATA*>(record), text);
    return status != CrandelStatusOk ? status : HandOutVersitText(text, out);
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t ContactFromVersit(const VERSIT_DATA* text, void* record) {
  if (text == nullptr || record == nullptr || text->size != sizeof(VERSIT_DATA) || text->text == nullptr ||
      text->length == 0) {
    return CrandelStatusBadArgument;
  }
  try {
    // The length is passed along, so the text needs no terminator.
    return ReadVCard(std::string_view(reinterpret_cast<const char*>(text->text), text->length),
                     *static_cast<CA_CONTACT_DATA*>(record));
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t FreeContactData(void* record) {
  if (record == nullptr) return CrandelStatusBadArgument;
  return FreeContactRecord(*static_cast<CA_CONTACT_DATA*>(record));
}

}  // namespace sim::crandel
