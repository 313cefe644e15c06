// The writes a device's file system received, in the order it took them: a
// record of what the phone was sent, kept in the device's folder so that every
// process sharing the world sees one journal. The phone never reads it to
// answer; tests read it to see the order of uploads that leave no other trace.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/phone/World.h"

namespace sim {

enum class PhoneWriteKind { FileWritten, FileDeleted, FolderCreated, FolderDeleted };

struct PhoneWrite {
  PhoneWriteKind kind = PhoneWriteKind::FileWritten;
  std::string path;   // as the description names it: "C:\Logs\a.tfr"
  uint64_t size = 0;  // the bytes of a written file; 0 for the other kinds

  bool operator==(const PhoneWrite&) const = default;
};

// Appends one write; the caller holds the world's lock, so the journal's order
// is the order the writes took effect. A journal that cannot be written loses
// the entry and changes nothing else.
void JournalPhoneWrite(const WorldLock& held, const Device& device, const PhoneWrite& write);
// Every write journalled for the device, oldest first.
std::vector<PhoneWrite> PhoneWrites(const Device& device);

}  // namespace sim
