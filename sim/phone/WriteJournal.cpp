#include "sim/phone/WriteJournal.h"

#include <charconv>
#include <fstream>
#include <string_view>

namespace sim {

namespace {

constexpr char kJournalFileName[] = "writes.journal";
constexpr const char* kKindNames[] = {"file", "delete", "folder", "delete-folder"};

std::filesystem::path JournalFile(const Device& device) { return device.Folder() / kJournalFileName; }

// A phone name may hold any character: "%", line ends and tabs are escaped so
// that one line holds one write.
std::string Escaped(std::string_view path) {
  std::string escaped;
  for (const char c : path) {
    if (c == '%' || c == '\n' || c == '\r' || c == '\t') {
      constexpr char kHex[] = "0123456789ABCDEF";
      escaped += '%';
      escaped += kHex[static_cast<unsigned char>(c) >> 4];
      escaped += kHex[static_cast<unsigned char>(c) & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string Unescaped(std::string_view text) {
  std::string path;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned value = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
      path += static_cast<char>(value);
      i += 2;
    } else {
      path += text[i];
    }
  }
  return path;
}

}  // namespace

void JournalPhoneWrite(const WorldLock&, const Device& device, const PhoneWrite& write) {
  std::ofstream journal(JournalFile(device), std::ios::binary | std::ios::app);
  journal << kKindNames[static_cast<size_t>(write.kind)] << '\t' << write.size << '\t' << Escaped(write.path) << '\n';
}

std::vector<PhoneWrite> PhoneWrites(const Device& device) {
  std::vector<PhoneWrite> writes;
  std::ifstream journal(JournalFile(device), std::ios::binary);
  std::string line;
  while (std::getline(journal, line)) {
    const size_t kindEnd = line.find('\t');
    const size_t sizeEnd = kindEnd == std::string::npos ? kindEnd : line.find('\t', kindEnd + 1);
    if (sizeEnd == std::string::npos) continue;
    PhoneWrite write;
    const std::string_view kind(line.data(), kindEnd);
    size_t known = 0;
    while (known < std::size(kKindNames) && kind != kKindNames[known]) ++known;
    if (known == std::size(kKindNames)) continue;
    write.kind = static_cast<PhoneWriteKind>(known);
    std::from_chars(line.data() + kindEnd + 1, line.data() + sizeEnd, write.size);
    write.path = Unescaped(std::string_view(line).substr(sizeEnd + 1));
    writes.push_back(std::move(write));
  }
  return writes;
}

}  // namespace sim
