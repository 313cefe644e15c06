/*
 * Turns versit text into properties and properties back into text. Reading cuts the text into
 * physical lines, joins folded and soft-broken ones into a logical line and parses that into name,
 * parameters and raw value. Decoding the transfer encoding and character set is a separate, later
 * step, and semicolon escapes come off last, on UTF-16 text. Writing goes the other way: escape,
 * convert to UTF-8, then choose a plain or a quoted-printable line. The writer's one piece of
 * state is the text it appends to, so properties come out in call order.
 */
#include "sim/crandel/VersitLines.h"

#include <algorithm>

#include "platform/Text.h"

namespace sim::crandel {

namespace {

// Versit lines should not pass 76 characters; soft line breaks keep to that.
constexpr size_t kLineLimit = 75;

// Changes a to z alone, so the result does not depend on the locale and bytes above 0x7F pass
// through as they are.
std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

bool IsFoldWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// The physical lines of the text, without their line breaks.
std::vector<std::string_view> PhysicalLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CRLF counts as one break. Taken as two it would give an extra empty line, which would cut
    // off a fold or a soft line break.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // Text after the last break is a line too; text that ends in a break adds no empty line.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Without a colon the whole line is the header, since substr takes npos as "to the end".
std::string_view HeaderOf(std::string_view line) { return line.substr(0, line.find(':')); }

// Bare parameter values stand for the parameter they belong to.
std::string NameOfBareValue(const std::string& value) {
  // Compares in upper case, which ParseParameters has already made. Any other bare word, such as
  // HOME in "TEL;HOME:", becomes a TYPE.
  if (value == "QUOTED-PRINTABLE" || value == "BASE64" || value == "8BIT" || value == "7BIT") return "ENCODING";
  return "TYPE";
}

std::vector<VersitParameter> ParseParameters(std::string_view header) {
  std::vector<VersitParameter> parameters;
  size_t start = header.find(';');
  while (start != std::string_view::npos) {
    const size_t end = header.find(';', start + 1);
    // In "TEL;HOME;CHARSET=UTF-8" the first pass has start 3 and end 8, so the part is the 4
    // characters of HOME. The last part has no end and runs to the end of the header.
    const std::string_view part = header.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
    // Moves on before the test for an empty part; otherwise a doubled semicolon would keep the
    // loop on the same spot.
    start = end;
    if (part.empty()) continue;
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) {
      std::string value = Upper(part);
      // Braced initialisers run left to right, so the name is worked out before the value is moved
      // away.
      parameters.push_back({NameOfBareValue(value), std::move(value)});
    } else {
      // The name is put in upper case for the exact comparison in Parameter. The value keeps its
      // case, so whoever compares it must put it in upper case first, as DecodeVersitValue does.
      parameters.push_back({Upper(part.substr(0, equals)), std::string(part.substr(equals + 1))});
    }
  }
  return parameters;
}

// Searches the raw header, because lines must be joined before there are parsed parameters to ask.
// Both the bare word and the ENCODING= form match.
bool IsQuotedPrintableHeader(std::string_view header) {
  return Upper(header).find("QUOTED-PRINTABLE") != std::string::npos;
}

std::optional<VersitProperty> ParseLine(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view header(line.data(), colon);
  std::string_view name = header.substr(0, header.find(';'));
  // A group prefix ends at the last dot, so "A.B.TEL" gives TEL. Parameters are already cut off,
  // so a dot in one of them does not count.
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) name.remove_prefix(dot + 1);
  if (name.empty()) return std::nullopt;
  return VersitProperty{Upper(name), ParseParameters(header), line.substr(colon + 1)};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> DecodeQuotedPrintable(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '=') {
      bytes.push_back(value[i]);
      continue;
    }
    // An escape needs two digits after the "=". This also refuses a "=" at the very end, which
    // stays there when a soft line break has no line after it.
    if (i + 2 >= value.size()) return std::nullopt;
    const int high = HexDigit(value[i + 1]);
    const int low = HexDigit(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return bytes;
}

bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    size_t following = 0;
    uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      following = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      following = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      following = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte is at i + following, so that index must lie inside the bytes.
    if (i + following >= bytes.size()) return false;
    for (size_t k = 1; k <= following; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and codes past the end of Unicode. The bytes C0 80 give
    // code 0 with one following byte, below the smallest allowed 0x80.
    if (code < kSmallest[following] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += following + 1;
  }
  return true;
}

std::u16string Latin1ToUtf16(std::string_view bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  // Without the step through unsigned char, byte 0xE9 would become 0xFFE9 instead of U+00E9 where
  // char is signed.
  for (char c : bytes) text.push_back(static_cast<unsigned char>(c));
  return text;
}

std::u16string DecodeCharacterSet(std::string_view bytes, const std::optional<std::string>& characterSet) {
  const std::string name = characterSet ? Upper(*characterSet) : std::string();
  if (name == "UTF-8" || name == "UTF8") return platform::Utf8ToUtf16(bytes);
  // Must come before the ISO 8859-1 branch, which takes any bytes. C3 A9 passes the test and reads
  // as one character; a lone E9 fails it and is read byte by byte.
  if (name.empty() && IsUtf8(bytes)) return platform::Utf8ToUtf16(bytes);
  if (name.empty() || name == "ISO-8859-1" || name == "LATIN1" || name == "US-ASCII" || name == "ASCII") {
    return Latin1ToUtf16(bytes);
  }
  // Another named set: UTF-8 when the bytes are, else byte by byte, so that
  // nothing is lost where a set is not known.
  return IsUtf8(bytes) ? platform::Utf8ToUtf16(bytes) : Latin1ToUtf16(bytes);
}

bool NeedsQuotedPrintable(std::string_view header, std::string_view bytes) {
  // Must come before back(), which an empty view does not allow. An empty value therefore stays
  // plain however long its header is.
  if (bytes.empty()) return false;
  // The 1 is the colon: a 4-byte header with 70 bytes makes 75 and stays plain, with 71 it is
  // encoded.
  if (header.size() + 1 + bytes.size() > kLineLimit) return true;
  if (IsFoldWhiteSpace(bytes.back())) return true;
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte > 0x7E;
  });
}

}  // namespace

std::optional<std::string> VersitProperty::Parameter(std::string_view upperName) const {
  for (const auto& parameter : parameters) {
    if (parameter.name == upperName) return parameter.value;
  }
  return std::nullopt;
}

std::optional<std::vector<VersitProperty>> ReadVersitProperties(std::string_view text) {
  const std::vector<std::string_view> lines = PhysicalLines(text);
  std::vector<VersitProperty> properties;
  size_t next = 0;
  while (next < lines.size()) {
    std::string logical(lines[next++]);
    // all_of is true for an empty line as well. A line of blanks directly after a property does
    // not get here, since the loop below has joined it as a fold.
    if (std::all_of(logical.begin(), logical.end(), IsFoldWhiteSpace)) continue;
    for (;;) {
      // Worked out anew after each join, as the joined text may end in "=" again. The header must
      // name quoted-printable, because a "=" can also be base64 padding.
      const bool softBreak =
          !logical.empty() && logical.back() == '=' && IsQuotedPrintableHeader(HeaderOf(logical));
      // Comes before the fold rule, so that the "=" is removed even when the next line begins with
      // white space.
      if (next < lines.size() && softBreak) {
        logical.pop_back();
        logical.append(lines[next++]);
      } else if (next < lines.size() && !lines[next].empty() && IsFoldWhiteSpace(lines[next].front())) {
        logical.append(lines[next++]);
      } else {
        break;
      }
    }
    std::optional<VersitProperty> property = ParseLine(logical);
    // One bad line fails the whole text; the properties read so far are dropped.
    if (!property) return std::nullopt;
    properties.push_back(std::move(*property));
  }
  return properties;
}

std::optional<std::u16string> DecodeVersitValue(const VersitProperty& property) {
  const std::string encoding = Upper(property.Parameter("ENCODING").value_or(""));
  std::string bytes;
  if (encoding == "QUOTED-PRINTABLE") {
    std::optional<std::string> decoded = DecodeQuotedPrintable(property.value);
    if (!decoded) return std::nullopt;
    bytes = std::move(*decoded);
  } else if (encoding.empty() || encoding == "7BIT" || encoding == "8BIT") {
    bytes = property.value;
  } else {
    return std::nullopt;
  }
  return DecodeCharacterSet(bytes, property.Parameter("CHARSET"));
}

std::string UpperTrimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return Upper(text);
}

std::vector<std::u16string> SplitVersitComponents(std::u16string_view value) {
  // Starting with one component makes an empty value one empty component, and n separators give n
  // + 1 components.
  std::vector<std::u16string> components(1);
  for (size_t i = 0; i < value.size(); ++i) {
    // "a\;b;c" gives "a;b" and "c". A backslash before anything but a semicolon is kept as an
    // ordinary character.
    if (value[i] == u'\\' && i + 1 < value.size() && value[i + 1] == u';') {
      components.back().push_back(u';');
      ++i;
    } else if (value[i] == u';') {
      components.emplace_back();
    } else {
      components.back().push_back(value[i]);
    }
  }
  return components;
}

std::u16string UnescapeVersitText(std::u16string_view value) {
  std::u16string text;
  text.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == u'\\' && i + 1 < value.size() && value[i + 1] == u';') ++i;
    text.push_back(value[i]);
  }
  return text;
}

void VersitWriter::Plain(std::string_view nameAndParameters, std::string_view value) {
  text_.append(nameAndParameters).append(":").append(value).append("\r\n");
}

namespace {

void AppendEscaped(std::u16string& escaped, std::u16string_view text) {
  for (char16_t c : text) {
    if (c == u';') escaped.push_back(u'\\');
    escaped.push_back(c);
  }
}

}  // namespace

void VersitWriter::Text(std::string_view nameAndParameters, std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  AppendEscaped(escaped, text);
  Encoded(nameAndParameters, escaped);
}

void VersitWriter::Components(std::string_view nameAndParameters, const std::vector<std::u16string>& components) {
  std::u16string escaped;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i != 0) escaped.push_back(u';');
    AppendEscaped(escaped, components[i]);
  }
  Encoded(nameAndParameters, escaped);
}

void VersitWriter::Encoded(std::string_view nameAndParameters, const std::u16string& escaped) {
  const std::string bytes = platform::Utf16ToUtf8(escaped);
  if (NeedsQuotedPrintable(nameAndParameters, bytes)) {
    QuotedPrintable(nameAndParameters, bytes);
  } else {
    Plain(nameAndParameters, bytes);
  }
}

void VersitWriter::QuotedPrintable(std::string_view nameAndParameters, std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line(nameAndParameters);
  line.append(";ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:");
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    const bool last = i + 1 == bytes.size();
    const bool literal = byte >= 0x21 && byte <= 0x7E && byte != '=';
    // One place is kept for the "=" of a soft line break.
    if (line.size() + (literal ? 1 : 3) > kLineLimit) {
      text_.append(line).append("=\r\n");
      line.clear();
    }
    // A space that ends the value or begins a line would read as white space
    // a transport or an unfolding reader may drop.
    const bool literalSpace = byte == ' ' && !last && !line.empty();
    if (literal || literalSpace) {
      line.push_back(static_cast<char>(byte));
    } else {
      line.append({'=', kHex[byte >> 4], kHex[byte & 0xF]});
    }
  }
  text_.append(line).append("\r\n");
}

}  // namespace sim::crandel
