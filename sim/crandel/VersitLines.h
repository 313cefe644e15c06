// The line form that vCard 2.1 and vCalendar 1.0 share: properties of the
// form NAME;PARAM=VALUE;...:value, folded lines, quoted-printable values,
// character sets and the backslash that escapes a semicolon.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim::crandel {

struct VersitParameter {
  std::string name;  // upper case; a bare value ("QUOTED-PRINTABLE") gets the name it stands for
  std::string value;
};

// One property of one logical line: the name without a group prefix, in
// upper case, its parameters, and its value as written (folds and soft line
// breaks joined, nothing decoded yet).
struct VersitProperty {
  std::string name;
  std::vector<VersitParameter> parameters;
  std::string value;

  // The value of the first parameter of that (upper-case) name.
  std::optional<std::string> Parameter(std::string_view upperName) const;
};

// Splits versit text into properties. Lines may end in CRLF, LF or CR; a line
// that begins with a space or tab continues the one before (the line break
// is dropped, the white space kept); a quoted-printable value whose line ends
// in "=" continues on the next line. Empty lines are passed over. Answers
// nothing when a line has no colon or no name.
std::optional<std::vector<VersitProperty>> ReadVersitProperties(std::string_view text);

// The value as text: quoted-printable or 7/8-bit transfer decoded, then the
// character set (UTF-8 when none is named and the bytes are UTF-8, else
// ISO 8859-1). Answers nothing for an unknown encoding or a broken
// quoted-printable escape. Semicolon escapes are left in place.
std::optional<std::u16string> DecodeVersitValue(const VersitProperty& property);

// The text without the blanks around it, in upper case: how markers and
// keywords compare.
std::string UpperTrimmed(std::string_view text);

// Splits a value at its unescaped semicolons and removes the escapes.
std::vector<std::u16string> SplitVersitComponents(std::u16string_view value);
// Removes the escapes of a single-component value.
std::u16string UnescapeVersitText(std::u16string_view value);

// Builds versit text, one CRLF-ended line per property.
class VersitWriter {
 public:
  // A value made only of characters that need neither escape nor encoding.
  void Plain(std::string_view nameAndParameters, std::string_view value);
  // A text value: semicolons escaped; quoted-printable UTF-8 with soft line
  // breaks when it holds anything but printable ASCII, ends in white space or
  // would make the line longer than a line may be.
  void Text(std::string_view nameAndParameters, std::u16string_view text);
  // A structured value: each component's semicolons escaped, the components
  // joined by semicolons, encoded as Text encodes.
  void Components(std::string_view nameAndParameters, const std::vector<std::u16string>& components);

  const std::string& Result() const { return text_; }

 private:
  void QuotedPrintable(std::string_view nameAndParameters, std::string_view bytes);
  void Encoded(std::string_view nameAndParameters, const std::u16string& escaped);

  std::string text_;
};

}  // namespace sim::crandel
