// The file-finding family: the records it exchanges with its callers, its
// option and notification values, the callback forms and the exports, with
// their ordinals.
//
// A session (RuvOpenIE) is one phone; a find (IEFindFileBegin) lists one of
// its folders once, filters what it found and hands the entries out one at a
// time; IEFetchFile copies the entry last handed out to a PC folder. Every
// export that takes a handle checks its pointer arguments (0x80100012) and
// the handle (0x80100014, also for a live handle of the other kind) in the
// order its comment gives. The records carry no size field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "RuvCallbacks.h"
#include "RuvExport.h"
#include "RuvPlatform.h"

// The same alias as the platform's: UTF-16 text with its length before it.
using BSTR = char16_t*;

struct OSTRUM_FILE_INFO;

// Option bits of IE_OPTIONS.
inline constexpr uint32_t IEOptionLocalLog = 0x1;
inline constexpr uint32_t IEOptionDeviceLog = 0x2;
inline constexpr uint32_t IEOptionKeepPrevious = 0x4;
inline constexpr uint32_t IEOptionSkipTransferred = 0x100;
inline constexpr uint32_t IEOptionExtensions = 0x200;
inline constexpr uint32_t IEOptionMimeTypes = 0x400;
inline constexpr uint32_t IEOptionDate = 0x800;
inline constexpr uint32_t IEOptionSubfolders = 0x10000;

// The date comparison of IEOptionDate, in bits 20 to 22 of the option word;
// every other value keeps files modified at or after the reference date.
inline constexpr uint32_t IEDateShift = 20;
inline constexpr uint32_t IEDateMask = 0x7u << IEDateShift;
inline constexpr uint32_t IEDateEqual = 2;
inline constexpr uint32_t IEDateNotLater = 3;
inline constexpr uint32_t IEDateNotEarlier = 4;
inline constexpr uint32_t IEDateLater = 5;
inline constexpr uint32_t IEDateEarlier = 7;

// Notification codes: an operation OR-ed with a state. File-system errors
// carry operation 0 and percent 0xFFFFFFFF.
inline constexpr uint32_t IEOperationFind = 0x100;
inline constexpr uint32_t IEOperationFetch = 0x200;
inline constexpr uint32_t IEStateStarted = 1;
inline constexpr uint32_t IEStateProgress = 2;
inline constexpr uint32_t IEStateDone = 3;
inline constexpr uint32_t IEStateCancelled = 4;
inline constexpr uint32_t IEStateConnectionError = 5;
inline constexpr uint32_t IEStateTransferError = 7;

// Flags of IEFetchFile; other bits are ignored.
inline constexpr uint32_t IEFetchNoRename = 0x1;
inline constexpr uint32_t IEFetchDeleteSource = 0x10;

// Actions of the register exports (IERegisterNotificationCallback also takes
// 0 to register and 1 to unregister).
inline constexpr uint32_t IERegister = 16;
inline constexpr uint32_t IEUnregister = 32;

// The caller's find options; the strings stay the caller's.
struct IE_OPTIONS {
  uint32_t first;           // copied, not interpreted
  uint32_t options;         // IEOption bits and the date comparison
  const char16_t* logPath;  // PC path of the transfer log
  const char16_t* extensions;  // entries separated by ':'
  const char16_t* mimeTypes;   // entries separated by ':'
  FILETIME referenceDate;
};
static_assert(sizeof(IE_OPTIONS) == 40);
static_assert(offsetof(IE_OPTIONS, options) == 4);
static_assert(offsetof(IE_OPTIONS, logPath) == 8);
static_assert(offsetof(IE_OPTIONS, extensions) == 16);
static_assert(offsetof(IE_OPTIONS, mimeTypes) == 24);
static_assert(offsetof(IE_OPTIONS, referenceDate) == 32);

// One found file. IEFindFileNext fills it whole (zeroing the two caller
// fields); the three strings are the caller's, freed with
// IEFreeIEFileInfoStructure. The modified time sits at offset 1060.
struct IE_FILE_INFO {
  uint32_t kind;                // 8 once filled
  uint32_t reserved;
  BSTR deviceFolderPath;        // the phone folder of the file
  char16_t targetFolder[260];   // PC folder of a fetch, set by the caller
  char16_t newName[256];        // optional name of a fetch; after it, the name used
  BSTR fileName;                // name on the phone
  uint32_t attributes;
  FILETIME modified;
  uint32_t size;
  BSTR mimeType;                // null when the phone gives none
};
static_assert(sizeof(IE_FILE_INFO) == 1080);
static_assert(offsetof(IE_FILE_INFO, deviceFolderPath) == 8);
static_assert(offsetof(IE_FILE_INFO, targetFolder) == 16);
static_assert(offsetof(IE_FILE_INFO, newName) == 536);
static_assert(offsetof(IE_FILE_INFO, fileName) == 1048);
static_assert(offsetof(IE_FILE_INFO, attributes) == 1056);
static_assert(offsetof(IE_FILE_INFO, modified) == 1060);
static_assert(offsetof(IE_FILE_INFO, size) == 1068);
static_assert(offsetof(IE_FILE_INFO, mimeType) == 1072);

// Called on the session's notification thread with the find that reported;
// an answer of 0x80100020 cancels the running fetch.
using IENotifyCallback = uint32_t (*)(void* find, uint32_t code, uint32_t percent, const char16_t* name);
// Asked at each IEFindFileNext; 1 leaves the entry out.
using IEFileFilterCallback = uint32_t (*)(void* find, const char16_t* deviceFolderPath, const OSTRUM_FILE_INFO* file,
                                          const IE_OPTIONS* options);

// Ordinal 280. 0x80100005 for version 0 or above 30; otherwise the new
// number of calls not yet matched by IEAPI_Terminate.
RUV_EXPORT uint32_t IEAPI_Initialize(uint32_t version);
// Ordinal 281. Lowers the count and answers its new value. Whenever the count
// is 0 afterwards, it first waits (at most 30 times 1000 ms) for calls still
// inside the exports, then ends every find and session still open, finds
// first. An object a call is still inside then goes when that call returns.
RUV_EXPORT uint32_t IEAPI_Terminate();
// Ordinal 282. Always 30.
RUV_EXPORT uint32_t IEAPI_GetAPIVersion();
// Ordinal 283. Checks serial, media, reserved (when not null), session and
// application name. Opens a file-system session on the phone; a null handle
// is stored on every failure. The phone's own transfer-log settings are read
// from the device-information server on the calling thread, which needs a
// COM apartment for it (see CoInitializeEx in RuvPlatform.h): outside any,
// the session opens without them, and its finds write no phone-side log
// (IEOptionDeviceLog).
RUV_EXPORT uint32_t RuvOpenIE(const char16_t* serial, uint32_t* media, const char16_t* applicationName,
                              void** session, void* reserved);
// Ordinal 284. Ends the session's finds that are still open, then the
// session, once the calls and deliveries inside them on other threads have
// returned.
RUV_EXPORT uint32_t RuvCloseIE(void* session);
// Ordinal 285. Checks find (when not null), then the session. A find asking
// for a transfer log (IEOptionLocalLog, IEOptionDeviceLog or
// IEOptionSkipTransferred) needs its logPath (0x80100013 without one): a log
// missing there is created, one of another log version answers 0x80100020.
// IEOptionSkipTransferred leaves out the files the log lists as fetched;
// when the find ends, IEOptionLocalLog records its fetches in that log and
// IEOptionDeviceLog in the phone's own log, where the phone keeps one.
RUV_EXPORT uint32_t IEFindFileBegin(void* session, const char16_t* deviceFolderPath, const IE_OPTIONS* options,
                                    void** find);
// Ordinal 286. Adds a filter function asked at each IEFindFileNext.
RUV_EXPORT uint32_t IESetFindFileFilter(void* find, IEFileFilterCallback filter);
// Ordinal 287. The next IEFindFileNext starts again at the first entry.
RUV_EXPORT uint32_t IEFindFileRestart(void* find);
// Ordinal 288. 0 with the record filled (a null record only advances), or
// 0x80300000 after the last entry.
RUV_EXPORT uint32_t IEFindFileNext(void* find, IE_FILE_INFO* info);
// Ordinal 289. Ends the find and sets *find to null.
RUV_EXPORT uint32_t IEFindFileEnd(void** find);
// Ordinal 290. Checks info, then the find. Copies the entry last handed out
// into the record's target folder under a free name: a PC file is never
// replaced, and a name that would leave the folder answers 0x80400001.
RUV_EXPORT uint32_t IEFetchFile(void* find, IE_FILE_INFO* info, uint32_t flags);
// Ordinal 291. Cancels the running fetch of the find.
RUV_EXPORT uint32_t IECancelOperation(void* find);
// Ordinal 292. Operation 0 or 16 registers, 1 or 32 unregisters.
RUV_EXPORT uint32_t IERegisterNotificationCallback(void* handle, IENotifyCallback callback, uint32_t operation);
// Ordinal 293. Operation 16 registers, 32 unregisters.
RUV_EXPORT uint32_t IERegisterNotificationIF(void* handle, uint32_t operation, CIENotify* listener);
// Ordinal 294. Frees the record's three strings and sets them to null.
RUV_EXPORT uint32_t IEFreeIEFileInfoStructure(void* handle, IE_FILE_INFO* info);
