// The find's built-in filters. Each answers 1 to leave a file out and 0 to
// keep it; a null find handle answers ErrorBadHandle and null options
// ErrorBadPointer, answers the asking rules treat as "leave out" during the
// collection.
#pragma once

#include <cstdint>
#include <string_view>

#include "RuvFileFinding.h"
#include "outside/Ostrum.h"

namespace transfer {

// The file is missing, or it is the state file of folder synchronisation:
// its folder goes with everything below it.
uint32_t ExcludeFolderSyncXml(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file,
                              const IE_OPTIONS* options);
// Attribute word 0 or exactly 0x400.
uint32_t FilterByAttributes(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file,
                            const IE_OPTIONS* options);
uint32_t FilterByExtension(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file,
                           const IE_OPTIONS* options);
uint32_t FilterByMimeType(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file,
                          const IE_OPTIONS* options);
// The find's PC-side log lists the file unchanged: the same 32-bit size, and
// no later modification. A find without a local log leaves every file out.
uint32_t SkipAlreadyTransferred(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file,
                                const IE_OPTIONS* options);
uint32_t FilterByDate(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file, const IE_OPTIONS* options);

// True when `text` matches an entry of the ':'-separated list: as a suffix
// (extensions) or a prefix (MIME types), without regard to case; an empty
// entry matches everything.
bool MatchTokenList(std::u16string_view list, std::u16string_view text, bool asSuffix);
bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix);
bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix);
bool SameTextNoCase(std::u16string_view left, std::u16string_view right);

}  // namespace transfer
