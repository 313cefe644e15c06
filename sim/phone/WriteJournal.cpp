#include "sim/phone/WriteJournal.h"

#include <fstream>
#include <istream>

namespace sim {

namespace {

constexpr char kJournalFileName[] = "writes.journal";
constexpr const char* kKindNames[] = {"file", "delete", "folder", "delete-folder"};

std::filesystem::path JournalFile(const Device& device) { return device.Folder() / kJournalFileName; }

// One write per line: kind, size and the path's byte count, then the path as
// it is, so that no character of a phone name needs escaping.
bool ReadWrite(std::istream& journal, PhoneWrite& write) {
  std::string kind;
  size_t pathLength = 0;
  if (!(journal >> kind >> write.size >> pathLength) || journal.get() != ' ') return false;
  size_t known = 0;
  while (known < std::size(kKindNames) && kind != kKindNames[known]) ++known;
  if (known == std::size(kKindNames)) return false;
  write.kind = static_cast<PhoneWriteKind>(known);
  write.path.resize(pathLength);
  return journal.read(write.path.data(), static_cast<std::streamsize>(pathLength)) && journal.get() == '\n';
}

}  // namespace

void JournalPhoneWrite(const WorldLock&, const Device& device, const PhoneWrite& write) {
  std::ofstream journal(JournalFile(device), std::ios::binary | std::ios::app);
  journal << kKindNames[static_cast<size_t>(write.kind)] << ' ' << write.size << ' ' << write.path.size() << ' '
          << write.path << '\n';
}

std::vector<PhoneWrite> PhoneWrites(const Device& device) {
  std::vector<PhoneWrite> writes;
  std::ifstream journal(JournalFile(device), std::ios::binary);
  for (PhoneWrite write; ReadWrite(journal, write);) writes.push_back(write);
  return writes;
}

}  // namespace sim
