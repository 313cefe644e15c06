// The exported callback classes. A caller derives from one, overrides its
// virtual operations and hands the object to the listening function of its
// family; the library keeps only the object's address and never copies, owns
// or deletes it. The classes hold nothing but their table of virtual
// operations and have no virtual destructor, so that the layout a caller
// derives from stays one pointer. Every default operation does nothing and
// answers 0.
//
// Export ordinals of the members lie in 13 to 70; the listening functions
// come with their families. CPIMNotify's: copy constructor 27, default
// constructor 28, assignment 36, table of virtual operations 44, PIMNotify 55,
// StartListeningPIM 64, StopListeningPIM 70. The file-finding family's
// listening functions: StartListeningIE 65, StopListeningIE 66,
// StartListeningIEFilter 67, StopListeningIEFilter 68. The backup family's:
// StartListeningDE 62, StopListeningDE 63. The folder-synchronisation
// family's: StartListeningFolderSync 13, StopListeningFolderSync 14,
// StartListeningFSyncConflicts 15, StopListeningFSyncConflicts 16,
// AddSyncItemFileFilter 17, RemoveSyncItemFileFilter 18, AddPreDeleteAction
// 19, RemovePreDeleteAction 20. Each answers 0x80100014 for a handle that is
// not open (an item that is not open, for the pre-delete object).
#pragma once

#include <cstdint>

#include "RuvExport.h"

struct OSTRUM_FILE_INFO;
struct IE_OPTIONS;
struct SYNC_FILE_INFO;
struct SYNC_FOLDER_INFO;

// PIM family: item events of a PIM handle. The item identifier is null for
// events that name no item.
class RUV_EXPORT_CLASS CPIMNotify {
 public:
  CPIMNotify();
  CPIMNotify(const CPIMNotify& other);
  CPIMNotify& operator=(const CPIMNotify& other);

  virtual void PIMNotify(uint32_t contentType, uint32_t event, uint8_t* const itemId);

  // The object joins or leaves the listener set of a PIM handle: 0x80100004
  // while the library is not initialised, 0 and nothing done for a handle
  // that is not an open PIM handle, 0x80100013 for a null object.
  uint32_t StartListeningPIM(void* handle);
  uint32_t StopListeningPIM(void* handle);
};

// Backup family: progress and state of a backup or restore.
class RUV_EXPORT_CLASS CDENotify {
 public:
  CDENotify();
  CDENotify(const CDENotify& other);
  CDENotify& operator=(const CDENotify& other);

  virtual uint32_t DENotify(uint32_t code, uint32_t value1, uint32_t value2, uint32_t value3, char16_t* text);

  // The object joins or leaves the first listener set of a backup handle:
  // 0 and nothing done for a handle that is not open.
  uint32_t StartListeningDE(void* handle);
  uint32_t StopListeningDE(void* handle);
};

// File-finding family: state and progress of a find or fetch.
class RUV_EXPORT_CLASS CIENotify {
 public:
  CIENotify();
  CIENotify(const CIENotify& other);
  CIENotify& operator=(const CIENotify& other);

  virtual uint32_t OperationState(uint32_t code, uint32_t percent, const char16_t* fileName);

  // The object joins or leaves the first listener set of a file-finding
  // handle: 0x80100014 for a handle that is not open; only a session's
  // listeners are told.
  uint32_t StartListeningIE(void* handle);
  uint32_t StopListeningIE(void* handle);
};

// File-finding family: 1 leaves a found entry out.
class RUV_EXPORT_CLASS CIEFilter {
 public:
  CIEFilter();
  CIEFilter(const CIEFilter& other);
  CIEFilter& operator=(const CIEFilter& other);

  virtual uint32_t Filter(void* findHandle, const char16_t* deviceFolderPath, const OSTRUM_FILE_INFO* file,
                          const IE_OPTIONS* options);

  // The object joins or leaves the filters of a file-finding handle: a find
  // asks it at each IEFindFileNext, a session gives it to every find begun
  // later. Never called as a notification listener.
  uint32_t StartListeningIEFilter(void* handle);
  uint32_t StopListeningIEFilter(void* handle);
};

// Folder synchronisation: progress and events; 0x80100020 cancels.
class RUV_EXPORT_CLASS CFolderSyncNotify {
 public:
  CFolderSyncNotify();
  CFolderSyncNotify(const CFolderSyncNotify& other);
  CFolderSyncNotify& operator=(const CFolderSyncNotify& other);

  virtual uint32_t OperationState(uint32_t code, uint32_t percent, void* text);

  // The object joins or leaves the handle's listeners.
  uint32_t StartListeningFolderSync(void* handle);
  uint32_t StopListeningFolderSync(void* handle);
};

// Folder synchronisation: 1 leaves a file or folder out of the scanned tree.
class RUV_EXPORT_CLASS CFolderSyncFileFilter {
 public:
  CFolderSyncFileFilter();
  CFolderSyncFileFilter(const CFolderSyncFileFilter& other);
  CFolderSyncFileFilter& operator=(const CFolderSyncFileFilter& other);

  virtual uint32_t FilterFile(const SYNC_FILE_INFO* file);
  virtual uint32_t FilterFolder(const SYNC_FOLDER_INFO* folder);

  // The object joins or leaves the handle's filters, asked for files and folders.
  uint32_t AddSyncItemFileFilter(void* handle);
  uint32_t RemoveSyncItemFileFilter(void* handle);
};

// Folder synchronisation: 1 lets the first file win a conflict, 2 the second,
// 0 passes the question on.
class RUV_EXPORT_CLASS CFolderSyncConflictResolver {
 public:
  CFolderSyncConflictResolver();
  CFolderSyncConflictResolver(const CFolderSyncConflictResolver& other);
  CFolderSyncConflictResolver& operator=(const CFolderSyncConflictResolver& other);

  virtual uint32_t ResolveConflict(const SYNC_FILE_INFO* first, const SYNC_FILE_INFO* second);

  // The object joins or leaves the handle's conflict resolvers.
  uint32_t StartListeningFSyncConflicts(void* handle);
  uint32_t StopListeningFSyncConflicts(void* handle);
};

// Folder synchronisation: asked before an entry is deleted; 0 lets the delete go ahead.
class RUV_EXPORT_CLASS CFolderSyncPreDeleteAction {
 public:
  CFolderSyncPreDeleteAction();
  CFolderSyncPreDeleteAction(const CFolderSyncPreDeleteAction& other);
  CFolderSyncPreDeleteAction& operator=(const CFolderSyncPreDeleteAction& other);

  virtual uint32_t OnFilePreDelete(const SYNC_FILE_INFO* file);
  virtual uint32_t OnFolderPreDelete(const SYNC_FOLDER_INFO* folder);

  // The object becomes the item's one pre-delete object, or the item's is
  // cleared whichever it is; phone items answer 0x80100023.
  uint32_t AddPreDeleteAction(void* item);
  uint32_t RemovePreDeleteAction(void* item);
};
