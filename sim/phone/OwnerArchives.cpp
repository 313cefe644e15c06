/*
 * Reads and writes the data owners' archive files in the device folder, and the XML elements that
 * record them. An archive file starts with eight length bytes, and the readers here hand those
 * back with the rest instead of stripping them. ParseOwnerData and SerializeOwnerData share one
 * set of element and attribute names, so a change to one needs the other. WritePatternArchive,
 * ReadFilePart and AppendToFile throw a uint32_t status on failure, whereas FileLength turns a
 * failure into 0.
 */
#include "sim/phone/OwnerArchives.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "include/RuvResultCodes.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

constexpr uint32_t kStoreFailure = ErrorUnexpected;
constexpr size_t kPatternChunk = 1 << 20;

// The low byte of a sum of the scrambled position, the seed and the number of the 64 KiB block.
// With seed 1, position 0 gives 31 and position 1 gives 187 + 31 = 218. Seeds that differ by 256
// give the same bytes, since only the low byte is kept.
uint8_t PatternByte(uint64_t at, uint32_t seed) {
  return static_cast<uint8_t>(((at * 2654435761u) >> 13) + seed * 31 + at / 65536);
}

std::string Text(const pugi::xml_node& node, const char* name) { return node.attribute(name).as_string(); }

// A missing attribute reads as 0; one that is there goes through StoreNumber with kStoreFailure as
// its failure status.
uint32_t Number(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute attribute = node.attribute(name);
  return attribute ? StoreNumber(attribute, kStoreFailure) : 0;
}

}  // namespace

void WritePatternArchive(const std::filesystem::path& file, uint64_t length, uint32_t seed) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(kArchiveLengthBytes);
  // Lowest byte first: a length of 258 gives 02 01 and six zero bytes.
  for (size_t at = 0; at < kArchiveLengthBytes; ++at) chunk[at] = static_cast<char>(length >> (8 * at));
  out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  // The loop head has no step because the fill below counts `done` up byte by byte, which also
  // carries the pattern on across chunks. The last chunk is cut to what is left, and a length of 0
  // writes only the length bytes.
  for (uint64_t done = 0; done < length;) {
    chunk.resize(static_cast<size_t>(std::min<uint64_t>(kPatternChunk, length - done)));
    for (char& byte : chunk) byte = static_cast<char>(PatternByte(done++, seed));
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  // A stream that failed stays failed, so one test here also catches a failed open or an earlier
  // failed write.
  if (!out) throw uint32_t{kStoreFailure};
}

std::vector<uint8_t> ReadFilePart(const std::filesystem::path& file, uint64_t offset, size_t count) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw uint32_t{kStoreFailure};
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(count);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(count));
  // A read that meets the end of the file returns what it got: from a file of 10 bytes, offset 8
  // and count 8 give 2 bytes.
  bytes.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

void AppendToFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  // Append mode creates a missing file and otherwise adds to what is there, so a caller that
  // starts afresh must remove an old file first.
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw uint32_t{kStoreFailure};
}

uint64_t FileLength(const std::filesystem::path& file) {
  std::error_code failed;
  const uint64_t length = std::filesystem::file_size(file, failed);
  return failed ? 0 : length;
}

// Compares all three parts exactly, case included. The pointer leads into contents.archives and
// must not be used after that vector grows or loses elements.
OwnerArchive* FindArchive(DataOwnerContents& contents, std::string_view uid, std::string_view transferType,
                          std::string_view drive) {
  const auto found = std::find_if(contents.archives.begin(), contents.archives.end(), [&](const OwnerArchive& one) {
    return one.uid == uid && one.transferType == transferType && one.drive == drive;
  });
  return found == contents.archives.end() ? nullptr : &*found;
}

std::vector<uint8_t> ArchiveBytes(const Device& device, std::string_view uid, std::string_view transferType,
                                  std::string_view drive) {
  DataOwnerContents contents = DataOwnerStore(device).Contents();
  const OwnerArchive* archive = FindArchive(contents, uid, transferType, drive);
  if (archive == nullptr) return {};
  const std::filesystem::path file = device.Folder() / archive->file;
  return ReadFilePart(file, 0, static_cast<size_t>(FileLength(file)));
}

void EraseOwnerData(const Device& device) {
  if (!std::filesystem::exists(device.Folder() / DataOwnerStore::kFileName)) return;
  DataOwnerStore(device).Update([&](DataOwnerContents& contents) {
    std::error_code ignored;
    for (const OwnerArchive& archive : contents.archives) {
      std::filesystem::remove(device.Folder() / archive.file, ignored);
    }
    for (const OwnerTransfer& transfer : contents.transfers) {
      // A transfer that only sends has no file of its own; with an empty name the path would be
      // the device folder itself.
      if (!transfer.file.empty()) std::filesystem::remove(device.Folder() / transfer.file, ignored);
    }
    contents.archives.clear();
    contents.transfers.clear();
  });
}

// Appends to the lists in `contents`, so they should be empty beforehand. Missing text attributes
// read as empty strings and a missing offset as 0.
void ParseOwnerData(const pugi::xml_node& store, DataOwnerContents& contents) {
  contents.reboots = Number(store, "reboots");
  for (const pugi::xml_node node : store.children("archive")) {
    contents.archives.push_back(
        {Text(node, "uid"), Text(node, "transfer-type"), Text(node, "drive"), Text(node, "file")});
  }
  for (const pugi::xml_node node : store.children("readiness")) {
    contents.readiness.push_back({Text(node, "uid"), Number(node, "not-ready")});
  }
  for (const pugi::xml_node node : store.children("transfer")) {
    contents.transfers.push_back({Number(node, "id"), Text(node, "task"), Text(node, "uid"),
                                  Text(node, "transfer-type"), Text(node, "drive"),
                                  node.attribute("offset").as_ullong(), Text(node, "file")});
  }
}

// Attributes and children are appended, not replaced, so `store` must be a fresh element; a second
// run on the same one would double the records.
void SerializeOwnerData(const DataOwnerContents& contents, pugi::xml_node store) {
  store.append_attribute("reboots") = contents.reboots;
  for (const OwnerArchive& archive : contents.archives) {
    pugi::xml_node node = store.append_child("archive");
    node.append_attribute("uid") = archive.uid.c_str();
    node.append_attribute("transfer-type") = archive.transferType.c_str();
    node.append_attribute("drive") = archive.drive.c_str();
    node.append_attribute("file") = archive.file.c_str();
  }
  for (const OwnerReadiness& readiness : contents.readiness) {
    pugi::xml_node node = store.append_child("readiness");
    node.append_attribute("uid") = readiness.uid.c_str();
    node.append_attribute("not-ready") = readiness.notReady;
  }
  for (const OwnerTransfer& transfer : contents.transfers) {
    pugi::xml_node node = store.append_child("transfer");
    node.append_attribute("id") = transfer.taskId;
    node.append_attribute("task") = transfer.task.c_str();
    node.append_attribute("uid") = transfer.uid.c_str();
    node.append_attribute("transfer-type") = transfer.transferType.c_str();
    node.append_attribute("drive") = transfer.drive.c_str();
    node.append_attribute("offset") = static_cast<unsigned long long>(transfer.offset);
    node.append_attribute("file") = transfer.file.c_str();
  }
}

}  // namespace sim
