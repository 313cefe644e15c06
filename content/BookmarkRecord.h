// Helpers on the bookmark record that the bookmark classes of both phone
// families share, and the ANSI string copy the content classes use for their
// fixed folder names.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "platform/Types.h"

// 0 when title and URL are both present and not empty, else ErrorBadArgument.
// The size field is not looked at. The record pointer is the caller's to test.
uint32_t CheckBookmarkRecord(const CA_BOOKMARK_DATA* record);

// Frees the record's three strings and clears them; the record itself stays.
void FreeBookmarkStrings(CA_BOOKMARK_DATA& record);

// A new BSTR converted from the ANSI code page; null for a null text. A string
// that cannot be made throws std::bad_alloc, which the calling slot's catch
// clause answers with ErrorUnexpected.
BSTR AllocBstrFromAnsi(const char* text);
