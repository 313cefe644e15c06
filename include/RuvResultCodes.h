// Result codes of every family. 0 is success; a failure has the top bit set,
// and the library's own failures read 0x80SSxxxx, SS naming the group.
// A few codes mean different things in different families; the family's own
// header says which meaning it gives them.
#pragma once

#include <cstdint>

inline constexpr uint32_t ResultOk = 0;

// 0x8010xxxx: the call itself.
inline constexpr uint32_t ErrorInitFailed = 0x80100000;
inline constexpr uint32_t ErrorComCreate = 0x80100002;
inline constexpr uint32_t ErrorNotInitialized = 0x80100004;
inline constexpr uint32_t ErrorBadVersion = 0x80100005;
inline constexpr uint32_t ErrorUnexpected = 0x80100010;
inline constexpr uint32_t ErrorDeviceRequest = 0x80100011;
inline constexpr uint32_t ErrorBadPointer = 0x80100012;
inline constexpr uint32_t ErrorBadArgument = 0x80100013;
inline constexpr uint32_t ErrorBadHandle = 0x80100014;
inline constexpr uint32_t ErrorOutOfMemory = 0x80100015;
inline constexpr uint32_t ErrorCancelled = 0x80100020;
inline constexpr uint32_t ErrorNothingToCancel = 0x80100021;
inline constexpr uint32_t ErrorBusyRetry = 0x80100022;
inline constexpr uint32_t ErrorNotSupported = 0x80100023;
inline constexpr uint32_t ErrorNotAvailable = 0x80100024;
inline constexpr uint32_t ErrorNotFound = 0x80100025;
inline constexpr uint32_t ErrorVeskLibraryMissing = 0x80100100;
inline constexpr uint32_t ErrorVeskFunctionMissing = 0x80100101;

// 0x8020xxxx: the device and the connection to it.
inline constexpr uint32_t ErrorDevice = 0x80200000;
inline constexpr uint32_t ErrorNoConnection = 0x80200001;
inline constexpr uint32_t ErrorConnectionFailed = 0x80200002;
inline constexpr uint32_t ErrorUnknownKind = 0x80200004;
inline constexpr uint32_t ErrorDeviceBusy = 0x80200005;
inline constexpr uint32_t ErrorConnectionLost = 0x80200006;
inline constexpr uint32_t ErrorConnectionAborted = 0x80200007;
inline constexpr uint32_t ErrorDeviceNotReady = 0x80200008;
inline constexpr uint32_t ErrorTransferFailed = 0x80200009;
inline constexpr uint32_t ErrorItemExists = 0x8020000A;
inline constexpr uint32_t ErrorDeviceStatus803 = 0x8020000B;

// 0x8030xxxx: end of a listing, full device store.
inline constexpr uint32_t ErrorNoMoreItems = 0x80300000;
inline constexpr uint32_t ErrorDeviceFull = 0x80300001;

// 0x8040xxxx: files on the PC, the backup container and other files.
inline constexpr uint32_t ErrorBadFileName = 0x80400001;
inline constexpr uint32_t ErrorAlreadyExists = 0x80400003;
inline constexpr uint32_t ErrorFileNotFound = 0x80400004;
inline constexpr uint32_t ErrorAccessDenied = 0x80400005;
inline constexpr uint32_t ErrorFileSkipped = 0x80400006;
inline constexpr uint32_t ErrorFileBusy = 0x80400007;
inline constexpr uint32_t ErrorBadBackupFile = 0x80400009;
inline constexpr uint32_t ErrorFileAccess = 0x8040000A;
inline constexpr uint32_t ErrorBadSection = 0x8040000C;
inline constexpr uint32_t ErrorOldFormat = 0x8040000D;
inline constexpr uint32_t ErrorShortRead = 0x8040000E;

// 0x8050xxxx: folders, on the PC and on the device.
inline constexpr uint32_t ErrorDeviceStorage = 0x80500000;
inline constexpr uint32_t ErrorPathNotFound = 0x80500001;
inline constexpr uint32_t ErrorCreateFolder = 0x80500003;
inline constexpr uint32_t ErrorFolderExists = 0x80500004;
inline constexpr uint32_t ErrorFolderNotFound = 0x80500005;
inline constexpr uint32_t ErrorFolderNotWritable = 0x80500006;
inline constexpr uint32_t ErrorFolderNotEmpty = 0x80500007;
inline constexpr uint32_t ErrorFolderAccessDenied = 0x80500008;

// 0x8070xxxx: device status groups of the feature-phone backup protocol.
inline constexpr uint32_t ErrorDeviceStatusA = 0x80700002;
inline constexpr uint32_t ErrorDeviceStatusB = 0x80700003;
inline constexpr uint32_t ErrorServerContentUnsupported = 0x80700506;

// 0x8080xxxx: results of the vCard/vCalendar converter.
inline constexpr uint32_t ErrorConverterResult1 = 0x80800001;
inline constexpr uint32_t ErrorConverterResult2 = 0x80800002;
inline constexpr uint32_t ErrorConverterResultOther = 0x80800003;

// Codes of the folder-synchronisation notifications and pre-delete answers.
inline constexpr uint32_t SyncNotifyFileError = 0x80000001;
inline constexpr uint32_t PreDeleteCancel = 0x80000001;
inline constexpr uint32_t SyncNotifyFolderError = 0x80000002;
inline constexpr uint32_t PreDeleteSkipReport = 0x80000002;
inline constexpr uint32_t SyncNotifyPreDeleteCancel = 0x80000003;
inline constexpr uint32_t NotifyFileOperation = 0x81000001;
