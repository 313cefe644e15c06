/*
 * Serves a phone's bookmarks by turning folder ids and item identifiers into the folder paths and
 * 64-bit ids the server works with. The folder listing fills the folder table and the item listing
 * the item table; the other calls look things up there, so folders have to be listed before items,
 * and items before they are read or deleted. Writes, deletes and folder changes only add prepared
 * objects to the pending list, which reaches the server when the commit is flushed. Failed checks
 * are thrown as result codes inside the guarded bodies.
 */
#include "content/vor/VorBookmarkContent.h"

#include <string_view>

#include "RuvResultCodes.h"
#include "content/BookmarkRecord.h"
#include "content/RecordHelpers.h"
#include "core/Guarded.h"
#include "platform/CodePages.h"

namespace {

constexpr const WCHAR* kRootPath = u"\\";
constexpr uint32_t kServerKeyLength = 8;

bool IsRootPath(const WCHAR* path) { return _wcsicmp(path, kRootPath) == 0; }

// Enters both the id and the path, because later calls come from either side: RequireFolder knows
// only the id, while CreateFolder searches by path. A failure is thrown and ends the listing.
void RegisterListedFolder(CItemIdMap& folders, const CA_FOLDER_INFO& folder) {
  core::ThrowIfFailed(folders.AddFolder(folder.folderId, CItemIdMap::FolderIdIsDeviceFolder));
  core::ThrowIfFailed(folders.SetPath(folder.folderId, folder.path));
}

}  // namespace

// Closing here, and not only in a base destructor, means that virtual calls made on the way still
// reach this class's overrides.
CVorBookmarkContent::~CVorBookmarkContent() { Close(); }

platform::BstrOwner CVorBookmarkContent::ServerFolderPath(uint32_t folderId) {
  BSTR path = nullptr;
  core::ThrowIfFailed(folders_.GetPath(folderId, &path));
  platform::BstrOwner owned(path);
  // The table keeps the root as a single backslash, but the server names it by the empty text, so
  // only that path is swapped; a path such as "News" goes out unchanged.
  if (owned && IsRootPath(owned.get())) {
    owned.reset(SysAllocString(u""));
    // SysAllocString gives a non-null BSTR even for empty text, so null here means that memory ran
    // out.
    if (!owned) throw uint32_t{ErrorOutOfMemory};
  }
  return owned;
}

uint32_t CVorBookmarkContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    // Cleared before the server is asked, so that a failed listing leaves an empty table and not
    // the ids of an earlier one.
    folders_.Clear();
    const uint32_t made = GetFolderTree(root);
    if (made != ResultOk) return made;
    // The root is entered as well as its sub-folders, since bookmarks can lie directly in it. One
    // pass over the sub-folders is enough for a tree of one level.
    RegisterListedFolder(folders_, *root);
    for (uint32_t i = 0; i < root->subFolderCount; ++i) RegisterListedFolder(folders_, root->subFolders[i]);
    return ResultOk;
  });
}

uint32_t CVorBookmarkContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    // GetIDListByFolder clears the table too, but ServerFolderPath can throw before it is reached.
    // Clearing here makes old indexes invalid in that case as well.
    items_.Clear();
    const platform::BstrOwner path = ServerFolderPath(folderId);
    return GetIDListByFolder(folderId, path.get(), list);
  });
}

uint32_t CVorBookmarkContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    const uint32_t empty = ValidateItemBuffer(format, item);
    if (empty != ResultOk) return empty;
    RequireFolder(id->folderId);
    uint32_t keyLength = 0;
    uint8_t* key = nullptr;
    // The index alone picks the item; the key in the caller's identifier is not used for a read.
    core::ThrowIfFailed(items_.GetKey(id->index, &keyLength, &key));
    const content::KeyBlock owned(key);
    if (keyLength != kServerKeyLength) return ErrorBadPointer;
    uint64_t serverId = 0;
    KeyToU64(keyLength, key, &serverId);
    return ReadBookmark(serverId, format, item);
  });
}

uint32_t CVorBookmarkContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  // The place is kept even when a check throws: if the second of three records fails, the pending
  // list holds first, null, third, and each result still finds its own record.
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    const uint64_t serverId = ServerIdOfWrite(*id);
    const platform::BstrOwner path = ServerFolderPath(id->folderId);
    return WriteBookmark(serverId, path.get(), format, item);
  });
}

uint32_t CVorBookmarkContent::DeleteItem(CA_ITEM_ID* id) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    // The folder id is not checked here, because the server id found through the index is all the
    // delete needs.
    return DeleteListedItem(*id);
  });
}

uint32_t CVorBookmarkContent::PrepareIDList(void*) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    return ResultOk;
  });
}

uint32_t CVorBookmarkContent::PrepareFolderInfo() {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    // The qualified call is needed: a plain one would land in this class's own PrepareIDList,
    // which checks the connection but refreshes nothing.
    CPIMSyncConnBase::PrepareIDList(nullptr);
    return ResultOk;
  });
}

uint32_t CVorBookmarkContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    if (format == ItemDataNative) return CheckBookmarkRecord(static_cast<const CA_BOOKMARK_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ErrorBadArgument;
  });
}

uint32_t CVorBookmarkContent::GetFolderPath(uint32_t folderId, BSTR* path) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(path);
    // The caller gets the path as listed, so the root comes back as the backslash and not as the
    // server's empty text. Any failed lookup is answered as ErrorNotFound.
    return folders_.GetPath(folderId, path) == ResultOk ? ResultOk : ErrorNotFound;
  });
}

uint32_t CVorBookmarkContent::CreateFolder(const WCHAR* name, CA_ITEM_ID* id) {
  return KeepPendingPlace([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(name);
    core::CheckPointer(id);
    if (name[0] == 0) return ErrorBadArgument;
    // The root already exists, so its listed id is handed back and no server object is made; the
    // commit slot gets a null entry. This test must precede the backslash check below, which would
    // refuse the root's name.
    if (IsRootPath(name)) {
      id->index = 0;
      return folders_.FindByPath(kRootPath, &id->folderId);
    }
    if (std::u16string_view(name).find(u'\\') != std::u16string_view::npos) return ErrorBadArgument;
    id->folderId = 0;
    uint32_t found = 0;
    if (folders_.FindByPath(name, &found) == ResultOk) {
      id->folderId = found;
      // An id with an empty high half is a folder the device already has, so nothing is created: 3
      // & 0xFFFF0000 is 0. An id such as 0x00010003 leaves 0x00010000; it is a temporary one, and
      // the folder still has to be created.
      if ((found & TemporaryIndexMask) == 0) return ResultOk;
    }
    platform::BstrOwner folderName(SysAllocString(name));
    if (!folderName) return ErrorOutOfMemory;
    platform::VariantOwner noData;
    return PrepareServerObject(PimOpenNewFolder, nullptr, PimItemCreateFolder, folderName.get(), PimDataNone,
                               noData.Get(), nullptr);
  });
}

uint32_t CVorBookmarkContent::DeleteFolder(uint32_t folderId) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    BSTR listed = nullptr;
    if (folders_.GetPath(folderId, &listed) != ResultOk) return ErrorBadArgument;
    const platform::BstrOwner path(listed);
    platform::VariantOwner noData;
    return PrepareServerObject(PimOpenExistingFolder, path.get(), PimItemDeleteFolder, path.get(), PimDataNone,
                               noData.Get(), nullptr);
  });
}

// Makes a folder known under its temporary id, so that bookmarks written to that id pass the
// folder check and find their path.
uint32_t CVorBookmarkContent::RegisterFolder(uint32_t temporaryFolderId, const WCHAR* path) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(path);
    core::ThrowIfFailed(folders_.AddFolder(temporaryFolderId, CItemIdMap::FolderIdIsDeviceFolder));
    return folders_.SetPath(temporaryFolderId, path);
  });
}
