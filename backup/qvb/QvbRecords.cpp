/*
 * Handles the memory of the records passed between reading and writing, and holds the small text
 * and number helpers both sides use. Elements live on the process heap and their strings are
 * BSTRs, so each must be released by the matching function here. The helpers keep no state; the
 * views returned by the path splitter point into the caller's text and are valid only as long as
 * it is.
 */
#include "backup/qvb/QvbRecords.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "platform/Automation.h"

QVBElement* NewQvbElement() { return static_cast<QVBElement*>(HeapAllocCopy(sizeof(QVBElement), nullptr)); }

void ClearQvbElement(QVBElement& element) {
  SafeSysFreeString(element.name);
  SafeSysFreeString(element.folder);
  SafeHeapFree(element.data, false);
  element = QVBElement{};
}

void FreeQvbElement(QVBElement* element) {
  if (element == nullptr) return;
  ClearQvbElement(*element);
  SafeHeapFree(element, false);
}

// The strings are released; contents is only zeroed.
void FreeConvertInfo(QVBConvertInfo& info) {
  SafeSysFreeString(info.firstDeviceString);
  SafeSysFreeString(info.secondDeviceString);
  SafeSysFreeString(info.thirdString);
  SafeSysFreeString(info.language);
  info = QVBConvertInfo{};
}

namespace backup {

// "C:\d.1\a.b.txt" splits into "C:", "\d.1\", "a.b" and ".txt". The folder is removed before the
// dot is looked for, so a dot in a folder name does not count. Without a dot, rfind gives npos and
// substr then takes the whole component as the name.
WindowsPathParts SplitWindowsPath(std::u16string_view path) {
  WindowsPathParts parts;
  if (path.size() >= 2 && path[1] == u':') {
    parts.drive = path.substr(0, 2);
    path.remove_prefix(2);
  }
  const size_t lastSeparator = path.find_last_of(u"\\/");
  if (lastSeparator != std::u16string_view::npos) {
    parts.folder = path.substr(0, lastSeparator + 1);
    path.remove_prefix(lastSeparator + 1);
  }
  const size_t dot = path.rfind(u'.');
  parts.name = path.substr(0, dot);
  if (dot != std::u16string_view::npos) parts.extension = path.substr(dot);
  return parts;
}

BSTR AllocQvbName(std::u16string_view text) {
  if (text.size() > kQvbMaxNameLength) text = text.substr(0, kQvbMaxNameLength);
  BSTR name = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (name == nullptr) throw uint32_t{ErrorOutOfMemory};
  return name;
}

// Text after the number is ignored: "12abc" gives 12, "0x1F" gives 31, "010" gives 8 and "-1"
// wraps to 4294967295.
LeadingNumber LeadingNumberOf(std::u16string_view name) {
  // Only ASCII can take part in a number; the rest of the name is not needed.
  std::string ascii;
  for (char16_t unit : name) {
    if (unit == u'\0' || unit > 0x7F) break;
    ascii.push_back(static_cast<char>(unit));
  }
  const char* begin = ascii.c_str();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(begin, &end, 0);
  if (end == begin) return {false, 0};
  constexpr long long kMax = std::numeric_limits<uint32_t>::max();
  // As a 32-bit unsigned conversion: out of range saturates, a negative
  // value within range wraps.
  if (errno == ERANGE || value > kMax || value < -kMax) return {true, std::numeric_limits<uint32_t>::max()};
  return {true, static_cast<uint32_t>(value)};
}

uint32_t ConvertPercent(uint32_t count, uint32_t total) {
  if (total == 0) return 0;
  // Rounds down: 3 of 8 is 30000 / 800, giving 37.
  return static_cast<uint32_t>((uint64_t{count} * 10000) / (uint64_t{total} * 100));
}

}  // namespace backup
