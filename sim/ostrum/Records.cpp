/*
 * Turns phone entries into the records callers receive, and releases their strings again. The fill
 * functions allocate through NewString, which throws when memory runs out, and FreeString is its
 * counterpart. FillFileInfo builds on FillFileDetails, which OstrumReadFile also uses alone.
 */
#include "sim/ostrum/Records.h"

#include "include/RuvResultCodes.h"
#include "platform/Text.h"

namespace sim::ostrum {

// Empty text still gives a non-null string, so null can only mean failure.
WCHAR* NewString(std::u16string_view text) {
  WCHAR* copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

WCHAR* NewStringUtf8(std::string_view text) { return NewString(platform::Utf8ToUtf16(text)); }

void FreeString(WCHAR*& text) {
  SysFreeString(text);
  text = nullptr;
}

std::u16string TextOf(const WCHAR* text) { return text ? std::u16string(text, platform::WideLength(text)) : std::u16string(); }

// Splits into halves: 0x100000002 gives low 2 and high 1. FromFILETIME joins them again.
FILETIME ToFILETIME(uint64_t fileTime) {
  return {static_cast<DWORD>(fileTime & 0xFFFFFFFFu), static_cast<DWORD>(fileTime >> 32)};
}

uint64_t FromFILETIME(const FILETIME& time) { return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime; }

void FillFileDetails(OSTRUM_FILE_INFO& record, const PhoneFileEntry& file) {
  record.attributes = file.attributes;
  record.modified = ToFILETIME(file.modified);
  record.size = static_cast<uint32_t>(file.size);
  // The field must hold null or an owned string on entry.
  FreeString(record.mimeType);
  if (!file.mimeType.empty()) record.mimeType = NewString(file.mimeType);
}

void FillFileInfo(OSTRUM_FILE_INFO& record, const PhoneFileEntry& file) {
  record.name = NewString(file.name);
  FillFileDetails(record, file);
}

// Overwrites the string fields without freeing them; an empty memory name becomes null.
void FillFolderInfo(OSTRUM_FOLDER_INFO& record, const PhoneFolderEntry& folder) {
  record.name = NewString(folder.name);
  record.attributes = folder.attributes;
  record.modified = ToFILETIME(folder.modified);
  record.fullPath = NewString(folder.path.FolderText());
  record.memoryName = folder.memoryName.empty() ? nullptr : NewString(folder.memoryName);
}

void FreeFileStrings(OSTRUM_FILE_INFO& record) {
  FreeString(record.name);
  FreeString(record.mimeType);
}

}  // namespace sim::ostrum
