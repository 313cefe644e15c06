// The maker's connectivity API: the device manager, file-system sessions on a
// phone, transfers and the device and file-system notifications.
//
// Every record here is exchanged with that library and keeps its layout to the
// byte (64-bit layout, natural alignment). Results are 32-bit codes; a value
// with the top bit set is a failure. Strings are zero-terminated UTF-16; those
// the API hands out are BSTRs from its own allocator and are released with the
// free operation of their record (or `OstrumFreeString`), never field by field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Types.h"

#if defined(OSTRUM_BUILDING)
#define OSTRUM_API extern "C" __attribute__((visibility("default")))
#define OSTRUM_CLASS __attribute__((visibility("default")))
#else
#define OSTRUM_API extern "C"
#define OSTRUM_CLASS
#endif

// The version `OstrumGetAPIVersion` answers; `OstrumInitialize` accepts it
// and every earlier one.
inline constexpr uint32_t OstrumApiVersion = 0x15;

// Connection media. The mode flag asks the phone for a session that may enter
// its backup or restore mode; it is not a medium of its own.
inline constexpr uint32_t OstrumMediaAutoProbe = 1;
inline constexpr uint32_t OstrumMediaModeFlag = 0x1000000;

// File attribute bits the callers give meaning to.
inline constexpr uint32_t OstrumAttributeRead = 0x100;
inline constexpr uint32_t OstrumAttributeWrite = 0x200;
inline constexpr uint32_t OstrumAttributeProtected = 0x400;
inline constexpr uint32_t OstrumAttributesWritten = 0x700;
inline constexpr uint32_t OstrumAttributeFolder = 0x10;
inline constexpr uint32_t OstrumAttributeSpecialFolder = 0x200;

// Options of `OstrumFindBegin`.
inline constexpr uint32_t OstrumFindOptionsNone = 0;
inline constexpr uint32_t OstrumFindOptionsCurrent = 0x80;

// Flags of `OstrumGetFolderListing`: one level, or the whole tree.
inline constexpr uint32_t OstrumListingOneLevel = 2;
inline constexpr uint32_t OstrumListingWholeTree = 4;

// Flag of `OstrumDeleteFolder`: the folder goes with everything below it;
// without it only an empty folder is deleted.
inline constexpr uint32_t OstrumDeleteFolderTree = 1;

// Options of `OstrumCopyFile`.
inline constexpr uint32_t OstrumCopyToPcFolder = 0x12;
inline constexpr uint32_t OstrumCopyToPcFile = 0x22;
inline constexpr uint32_t OstrumCopyToPhone = 0x14;
inline constexpr uint32_t OstrumCopyToPhonePlain = 4;

// Arguments of the notification registrations.
inline constexpr uint32_t OstrumNotifyOn = 16;
inline constexpr uint32_t OstrumNotifyOff = 32;
inline constexpr uint32_t OstrumCallbackOn = 0;
inline constexpr uint32_t OstrumCallbackOff = 1;

// The progress operation of a copy, in either direction, and the state that
// tells its listeners the copied file is in place.
inline constexpr uint32_t OstrumOperationCopy = 0x200;
inline constexpr uint32_t OstrumStateTransferDone = 257;

// Free arguments of the device records.
inline constexpr uint32_t OstrumDeviceRecordKind = 1;
inline constexpr uint32_t OstrumDeviceInfoKind = 0x10000;

struct OSTRUM_CONNECTION {
  uint32_t connectionId;
  uint32_t media;
  WCHAR* string1;
  WCHAR* string2;
  uint32_t value;
};
static_assert(sizeof(OSTRUM_CONNECTION) == 32);
static_assert(offsetof(OSTRUM_CONNECTION, connectionId) == 0);
static_assert(offsetof(OSTRUM_CONNECTION, media) == 4);
static_assert(offsetof(OSTRUM_CONNECTION, string1) == 8);
static_assert(offsetof(OSTRUM_CONNECTION, string2) == 16);
static_assert(offsetof(OSTRUM_CONNECTION, value) == 24);

struct OSTRUM_DEVICE {
  WCHAR* string1;
  WCHAR* string2;
  WCHAR* string3;  // the device identity string
  WCHAR* string4;
  uint32_t connectionCount;
  OSTRUM_CONNECTION* connections;
};
static_assert(sizeof(OSTRUM_DEVICE) == 48);
static_assert(offsetof(OSTRUM_DEVICE, string1) == 0);
static_assert(offsetof(OSTRUM_DEVICE, string2) == 8);
static_assert(offsetof(OSTRUM_DEVICE, string3) == 16);
static_assert(offsetof(OSTRUM_DEVICE, string4) == 24);
static_assert(offsetof(OSTRUM_DEVICE, connectionCount) == 32);
static_assert(offsetof(OSTRUM_DEVICE, connections) == 40);

struct OSTRUM_DEVICE_INFO {
  uint32_t size;
  uint32_t deviceType;
  WCHAR* string1;
  WCHAR* string2;
  WCHAR* string3;
  uint32_t value1;
  uint32_t value2;
};
static_assert(sizeof(OSTRUM_DEVICE_INFO) == 40);
static_assert(offsetof(OSTRUM_DEVICE_INFO, deviceType) == 4);
static_assert(offsetof(OSTRUM_DEVICE_INFO, string1) == 8);
static_assert(offsetof(OSTRUM_DEVICE_INFO, string2) == 16);
static_assert(offsetof(OSTRUM_DEVICE_INFO, string3) == 24);
static_assert(offsetof(OSTRUM_DEVICE_INFO, value1) == 32);
static_assert(offsetof(OSTRUM_DEVICE_INFO, value2) == 36);

// One phone file. The modified time sits at offset 12, not 8-aligned: FILETIME
// is two 32-bit halves.
struct OSTRUM_FILE_INFO {
  WCHAR* name;
  uint32_t attributes;
  FILETIME modified;
  uint32_t size;
  WCHAR* mimeType;
};
static_assert(sizeof(OSTRUM_FILE_INFO) == 32);
static_assert(offsetof(OSTRUM_FILE_INFO, name) == 0);
static_assert(offsetof(OSTRUM_FILE_INFO, attributes) == 8);
static_assert(offsetof(OSTRUM_FILE_INFO, modified) == 12);
static_assert(offsetof(OSTRUM_FILE_INFO, size) == 20);
static_assert(offsetof(OSTRUM_FILE_INFO, mimeType) == 24);

// The folder record of a folder enumeration (`OstrumFindNextFolder`); the
// caller zeroes it before the first step. For a drive under the phone root
// "\\" the name is "C:" (drive letter first) and memoryName the drive's memory.
struct OSTRUM_FOLDER_INFO {
  WCHAR* name;
  uint32_t attributes;
  FILETIME modified;
  uint32_t reserved;
  WCHAR* fullPath;
  WCHAR* memoryName;
};
static_assert(sizeof(OSTRUM_FOLDER_INFO) == 40);
static_assert(offsetof(OSTRUM_FOLDER_INFO, name) == 0);
static_assert(offsetof(OSTRUM_FOLDER_INFO, attributes) == 8);
static_assert(offsetof(OSTRUM_FOLDER_INFO, modified) == 12);
static_assert(offsetof(OSTRUM_FOLDER_INFO, fullPath) == 24);
static_assert(offsetof(OSTRUM_FOLDER_INFO, memoryName) == 32);

// The folder record of a listing node.
struct OSTRUM_LISTING_FOLDER {
  uint32_t size;  // sizeof(OSTRUM_LISTING_FOLDER)
  uint32_t reserved0;
  WCHAR* name;
  WCHAR* fullPath;
  uint32_t attributes;
  FILETIME modified;
  uint32_t fileCount;       // files of this folder
  uint32_t subFolderCount;  // folders directly below it
  uint32_t reserved1;
  WCHAR* memoryName;        // "DEV", "MMC" or "HDD"
  uint64_t treeByteSize;    // bytes of the files in the folder and below it
  uint64_t byteSize;        // bytes of the files of this folder
  uint32_t treeFolderCount; // folders below it, at any depth
  uint32_t reserved2;
  uint64_t reserved3;
  uint32_t treeFileCount;   // files in the folder and below it
  uint32_t reserved4;
};
static_assert(sizeof(OSTRUM_LISTING_FOLDER) == 96);
static_assert(offsetof(OSTRUM_LISTING_FOLDER, name) == 8);
static_assert(offsetof(OSTRUM_LISTING_FOLDER, fullPath) == 16);
static_assert(offsetof(OSTRUM_LISTING_FOLDER, attributes) == 24);
static_assert(offsetof(OSTRUM_LISTING_FOLDER, modified) == 28);
static_assert(offsetof(OSTRUM_LISTING_FOLDER, memoryName) == 48);
static_assert(offsetof(OSTRUM_LISTING_FOLDER, treeByteSize) == 56);
static_assert(offsetof(OSTRUM_LISTING_FOLDER, treeFileCount) == 88);

// One node of a listing tree; the caller zeroes its own root node and sets
// size to 72 before the listing call.
struct OSTRUM_FOLDER_LISTING {
  uint32_t size;
  OSTRUM_LISTING_FOLDER* folder;
  WCHAR* folderPath;
  uint32_t fileCount;
  OSTRUM_FILE_INFO* files;
  uint32_t subFolderCount;
  OSTRUM_FOLDER_LISTING* subFolders;
  uint8_t reserved[16];
};
static_assert(sizeof(OSTRUM_FOLDER_LISTING) == 72);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, size) == 0);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, folder) == 8);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, folderPath) == 16);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, fileCount) == 24);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, files) == 32);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, subFolderCount) == 40);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, subFolders) == 48);
static_assert(offsetof(OSTRUM_FOLDER_LISTING, reserved) == 56);

// The file-system notification interface of a session
// (`OstrumRegisterFSNotifyIF`). Called on the API's threads.
class IFSAPINotify {
 public:
  virtual uint32_t OnProgress(uint32_t operation, uint32_t percent) = 0;
  virtual uint32_t OnDeviceRemoved(const WCHAR* serial) = 0;
  virtual uint32_t OnError(uint32_t code) = 0;

 protected:
  ~IFSAPINotify() = default;
};

// The function of `OstrumRegisterFSCallback`: the phone's events on a
// session, such as its reaction to a typed command. Called on the API's threads.
using OSTRUM_FS_CALLBACK = uint32_t (*)(HANDLE session, uint32_t event, uint32_t value);

// The file-system listener. While it listens to a session the API calls its
// two operations on its own threads: progress of a copy (percent 0 to 100,
// then OstrumStateTransferDone once the file is in place) and the code of a
// failed copy. A percent answer other than 0 stops the running copy.
class OSTRUM_CLASS COstrumFSNotify {
 public:
  virtual uint32_t OnProgress(uint32_t operation, uint32_t percent);
  virtual uint32_t OnError(uint32_t code);

  uint32_t StartListening(HANDLE session);
  uint32_t StopListening(HANDLE session);

 protected:
  COstrumFSNotify() = default;
  COstrumFSNotify(const COstrumFSNotify&) = default;
  COstrumFSNotify& operator=(const COstrumFSNotify&) = default;
  ~COstrumFSNotify() = default;
};

// The device listener. While it listens the API calls it on its own thread
// when a phone arrives, when its description changes, when it goes away and
// when its description cannot be read. StopListening returns only once no
// call into the listener is running (unless it is called from one).
class OSTRUM_CLASS COstrumDeviceNotify {
 public:
  virtual void OnDeviceArrived(const WCHAR* serial);
  virtual void OnDeviceChanged(const WCHAR* serial);
  virtual void OnDeviceRemoved(const WCHAR* serial);
  virtual void OnDeviceError(const WCHAR* serial, uint32_t code);

  uint32_t StartListening();
  uint32_t StopListening();

 protected:
  COstrumDeviceNotify() = default;
  COstrumDeviceNotify(const COstrumDeviceNotify&) = default;
  COstrumDeviceNotify& operator=(const COstrumDeviceNotify&) = default;
  ~COstrumDeviceNotify() = default;
};

// Initialisation is counted: each successful OstrumInitialize is released by
// one OstrumUninitialize.
OSTRUM_API uint32_t OstrumInitialize(uint32_t version, uintptr_t value, uint32_t reserved);
OSTRUM_API uint32_t OstrumUninitialize(uint32_t reserved);
OSTRUM_API uint32_t OstrumGetAPIVersion();

// Strings from the API's allocator (BSTRs).
OSTRUM_API WCHAR* OstrumAllocString(const WCHAR* text);
OSTRUM_API void OstrumFreeString(WCHAR* text);

OSTRUM_API uint32_t OstrumOpenDeviceManager(HANDLE* manager);
OSTRUM_API uint32_t OstrumCloseDeviceManager(HANDLE manager);
// Fills the caller's record; released with OstrumFreeDevice(1, record).
OSTRUM_API uint32_t OstrumGetDevice(HANDLE manager, const WCHAR* serial, OSTRUM_DEVICE* device);
OSTRUM_API uint32_t OstrumFreeDevice(uint32_t kind, OSTRUM_DEVICE* device);
// Hands out a record; released with OstrumFreeDeviceInfo(0x10000, record).
OSTRUM_API uint32_t OstrumGetDeviceInfo(HANDLE manager, const WCHAR* serial, uint32_t kind,
                                        OSTRUM_DEVICE_INFO** info);
OSTRUM_API uint32_t OstrumFreeDeviceInfo(uint32_t kind, OSTRUM_DEVICE_INFO* info);

// A session on a phone named by its serial, or by "" and its connection id in
// *deviceId. *media is the medium asked for (1: the first of 0x10, 2, 4, 8 the
// phone offers) and becomes the medium used; *deviceId becomes the connection id.
OSTRUM_API uint32_t OstrumOpenFS(const WCHAR* serial, uint32_t* media, HANDLE* session,
                                 uint32_t* deviceId);
OSTRUM_API uint32_t OstrumCloseFS(HANDLE session);
OSTRUM_API uint32_t OstrumRegisterFSCallback(HANDLE session, uint32_t onOff,
                                             OSTRUM_FS_CALLBACK callback);
OSTRUM_API uint32_t OstrumRefreshMemoryInfo(HANDLE session);
// Comma-separated memory names; the caller frees the string (OstrumFreeString).
OSTRUM_API uint32_t OstrumGetMemoryTypes(HANDLE session, WCHAR** names);
// Total, free and used bytes of one memory.
OSTRUM_API uint32_t OstrumGetMemoryValues(HANDLE session, const WCHAR* memoryName,
                                          uint64_t* total, uint64_t* free, uint64_t* used);

// Phone paths have the form "\\C:\Folder\"; a name or folder that does not
// start with "\\" is taken relative to the session's current folder.
OSTRUM_API uint32_t OstrumSetCurrentFolder(HANDLE session, const WCHAR* path);
OSTRUM_API uint32_t OstrumGetCurrentFolder(HANDLE session, WCHAR** path);

// A null folder enumerates the current folder; "\\" lists the drives.
OSTRUM_API uint32_t OstrumFindBegin(HANDLE session, uint32_t options, HANDLE* find,
                                    const WCHAR* folder);
OSTRUM_API uint32_t OstrumFindNextFolder(HANDLE find, OSTRUM_FOLDER_INFO* folder);
OSTRUM_API uint32_t OstrumFindNextFile(HANDLE find, OSTRUM_FILE_INFO* file);
OSTRUM_API uint32_t OstrumFindEnd(HANDLE find);

OSTRUM_API uint32_t OstrumCreateFolder(HANDLE session, const WCHAR* name, const WCHAR* parent);
OSTRUM_API uint32_t OstrumDeleteFolder(HANDLE session, const WCHAR* name, uint32_t flags,
                                       const WCHAR* parent, uint32_t reserved);
OSTRUM_API uint32_t OstrumGetFileInfo(HANDLE session, const WCHAR* name, OSTRUM_FILE_INFO* file,
                                      const WCHAR* folder);
OSTRUM_API uint32_t OstrumDeleteFile(HANDLE session, const WCHAR* name, const WCHAR* folder);
// Source and target are a phone folder and a PC path as the options say; a PC
// path that is an existing folder takes the file under its name.
OSTRUM_API uint32_t OstrumCopyFile(HANDLE session, uint32_t options, const WCHAR* name,
                                   const WCHAR* source, const WCHAR* target);
// Reads a whole file into a buffer from OstrumAllocBuffer and completes the
// record. A record with a MIME type and no name is a typed exchange: the
// request of file->size bytes leaves from *buffer and the reply replaces it.
OSTRUM_API uint32_t OstrumReadFile(HANDLE session, OSTRUM_FILE_INFO* file, uint8_t** buffer,
                                   uint32_t maxSize, const WCHAR* folder);
OSTRUM_API uint32_t OstrumWriteFile(HANDLE session, const OSTRUM_FILE_INFO* file,
                                    const uint8_t* buffer, const WCHAR* folder);
OSTRUM_API uint32_t OstrumCancel(HANDLE session);

OSTRUM_API uint32_t OstrumFreeFileInfo(OSTRUM_FILE_INFO* file);
OSTRUM_API uint32_t OstrumFreeFolderInfo(OSTRUM_FOLDER_INFO* folder);
OSTRUM_API uint8_t* OstrumAllocBuffer(uint32_t size);
OSTRUM_API void OstrumFreeBuffer(uint8_t* buffer);

// Fills the caller's root node; a null folder lists the drives.
OSTRUM_API uint32_t OstrumGetFolderListing(HANDLE session, uint32_t flags, uint32_t reserved,
                                           const WCHAR* folder, OSTRUM_FOLDER_LISTING* listing,
                                           uint32_t reserved2);
// Releases everything the root node points to and zeroes it but for its size.
OSTRUM_API uint32_t OstrumFreeFolderListing(OSTRUM_FOLDER_LISTING* listing);

OSTRUM_API uint32_t OstrumRegisterFSNotifyIF(HANDLE session, uint32_t onOff,
                                             IFSAPINotify* listener);
