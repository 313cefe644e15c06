/*
 * Converts between phone path text and its drive letter and parts. ResolvePhonePath splits the
 * text at backslashes and admits each part by a test that depends on how far the path has got: a
 * drive name at the root, a plain name below it. FolderText and FileText turn the result back into
 * text. The comparison and folding helpers share one case rule, so names that compare equal also
 * fold to the same key.
 */
#include "sim/phone/PhonePath.h"

namespace sim {

namespace {

// Letters outside a to z are left as they are, so two names that differ only in an accented
// letter's case stay different.
char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

bool IsDriveName(std::u16string_view part) {
  return part.size() == 2 && part[1] == u':' && FoldCase(part[0]) >= u'A' && FoldCase(part[0]) <= u'Z';
}

// A part the host would read as something other than one name below its parent.
bool IsUnsafePart(std::u16string_view part) {
  if (part == u"." || part == u"..") return true;
  for (char16_t c : part) {
    if (c < 0x20 || c == u'/' || c == u':' || c == u'*' || c == u'?' || c == u'"' || c == u'<' ||
        c == u'>' || c == u'|')
      return true;
  }
  return false;
}

// Empty parts are dropped, so "A\\B" and "A\B\" both give A and B.
std::vector<std::u16string_view> SplitParts(std::u16string_view text) {
  std::vector<std::u16string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(u'\\', start);
    if (end == std::u16string_view::npos) end = text.size();
    if (end > start) parts.push_back(text.substr(start, end - start));
    // Steps past the separator; at the end of the text this makes start larger than the size and
    // ends the loop.
    start = end + 1;
  }
  return parts;
}

}  // namespace

bool SameNameNoCase(std::u16string_view left, std::u16string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (FoldCase(left[i]) != FoldCase(right[i])) return false;
  }
  return true;
}

std::u16string FoldedName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldCase(c);
  return folded;
}

bool IsFullPhonePath(std::u16string_view text) { return text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\'; }

std::u16string PhonePath::FolderText() const {
  std::u16string text = u"\\\\";
  if (IsRoot()) return text;
  text += drive;
  text += u":\\";
  for (const auto& part : parts) text += part + u"\\";
  return text;
}

std::u16string PhonePath::FileText() const {
  std::u16string text = FolderText();
  // A drive root has no parts and keeps its backslash: "\\C:\" in both forms.
  if (!parts.empty()) text.pop_back();
  return text;
}

std::u16string PhonePath::Name() const {
  if (IsRoot()) return u"";
  if (parts.empty()) return std::u16string{drive, u':'};
  return parts.back();
}

PhonePath PhonePath::Parent() const {
  PhonePath parent = *this;
  if (!parent.parts.empty()) {
    parent.parts.pop_back();
  } else {
    // The parent of a drive root is the root, and the root is its own parent.
    parent.drive = 0;
  }
  return parent;
}

PhonePath PhonePath::Child(std::u16string_view name) const {
  PhonePath child = *this;
  child.parts.emplace_back(name);
  return child;
}

std::optional<PhonePath> ResolvePhonePath(const PhonePath& base, std::u16string_view text) {
  // A full path ignores the base.
  PhonePath path = IsFullPhonePath(text) ? PhonePath{} : base;
  for (auto part : SplitParts(IsFullPhonePath(text) ? text.substr(2) : text)) {
    if (path.IsRoot()) {
      // From the root "c:\A" gives drive C and part A; a second drive name further on is refused
      // for its colon.
      if (!IsDriveName(part)) return std::nullopt;
      path.drive = FoldCase(part[0]);
      continue;
    }
    if (IsUnsafePart(part)) return std::nullopt;
    path.parts.emplace_back(part);
  }
  return path;
}

}  // namespace sim
