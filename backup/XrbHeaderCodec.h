// The bytes of the container's header block, written and read as one piece.
#pragma once

#include <cstdint>
#include <vector>

#include "backup/ContainerFile.h"
#include "backup/XrbFile.h"

namespace backup {

// The header block of `header`, table included; the time stamp high half
// first. Every string must hold at most kXrbStringMaxUnits units.
std::vector<uint8_t> EncodeXrbHeader(const XrbHeader& header);

// Reads the header block at the file's current position `position` into
// `header` (strings, device type, masks and table replaced). Every count is
// checked against the bytes the file still holds before anything is
// allocated for it: a block that is damaged, too short or runs past the end
// of the file gives ErrorBadBackupFile.
uint32_t DecodeXrbHeader(ContainerFile& file, uint64_t position, uint64_t fileSize, XrbHeader& header);

}  // namespace backup
