// What the PIM handlers of a feature phone's message files share: the phone
// folder of a target path, the file name an identifier holds, and the times
// in names, which the PIM records keep as the phone's local time.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "RuvPIM.h"

namespace pim {

// The target path's message folder: ids 1 to 6 give their digit, any other
// the root of the message folders.
std::u16string PimMessageFolderPath(uint32_t targetId);

// The file name an identifier holds, read within its 255 bytes; none when
// it has no terminator there or when it could name another folder (a "\",
// "/" or ":", or a ".." part).
std::optional<std::u16string> PimUidFileName(const PIM_UID& uid);

// The first five rows of PimFolderTable as target paths in COM task memory,
// each name a BSTR. Always 0; throws ErrorOutOfMemory, leaving nothing.
uint32_t HandOutPimMessageFolders(uint16_t* count, TARGET_PATH** paths);

// The files of `kind` (character 20 of a name) in the target path's folder,
// as identifiers in listing order; a name that does not fit one is left out,
// as it could not be handed back. The file-system API's failure, else 0.
uint32_t ListPimMessageFiles(HANDLE session, uint32_t targetId, char16_t kind, std::vector<PIM_UID>& uids);

// An identifier holding `name`; none when the name and its terminator do not
// fit.
std::optional<PIM_UID> PimUidOfFileName(const WCHAR* name);

// Year to second of a broken-down local time.
PIM_DATE_TIME PimDateTimeOfTm(const std::tm& local);

// The name's time (characters 8-15, seconds since 1980 of universal time) as
// the phone's local time; none for a name without a time.
std::optional<PIM_DATE_TIME> PimMessageTimeFromName(const WCHAR* name);

// The seconds from 1980-01-01 00:00 to the local time `date`, both in
// universal time, as a name carries them.
uint32_t PimMessageSeconds(const PIM_DATE_TIME& date);

}  // namespace pim
