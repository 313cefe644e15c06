// A phone whose user content is erased, as after a reset that keeps the
// phone itself: its identity, settings, message folders and gallery stay;
// contacts, calendar entries, to-dos, notes, text and multimedia messages
// (in the message store and as files) and bookmarks go, and so do the files
// a smartphone's backup description includes (sim/phone/BackupDescription.h),
// the public files the task-protocol smartphone's data owners declare
// (sim/phone/PublicFiles.h) and that phone's owner archives (its owners stay).
#pragma once

#include "sim/phone/World.h"

namespace sim {

void WipeContents(const Device& device);

}  // namespace sim
