// What a process knows of its phones' drives: the bytes of the files under
// each drive folder (the memory the phone counts as used) and the names of
// every folder's entries by their case-folded phone names. A process keeps
// them per drive and follows the drive's changes through a change queue of
// its own (inotify, one watch per folder), whoever makes them: a stand-in of
// this process or of another one, or a hand edit. A look costs one read of
// the queue and a stat of each entry the queue names, not a walk of the
// drive. Without a queue (none can be made, or it takes no more watches) a
// look walks the drive, or the folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sim {

// Regular files count with their size (a link to one with its target's);
// folders with what they hold.
uint64_t DriveBytes(const std::filesystem::path& driveFolder);

// The host name of an entry of `folder`, a folder of the drive, whose phone
// name is `phoneName` without regard to case; empty when there is none.
std::string EntryNoCase(const std::filesystem::path& driveFolder, const std::filesystem::path& folder,
                        std::u16string_view phoneName);

}  // namespace sim
