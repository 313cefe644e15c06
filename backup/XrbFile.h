// The backup container file (".xrb"): the fixed pieces of its layout, the
// GUIDs that tag it, and the in-memory form of its header and section table.
//
// All integers are little-endian; a GUID is stored in its 16-byte memory
// layout (u32, two u16, eight bytes). A signature block at offset 0 points to
// the header, which follows the last section and lists every section with the
// offsets of its sub-items.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Types.h"
#include "platform/Owners.h"
#include "platform/Unknown.h"

static_assert(std::endian::native == std::endian::little, "the container is read and written in memory order");

namespace backup {

// {FC3352CC-2CE9-4818-AFE3-36301A394006}
inline constexpr GUID XrbFileGuid = {0xFC3352CC, 0x2CE9, 0x4818, {0xAF, 0xE3, 0x36, 0x30, 0x1A, 0x39, 0x40, 0x06}};
// {2D58E1C0-65AD-4E02-9B13-F3327FAEBE9E}
inline constexpr GUID XrbHeaderGuid = {0x2D58E1C0, 0x65AD, 0x4E02, {0x9B, 0x13, 0xF3, 0x32, 0x7F, 0xAE, 0xBE, 0x9E}};

inline constexpr uint32_t kXrbVersion = 1;

// XrbSignatureBlock: GUID, u32 version, u64 header offset, 88 reserved bytes.
inline constexpr uint64_t kXrbVersionOffset = 16;
inline constexpr uint64_t kXrbSignatureBlockSize = 116;
// Shorter files are not containers: a reader refuses them, a writer starts them afresh.
inline constexpr uint64_t kXrbMinimumFileSize = 100;

// XrbSectionHeader: GUID, u64 length (counted from this field), u32 item
// count, four reserved u32.
inline constexpr uint64_t kXrbSectionGuidSize = 16;
inline constexpr uint64_t kXrbSectionFieldsSize = 28;

// XrbHeader: GUID, u32 constant, time stamp high half then low half, five
// XrbString, device type, four masks, section count, the entries.
inline constexpr uint32_t kXrbHeaderConstant = 120;
inline constexpr uint32_t kXrbMaxSections = 255;
inline constexpr uint32_t kXrbHeaderStrings = 5;
// XrbSectionEntry without its sub-items: GUID, offset, length, item count, sub-item count.
inline constexpr uint64_t kXrbSectionEntrySize = 40;
// XrbSubItemEntry: u32 id, u64 offset.
inline constexpr uint64_t kXrbSubItemEntrySize = 12;

// XrbString: u16 count of UTF-16 units, then the units; 0 for empty and absent.
inline constexpr uint32_t kXrbStringMaxUnits = 0xFFFF;

// XrbFileRecord, one phone file inside a section: XrbString folder, XrbString
// name, u32 attributes, u32 modified time high half then low half, u32 size,
// XrbString MIME type, then size content bytes. A record whose folder is
// empty reads as no record.

// An old content file begins with one of these u32 values instead of the GUID.
inline constexpr uint32_t kOldFormatFirstValue = 1;
inline constexpr uint32_t kOldFormatLastValue = 3;

struct XrbSubItemEntry {
  uint32_t id;
  uint64_t offset;  // of the id field
};

struct XrbSectionEntry {
  GUID guid;
  uint64_t offset;  // of the section's GUID
  uint64_t length;  // as in the section; 0 while a written section is open
  uint32_t itemCount;
  std::vector<XrbSubItemEntry> subItems;  // in the order they were ended
};

// The four content masks of the header, in file order.
struct XrbMasks {
  uint32_t deviceContent;
  uint32_t deviceSub;
  uint32_t contentTransfer;
  uint32_t contentTransferSub;
};

struct XrbHeader {
  uint32_t version = kXrbVersion;
  uint64_t headerOffset = 0;
  FILETIME timeStamp{};
  // Strings 1 to 5: the serial number, then the four identification strings.
  std::array<platform::BstrOwner, kXrbHeaderStrings> strings;
  uint32_t deviceType = 0;
  XrbMasks masks{};
  std::vector<std::unique_ptr<XrbSectionEntry>> sections;  // in the order they were closed
};

}  // namespace backup
