// The backup family: the content bits of its selections and masks, and the
// records that describe a backup file and its sections.
//
// Every record begins with a u32 size field that the receiver tests before it
// reads anything else. Layouts are those of the 64-bit form and are checked
// below. The strings of DE_FILE_INFO come from the connectivity API's string
// allocator (OstrumAllocString); its section array from the COM task
// allocator. DEFreeFileInfoStructure releases both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvPlatform.h"

// Device-content bits (selection word 1, the device-content mask).
inline constexpr uint32_t BackupContactsBit = 0x1;
inline constexpr uint32_t BackupCalendarBit = 0x2;
inline constexpr uint32_t BackupSettingsBit = 0x4;
inline constexpr uint32_t BackupMessagesBit = 0x8;
inline constexpr uint32_t BackupBookmarksBit = 0x10;
inline constexpr uint32_t BackupUserFilesBit = 0x1000;
inline constexpr uint32_t BackupFullBit = 0x1000000;

// Sub bits (selection words 2 and 4, the sub masks).
inline constexpr uint32_t BackupSubSms = 0x80;
inline constexpr uint32_t BackupSubMms = 0x100;
inline constexpr uint32_t BackupSubNotes = 0x400;
inline constexpr uint32_t BackupSubCalendar = 0x800;
inline constexpr uint32_t MemoryPhoneBit = 0x100000;
inline constexpr uint32_t MemoryCardBit = 0x200000;
inline constexpr uint32_t MemoryDiskBit = 0x400000;

// Categories of DE_SECTION_INFO: who wrote the section.
inline constexpr uint32_t SectionCategoryOther = 0;            // a section kind the family does not know
inline constexpr uint32_t SectionCategoryDeviceContent = 1;    // the device-family protocols
inline constexpr uint32_t SectionCategoryContentTransfer = 4;  // the item-level backup
inline constexpr uint32_t SectionCategoryUserFiles = 5;        // the user-file backup

struct DE_SECTION_INFO {
  uint32_t cbSize;  // 40
  uint32_t category;
  uint32_t contentBits;
  uint32_t subBits;
  uint32_t itemCount;
  uint64_t length;        // bytes from the byte after the section's GUID to its end
  uint64_t lengthAgain;   // the same value
};
static_assert(sizeof(DE_SECTION_INFO) == 40);
static_assert(offsetof(DE_SECTION_INFO, category) == 4);
static_assert(offsetof(DE_SECTION_INFO, contentBits) == 8);
static_assert(offsetof(DE_SECTION_INFO, subBits) == 12);
static_assert(offsetof(DE_SECTION_INFO, itemCount) == 16);
static_assert(offsetof(DE_SECTION_INFO, length) == 24);
static_assert(offsetof(DE_SECTION_INFO, lengthAgain) == 32);

struct DE_FILE_INFO {
  uint32_t cbSize;          // 88
  char16_t* deviceIdentity; // the identity the restore compares with the connected device
  char16_t* string3;
  char16_t* string4;
  char16_t* string5;
  FILETIME timeStamp;  // universal time of the last write pass
  uint32_t deviceType;
  uint32_t reserved1;
  uint32_t deviceContentMask;
  uint32_t deviceSubMask;
  uint32_t contentTransferMask;
  uint32_t contentTransferSubMask;
  uint32_t reserved2;
  uint32_t sectionCount;
  DE_SECTION_INFO* sections;  // COM task memory, one record per section
};
static_assert(sizeof(DE_FILE_INFO) == 88);
static_assert(offsetof(DE_FILE_INFO, deviceIdentity) == 8);
static_assert(offsetof(DE_FILE_INFO, string3) == 16);
static_assert(offsetof(DE_FILE_INFO, string4) == 24);
static_assert(offsetof(DE_FILE_INFO, string5) == 32);
static_assert(offsetof(DE_FILE_INFO, timeStamp) == 40);
static_assert(offsetof(DE_FILE_INFO, deviceType) == 48);
static_assert(offsetof(DE_FILE_INFO, deviceContentMask) == 56);
static_assert(offsetof(DE_FILE_INFO, deviceSubMask) == 60);
static_assert(offsetof(DE_FILE_INFO, contentTransferMask) == 64);
static_assert(offsetof(DE_FILE_INFO, contentTransferSubMask) == 68);
static_assert(offsetof(DE_FILE_INFO, sectionCount) == 76);
static_assert(offsetof(DE_FILE_INFO, sections) == 80);
