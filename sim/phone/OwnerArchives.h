// The task-protocol smartphone's owner data: each archive a file of the
// device folder, holding a little-endian u64 length and then that many
// bytes, as the phone sends it and takes it back; their records in
// dataowners.xml (sim/phone/DataOwnerStore.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "sim/phone/DataOwnerStore.h"

namespace sim {

inline constexpr size_t kArchiveLengthBytes = sizeof(uint64_t);

// An archive of `length` bytes of a pattern that `seed` makes its own.
void WritePatternArchive(const std::filesystem::path& file, uint64_t length, uint32_t seed);

// Up to `count` bytes of the file from `offset`; throws ErrorUnexpected when
// the file cannot be read.
std::vector<uint8_t> ReadFilePart(const std::filesystem::path& file, uint64_t offset, size_t count);
void AppendToFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);
// 0 for a file that is not there.
uint64_t FileLength(const std::filesystem::path& file);

OwnerArchive* FindArchive(DataOwnerContents& contents, std::string_view uid, std::string_view transferType,
                          std::string_view drive);

// The whole archive file of the owner, transfer data type and drive; empty
// when the phone has none.
std::vector<uint8_t> ArchiveBytes(const Device& device, std::string_view uid, std::string_view transferType,
                                  std::string_view drive);

// Removes every archive and every half-gathered supply; the owners stay.
void EraseOwnerData(const Device& device);

void ParseOwnerData(const pugi::xml_node& store, DataOwnerContents& contents);
void SerializeOwnerData(const DataOwnerContents& contents, pugi::xml_node store);

}  // namespace sim
