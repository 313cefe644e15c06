/*
 * Tests, frees and creates the strings of bookmark records. A string counts as present only when
 * its pointer passes the check and its first character is not zero.
 */
#include "content/BookmarkRecord.h"

#include <new>
#include <vector>

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "platform/CodePages.h"
#include "platform/Text.h"

namespace {

bool IsPresentText(const WCHAR* text) { return !IsBadCodePtr(text) && text[0] != 0; }

}  // namespace

uint32_t CheckBookmarkRecord(const CA_BOOKMARK_DATA* record) {
  return IsPresentText(record->title) && IsPresentText(record->url) ? ResultOk : ErrorBadArgument;
}

void FreeBookmarkStrings(CA_BOOKMARK_DATA& record) {
  // The third string is freed as well, although CheckBookmarkRecord never asks for it.
  for (BSTR* text : {&record.title, &record.url, &record.third}) {
    SafeSysFreeString(*text);
    *text = nullptr;
  }
}

BSTR AllocBstrFromAnsi(const char* text) {
  if (IsBadCodePtr(text)) return nullptr;
  // The terminator is converted and counted.
  const int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) throw std::bad_alloc();
  std::vector<WCHAR> wide(static_cast<size_t>(units));
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), units) != units) throw std::bad_alloc();
  // One is taken off for the counted terminator: "abc" gives units 4 and a BSTR of length 3.
  BSTR copy = SysAllocStringLen(wide.data(), static_cast<UINT>(units - 1));
  if (copy == nullptr) throw std::bad_alloc();
  return copy;
}
