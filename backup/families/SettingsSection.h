// The stored form of a feature phone's settings section, apart from the
// messages and file writes that hand it to the phone, so that each reader
// can run alone: the folder table, the device-management settings (sub-item
// 0x10 in its message form), the settings lists (0x20), the settings groups
// (0x40) and the file list blocks of the folder sub-items and of 0x10 in its
// file form.
//
// Nothing read is trusted: every count and length is bounded by the
// sub-item that holds it, so that one crossing the sub-item's end ends the
// reading with ErrorBadSection before anything of the sub-item is allocated
// or sent.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/FileAccess.h"
#include "backup/families/ContactsSection.h"
#include "platform/Owners.h"

namespace backup::qel {

// --- The folder table ---------------------------------------------------------------

struct QelFolderRow {
  uint32_t subItem;
  const char16_t* folder;
  bool backedUp;
  bool restored;
  // "*.jar" and "*.jad" are left to the phone.
  bool javaPatterns;
  // The backup stores only the direct subfolders whose attributes have 0x200.
  bool flaggedSubfoldersOnly;
};

// In the order the backup writes its rows; the restore reads those it
// restores in the same order.
inline constexpr QelFolderRow QelFolderTable[] = {
    {0x305, u"\\\\C:\\predefmenuapps\\predeftolvane\\", true, true, true, false},
    {0x308, u"\\\\C:\\predefhiddenfolder\\predefmenus\\", true, true, false, false},
    {0x309, u"\\\\C:\\predefhiddenfolder\\usernote\\", true, true, false, false},
    {0x30A, u"\\\\C:\\predefgallery\\predefplaylist\\", true, true, false, false},
    {0x30B, u"\\\\C:\\predefcalendar\\", true, true, false, false},
    {0x30C, u"\\\\C:\\predefinfofolder\\", true, true, false, false},
    {0x30D, u"\\\\C:\\predefdictionary\\", true, true, false, false},
    {0x30E, u"\\\\C:\\predeffiledownload\\", true, true, false, false},
    {0x315, u"\\\\C:\\predefmenuapps\\predefemail\\", true, false, false, true},
    {0x30F, u"\\\\C:\\predefjava\\predefgames\\", false, true, true, false},
};

inline constexpr char16_t kDeviceManagementFolder[] = u"\\\\C:\\predefomadm";
inline constexpr uint32_t kFlaggedSubfolder = 0x200;

inline constexpr uint32_t kDeviceManagementSubItem = 0x10;
inline constexpr uint32_t kSettingsListsSubItem = 0x20;
inline constexpr uint32_t kSettingsGroupsSubItem = 0x40;

// --- Sub-item 0x10, message form ------------------------------------------------------

struct StoredManagementEntry {
  uint8_t byte = 0;
  uint16_t first = 0;
  uint16_t second = 0;
  uint8_t oneByte = 0;
  std::vector<uint8_t> firstBytes;
  std::vector<uint8_t> secondBytes;
  uint8_t textKind = 0;
  std::u16string text;
  std::vector<uint8_t> block;
};

struct StoredManagement {
  std::vector<StoredManagementEntry> entries;
  std::array<uint8_t, 3> trailer{};
};

// After the format byte, up to `end`.
uint32_t ReadStoredManagement(CFileAccess& file, uint64_t end, StoredManagement& stored);

// --- Sub-item 0x20 ----------------------------------------------------------------------

struct StoredListItem {
  uint8_t id = 0;
  std::array<uint8_t, 4> bytes{};  // bytes 12 to 15 of the read
  uint32_t value = 0;
  std::u16string text;
};

struct StoredList {
  uint8_t byte = 0;
  std::u16string name;
  uint8_t indexCount = 0;  // N
  std::vector<StoredListItem> items;
};

struct StoredLists {
  uint8_t listByte = 0;
  std::vector<StoredList> lists;
};

uint32_t ReadStoredLists(CFileAccess& file, uint64_t end, StoredLists& stored);

// The index each stored item goes back to: its id when every stored id of
// the list lies below the list's index count (a list made again holds the
// ids 0 to N-1), else its position among the stored items.
std::vector<uint8_t> ItemIndexes(const StoredList& list);

// --- Sub-item 0x40 ----------------------------------------------------------------------

enum class StoredFileForm : uint8_t { None, Record, Unreadable, PathOnly };

struct StoredSetting {
  uint8_t kind = 0;  // the real kind, also for a path-only file (kStoredPathMarker)
  StoredFileForm file = StoredFileForm::None;
  uint64_t recordAt = 0;  // StoredFileForm::Record: where its item record begins
  uint8_t flag = 0;       // kind 0x0C
  uint8_t valueType = 0;
  uint32_t value = 0;
  std::u16string text;  // kind 0x0C, or the path of a path-only file
};

struct StoredGroup {
  uint8_t id = 0;
  std::vector<StoredSetting> settings;
};

struct StoredGroups {
  uint8_t closing = 0;
  std::vector<StoredGroup> groups;
};

// Item records are read past (and checked to end within the sub-item); the
// position after the reading is `end`'s side of the last one read.
uint32_t ReadStoredGroups(CFileAccess& file, uint64_t end, StoredGroups& stored);

// --- File list blocks ---------------------------------------------------------------------

// The blocks from the current position up to `end` (only the first when
// `firstOnly`): each a u32 count bounded by what is left (handed to
// `beginBlock`), then that many item
// records, each read by `eachRecord(block index)`, which answers 0 or why the
// record was not written. A record that would end past `end` is not handed
// to it: the reading ends with ErrorBadSection. Stops at the first answer
// `stops` takes; answers that one, else 0.
uint32_t ReadFileBlocks(CFileAccess& file, uint64_t end, bool firstOnly,
                        const std::function<void(uint32_t count)>& beginBlock,
                        const std::function<uint32_t(uint32_t block)>& eachRecord,
                        const std::function<bool(uint32_t result)>& stops);

}  // namespace backup::qel
