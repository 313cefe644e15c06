/*
 * Decides file by file whether a find keeps an entry; the text helpers compare without regard to
 * case and the filters build on them. Each filter first runs CheckArguments. The extension, MIME
 * type and date filters then answer 1 when their option bit, their reference value or the file is
 * missing, and only after that compare. They must therefore be registered only when their option
 * is in use, or they leave out every file.
 */
#include "transfer/FindFilters.h"

#include "RuvResultCodes.h"
#include "core/TimeHelpers.h"
#include "platform/Text.h"

namespace transfer {

namespace {

// Folds a to z only, so the outcome does not depend on a locale; é and É stay different.
char16_t FoldCase(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - u'a' + u'A') : c; }

// The view borrows the text, so it must not outlive the string. Null becomes an empty view, which
// in a list can match only an empty entry.
std::u16string_view TextOf(const char16_t* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

// The argument checks every built-in filter makes; 0 when they pass.
uint32_t CheckArguments(const void* find, const IE_OPTIONS* options) {
  if (find == nullptr) return ErrorBadHandle;
  if (options == nullptr) return ErrorBadPointer;
  return ResultOk;
}

bool DateKeeps(uint64_t modified, uint64_t reference, uint32_t comparison) {
  switch (comparison) {
    case IEDateEqual:
      return modified == reference;
    case IEDateNotLater:
      return modified <= reference;
    case IEDateLater:
      return modified > reference;
    case IEDateEarlier:
      return modified < reference;
    default:
      // Every comparison code without a case of its own keeps files modified at the reference or
      // later.
      return modified >= reference;
  }
}

}  // namespace

bool SameTextNoCase(std::u16string_view left, std::u16string_view right) {
  if (left.size() != right.size()) return false;
  for (size_t i = 0; i < left.size(); ++i) {
    if (FoldCase(left[i]) != FoldCase(right[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  return prefix.size() <= text.size() && SameTextNoCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  // The size test must come first: for a suffix longer than the text the subtraction would wrap
  // around and substr would throw.
  return suffix.size() <= text.size() && SameTextNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// With ".jpg:.png" and "A.PNG" as suffix, the first ':' is at 4, ".jpg" fails, start becomes 5 and
// the rest, ".png", matches. After a trailing ':' start equals the list's size, which substr still
// accepts and which yields an empty entry.
bool MatchTokenList(std::u16string_view list, std::u16string_view text, bool asSuffix) {
  size_t start = 0;
  while (true) {
    const size_t end = list.find(u':', start);
    const std::u16string_view entry = list.substr(start, end == std::u16string_view::npos ? end : end - start);
    if (asSuffix ? EndsWithNoCase(text, entry) : StartsWithNoCase(text, entry)) return true;
    if (end == std::u16string_view::npos) return false;
    start = end + 1;
  }
}

uint32_t ExcludeFolderSyncXml(void* find, const char16_t*, const OSTRUM_FILE_INFO* file, const IE_OPTIONS* options) {
  if (const uint32_t bad = CheckArguments(find, options); bad != ResultOk) return bad;
  if (file == nullptr) return 1;
  return SameTextNoCase(TextOf(file->name), u"foldersync.xml") ? 1 : 0;
}

uint32_t FilterByAttributes(void* find, const char16_t*, const OSTRUM_FILE_INFO* file, const IE_OPTIONS* options) {
  if (const uint32_t bad = CheckArguments(find, options); bad != ResultOk) return bad;
  if (file == nullptr) return 1;
  // The protected bit is masked away before the test: 0x400 leaves 0 and is kept, 0x401 leaves 1
  // and is left out.
  return (file->attributes & ~OstrumAttributeProtected) == 0 ? 1 : 0;
}

uint32_t FilterByExtension(void* find, const char16_t*, const OSTRUM_FILE_INFO* file, const IE_OPTIONS* options) {
  if (const uint32_t bad = CheckArguments(find, options); bad != ResultOk) return bad;
  if ((options->options & IEOptionExtensions) == 0 || options->extensions == nullptr || file == nullptr) return 1;
  return MatchTokenList(TextOf(options->extensions), TextOf(file->name), true) ? 0 : 1;
}

uint32_t FilterByMimeType(void* find, const char16_t*, const OSTRUM_FILE_INFO* file, const IE_OPTIONS* options) {
  if (const uint32_t bad = CheckArguments(find, options); bad != ResultOk) return bad;
  if ((options->options & IEOptionMimeTypes) == 0 || options->mimeTypes == nullptr || file == nullptr ||
      file->mimeType == nullptr)
    return 1;
  // Prefix matching lets an entry such as "image/" keep every type of that family, "image/jpeg"
  // included.
  return MatchTokenList(TextOf(options->mimeTypes), TextOf(file->mimeType), false) ? 0 : 1;
}

uint32_t FilterByDate(void* find, const char16_t*, const OSTRUM_FILE_INFO* file, const IE_OPTIONS* options) {
  if (const uint32_t bad = CheckArguments(find, options); bad != ResultOk) return bad;
  const uint64_t reference = FileTimeToU64(&options->referenceDate);
  if ((options->options & IEOptionDate) == 0 || reference == 0 || file == nullptr) return 1;
  const uint32_t comparison = (options->options & IEDateMask) >> IEDateShift;
  return DateKeeps(FileTimeToU64(&file->modified), reference, comparison) ? 0 : 1;
}

}  // namespace transfer
