// The backup family: the content bits of its selections and masks, the
// records that describe a phone, a backup file and its sections, the status
// values of its notifications and the exports, with their ordinals.
//
// A backup handle (RuvOpenDE) is one phone. DEBackup and DERestore run on the
// caller's thread; DECancel may come from any other. Notifications reach the
// registered callbacks and CDENotify listeners on the handle's own
// notification thread. Every export that takes a handle checks its pointer
// arguments (0x80100012) and the handle (0x80100014) in the order its comment
// gives.
//
// Every record begins with a u32 size field that the receiver tests before it
// reads anything else. Layouts are those of the 64-bit form and are checked
// below. The strings of DE_FILE_INFO come from the connectivity API's string
// allocator (OstrumAllocString); its section array from the COM task
// allocator. DEFreeFileInfoStructure releases both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvCallbacks.h"
#include "RuvExport.h"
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

// Options of DEBackup and DERestore; also the operation of a status.
inline constexpr uint32_t DEOptionBackup = 0x1;
inline constexpr uint32_t DEOptionRestore = 0x2;
inline constexpr uint32_t DEOptionContentBackup = 0x4;
inline constexpr uint32_t DEOptionContentRestore = 0x8;

// Phases of a status (status = operation + phase).
inline constexpr uint32_t DEPhaseMask = 0xFF00;
inline constexpr uint32_t DEPhaseSectionBegin = 0x100;
inline constexpr uint32_t DEPhaseProgress = 0x200;
inline constexpr uint32_t DEPhaseSectionEnd = 0x300;
inline constexpr uint32_t DEPhaseFileEnd = 0x500;
inline constexpr uint32_t DEPhaseError = 0x600;
inline constexpr uint32_t DEPhaseStart = 0x800;
// The three slow phases: repeated every 5 s while nothing else is reported.
inline constexpr uint32_t DEPhaseModeOn = 0x1000;
inline constexpr uint32_t DEPhaseModeOff = 0x1100;
inline constexpr uint32_t DEPhaseRestart = 0x1200;
inline constexpr uint32_t DEPhaseConnecting = 0x1300;
inline constexpr uint32_t DEPhaseConnected = 0x1400;
inline constexpr uint32_t DEPhaseDisconnecting = 0x1500;
inline constexpr uint32_t DEPhaseDisconnected = 0x1600;
inline constexpr uint32_t DEPhaseRestoreDone = 0x1700;
inline constexpr uint32_t DEPhaseFileDone = 0x1800;
inline constexpr uint32_t DEPhaseConvertBegin = 0x1900;
inline constexpr uint32_t DEPhaseConvertProgress = 0x1A00;
inline constexpr uint32_t DEPhaseConvertEnd = 0x1B00;

// Operations of the register exports (DERegisterNotifyCallback also takes 0
// to register and 1 to unregister).
inline constexpr uint32_t DERegister = 16;
inline constexpr uint32_t DEUnregister = 32;

// The content selection of DEBackup and DERestore: words 1 and 2 for the
// device-family protocols, 3 and 4 for the item-level backup; user files by
// BackupUserFilesBit in word 1 or 3, their memories from words 2 and 4.
// Words 0 and 5 are not read; word 5 reaches every handler unchanged.
struct DE_ITEMS {
  uint32_t words[6];
};
static_assert(sizeof(DE_ITEMS) == 24);

// One item of a backup file's listing. The strings are the caller's until
// DEFreeItemInfoStructure; an item without a name or folder has null there.
struct DE_ITEM_INFO {
  uint32_t cbSize;       // non-zero on entry; 48 after the fill
  uint32_t contentType;  // of the listing: 1, 2, 8, 0x10 or 0x1000
  uint32_t subKind;      // sub bit or memory bit of the item's section; 0 for contacts and bookmarks
  uint32_t index;
  uint64_t size;    // bytes
  char16_t* name;   // BSTR: user files only
  char16_t* folder; // BSTR: message and bookmark folders, user-file folders
  FILETIME time;    // multimedia messages and user files; else 0
};
static_assert(sizeof(DE_ITEM_INFO) == 48);
static_assert(offsetof(DE_ITEM_INFO, size) == 16);
static_assert(offsetof(DE_ITEM_INFO, name) == 24);
static_assert(offsetof(DE_ITEM_INFO, folder) == 32);
static_assert(offsetof(DE_ITEM_INFO, time) == 40);

// The stored bytes of one item, in COM task memory (DEFreeItemDataStructure).
struct DE_ITEM_BUFFER {
  uint32_t cbSize;  // non-zero on entry; left as it is
  uint64_t size;
  uint8_t* bytes;
};
static_assert(sizeof(DE_ITEM_BUFFER) == 24);
static_assert(offsetof(DE_ITEM_BUFFER, size) == 8);
static_assert(offsetof(DE_ITEM_BUFFER, bytes) == 16);

// One memory of the phone.
struct DE_MEMORY_INFO {
  uint32_t cbSize;       // 40
  uint32_t kind;         // 4
  uint32_t contentBit;   // BackupUserFilesBit
  uint32_t memoryBit;    // MemoryPhoneBit, MemoryCardBit or MemoryDiskBit
  uint32_t reserved;     // 0
  uint64_t firstValue;   // 0 when the used size is unknown, else the used size
  uint64_t secondValue;  // the total size when the used size is unknown, else the free size
};
static_assert(sizeof(DE_MEMORY_INFO) == 40);
static_assert(offsetof(DE_MEMORY_INFO, memoryBit) == 12);
static_assert(offsetof(DE_MEMORY_INFO, firstValue) == 24);
static_assert(offsetof(DE_MEMORY_INFO, secondValue) == 32);

// The phone of a backup handle. The strings come from OstrumAllocString, the
// memory array from the COM task allocator; DEFreeDeviceInfoStructure
// releases both. The masks are ORed into what the caller left there.
struct DE_DEVICE_INFO {
  uint32_t cbSize;  // 80
  char16_t* deviceIdentity;
  char16_t* deviceString2;
  char16_t* infoString2;
  char16_t* infoString3;
  uint32_t deviceType;
  uint32_t reserved1;
  uint32_t deviceContentMask;
  uint32_t deviceSubMask;
  uint32_t contentTransferMask;
  uint32_t contentTransferSubMask;
  uint32_t reserved2;
  uint32_t memoryCount;
  DE_MEMORY_INFO* memories;
};
static_assert(sizeof(DE_DEVICE_INFO) == 80);
static_assert(offsetof(DE_DEVICE_INFO, deviceIdentity) == 8);
static_assert(offsetof(DE_DEVICE_INFO, infoString3) == 32);
static_assert(offsetof(DE_DEVICE_INFO, deviceType) == 40);
static_assert(offsetof(DE_DEVICE_INFO, deviceContentMask) == 48);
static_assert(offsetof(DE_DEVICE_INFO, contentTransferSubMask) == 60);
static_assert(offsetof(DE_DEVICE_INFO, memoryCount) == 68);
static_assert(offsetof(DE_DEVICE_INFO, memories) == 72);

// Called on the handle's notification thread; the answer is not used.
using DENotifyCallback = uint32_t (*)(void* handle, uint32_t status, uint32_t content, uint32_t detail,
                                      uint32_t value, const char16_t* text);

// Ordinal 180. 0x80100005 for version 0 or above 20; otherwise the new number
// of calls not yet matched by DEAPI_Terminate. No other export needs it.
RUV_EXPORT uint32_t DEAPI_Initialize(uint32_t version);
// Ordinal 181. 0 at count 0; otherwise lowers the count and answers it.
RUV_EXPORT uint32_t DEAPI_Terminate();
// Ordinal 182. Always 20.
RUV_EXPORT uint32_t DEGetAPIVersion();
// Ordinal 183. Checks serial, media and handle (and a non-null *handle).
// Reads the phone's identity and access methods once; on failure no object
// is left and *handle keeps its value. The access methods come from the
// device-information server on the calling thread, which must be in a COM
// apartment (see CoInitializeEx in RuvPlatform.h): outside any, the open
// answers 0x80100000.
RUV_EXPORT uint32_t RuvOpenDE(const char16_t* serial, uint32_t* media, void* reserved, void** handle);
// Ordinal 184. The handle leaves the set at once; an operation running on it
// is cancelled, and the close returns once it and every delivery on other
// threads have (at once, from inside one of the handle's deliveries).
RUV_EXPORT uint32_t RuvCloseDE(void* handle);
// Ordinal 185. Checks info, then the handle; 0x80100013 unless cbSize is 80.
RUV_EXPORT uint32_t DEGetDeviceInfo(void* handle, DE_DEVICE_INFO* info);
// Ordinal 186. The handle is not read. Checks info, path, then cbSize (88).
RUV_EXPORT uint32_t DEGetFileInfo(void* handle, const char16_t* path, DE_FILE_INFO* info);
// Ordinal 187. Checks path, then the handle, options (DEOptionBackup or
// DEOptionContentBackup) and items. 0x80200005 while an operation runs on
// the handle. The call writes a new file beside `path` and puts it in place
// of `path` only when it answers 0 (a call that appends starts from a copy of
// the file there): a backup that fails leaves the file at `path` as it was,
// or none where there was none. The answer is the first failure of any step,
// a section that could not be stored among them.
RUV_EXPORT uint32_t DEBackup(void* handle, uint32_t options, const DE_ITEMS* items, const char16_t* path);
// Ordinal 188. As DEBackup, with exactly one of DEOptionRestore and
// DEOptionContentRestore; 0x80100023 for a file of another phone. 0 only
// when everything the file holds for the selection came back; otherwise the
// first failure, each one also reported by its notification.
RUV_EXPORT uint32_t DERestore(void* handle, uint32_t options, const DE_ITEMS* items, const char16_t* path);
// Ordinal 189. 0 when a handler was running and was asked to stop,
// 0x80100021 when none is.
RUV_EXPORT uint32_t DECancel(void* handle);
// Ordinal 190. Frees the strings and the memory array, then zeroes all 80 bytes.
RUV_EXPORT uint32_t DEFreeDeviceInfoStructure(DE_DEVICE_INFO* info);
// Ordinal 191. Frees the strings and the section array, then zeroes all 88 bytes.
RUV_EXPORT uint32_t DEFreeFileInfoStructure(DE_FILE_INFO* info);
// Ordinal 192. Operation 0 or 16 registers, 1 or 32 unregisters; any other
// does nothing and answers 0.
RUV_EXPORT uint32_t DERegisterNotifyCallback(void* handle, uint32_t operation, DENotifyCallback callback);
// Ordinal 193. Operation 16 registers, 32 unregisters; any other 0x80100013.
RUV_EXPORT uint32_t DERegisterNotifyIF(void* handle, uint32_t operation, CDENotify* listener);
// Ordinal 194. Lists the items of one content type (1, 2, 8, 0x10 or 0x1000)
// in a backup file; *find must not hold a listing not yet ended. `reserved`
// is not read. 0x80100025 with *count 0 when the file holds none.
RUV_EXPORT uint32_t DEItemFindBegin(const char16_t* path, uint32_t contentType, const void* reserved, uint32_t* count,
                                    void** find);
// Ordinal 195. Describes item `index` of the listing.
RUV_EXPORT uint32_t DEItemFindGetInfo(void* find, uint32_t index, DE_ITEM_INFO* info);
// Ordinal 196. The bytes of item `index`, read from the file.
RUV_EXPORT uint32_t DEItemFindGetItem(void* find, uint32_t index, DE_ITEM_BUFFER* buffer);
// Ordinal 197. Ends the listing; the handle answers 0x80100014 afterwards.
RUV_EXPORT uint32_t DEItemFindEnd(void* find);
// Ordinal 198. Frees the two strings and zeroes all 48 bytes.
RUV_EXPORT uint32_t DEFreeItemInfoStructure(DE_ITEM_INFO* info);
// Ordinal 199. Frees the block and zeroes the record's three words.
RUV_EXPORT uint32_t DEFreeItemDataStructure(DE_ITEM_BUFFER* buffer);
