// Filling and freeing the records the API hands out. Strings are BSTRs and
// blocks come from malloc, so the caller's module can release them through
// the API's free operations whatever copy of the platform layer it carries.
#pragma once

#include <string>
#include <string_view>

#include "outside/Ostrum.h"
#include "sim/phone/PhoneFileSystem.h"

namespace sim::ostrum {

WCHAR* NewString(std::u16string_view text);
WCHAR* NewStringUtf8(std::string_view text);
// Frees and clears one string field.
void FreeString(WCHAR*& text);
// The text of a caller's string; null gives "".
std::u16string TextOf(const WCHAR* text);

FILETIME ToFILETIME(uint64_t fileTime);
uint64_t FromFILETIME(const FILETIME& time);

// Every field but the name; a MIME type already in the record is replaced.
void FillFileDetails(OSTRUM_FILE_INFO& record, const PhoneFileEntry& file);
void FillFileInfo(OSTRUM_FILE_INFO& record, const PhoneFileEntry& file);
void FillFolderInfo(OSTRUM_FOLDER_INFO& record, const PhoneFolderEntry& folder);
void FreeFileStrings(OSTRUM_FILE_INFO& record);

}  // namespace sim::ostrum
