/*
 * Serves a phone's bookmarks as content items, where each bookmark is a file in a folder below one
 * fixed device root. Two tables tie the caller's ids to the phone: folder ids lead to paths
 * relative to that root, and item indexes lead to file names. Open comes first; the folder tree,
 * CreateFolder or RegisterFolder fills the folder table, and GetIDList clears and refills the item
 * table, so an index belongs to the latest listing. Reads, overwrites and deletes look up both
 * tables and then call the device file API. Helpers leave by throwing a result code inside the
 * core::Guarded call that wraps the public operations.
 */
#include "content/qel/QelBookmarkContent.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "RuvContentAccessExports.h"
#include "RuvResultCodes.h"
#include "content/BookmarkRecord.h"
#include "content/ItemForms.h"
#include "content/RecordHelpers.h"
#include "content/qel/BookmarkFile.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "core/device/DeviceAccessInfo.h"
#include "outside/Crandel.h"
#include "platform/CodePages.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace {

// Ends in a separator, so a relative path is appended as it is.
constexpr std::u16string_view BookmarksRootFolder = u"\\\\C:\\predefbookmarks\\bookmarks\\";
constexpr std::u16string_view kRootPath = u"\\";
// Device paths are built in buffers of this many characters, terminator included.
constexpr size_t kPathBufferLength = 260;
// Slept after each progress event of a listing: 50 files with a listener attached take at least
// one second.
constexpr uint32_t kListingPauseMs = 20;
constexpr uint32_t kFileAttributes = 0x700;
// "bm.bmk", then "bm000.bmk" to "bm254.bmk".
constexpr uint32_t kNumberedNames = 255;

// The view does not own the text, so callers copy it before they free the source. Null reads as
// empty.
std::u16string_view ViewOf(const WCHAR* text) {
  return text == nullptr ? std::u16string_view{} : std::u16string_view(text, platform::WideLength(text));
}

// The device folder of a relative path; too long a path is refused.
std::u16string DeviceFolderOf(std::u16string_view relativePath) {
  std::u16string folder(BookmarksRootFolder);
  folder += relativePath;
  // The size leaves out the terminator, so 259 characters is the longest folder. The root takes 31
  // of them, which leaves 228 for the relative path.
  if (folder.size() >= kPathBufferLength) throw uint32_t{ErrorBadArgument};
  return folder;
}

// A single name below a folder of the root: nothing that the phone could take
// for a step up, a drive or another separator.
bool IsPlainFolderName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  return name.find_first_of(u"\\/:") == std::u16string_view::npos;
}

// A relative path of the folder table: "\" for the root, else names joined by
// "\" (empty parts, as a trailing "\" makes, are passed over).
bool IsSafeRelativePath(std::u16string_view path) {
  if (path == kRootPath) return true;
  // Needed because the loop passes over empty parts: without this test a path with two leading
  // separators would be accepted as if it had none.
  if (path.starts_with(u"\\\\")) return false;
  size_t start = 0;
  // With "a\..\b" the parts are "a", ".." and "b", and the second one refuses the path. A trailing
  // separator gives one last empty part at start == size, and an empty path is accepted the same
  // way.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    const std::u16string_view part = path.substr(start, end - start);
    if (!part.empty() && !IsPlainFolderName(part)) return false;
    start = end + 1;
  }
  return true;
}

void CheckCallerPath(const WCHAR* path) {
  if (!IsSafeRelativePath(ViewOf(path))) throw uint32_t{ErrorBadArgument};
}

// Empty parts are dropped, so "\a\\b\" gives "a" and "b".
std::vector<std::u16string> SplitComponents(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::u16string NumberedName(uint32_t number) {
  char name[16];
  // The number is padded to three digits: 7 gives "bm007.bmk".
  std::snprintf(name, sizeof name, "bm%03u.bmk", number);
  return platform::Utf8ToUtf16(name);
}

// Throws instead of answering null, so callers can release the result straight into a record.
platform::BstrOwner NewBstr(std::u16string_view text) {
  platform::BstrOwner copy(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!copy) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

// The enumeration of a folder, ended on every way out.
class FindHandle {
 public:
  FindHandle() = default;
  // A copy would end the same enumeration twice.
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    // The handle stays null until OstrumFindBegin fills it through Put, and then there is nothing
    // to end.
    if (find_ != nullptr) OstrumFindEnd(find_);
  }
  HANDLE* Put() { return &find_; }
  HANDLE Get() const { return find_; }

 private:
  HANDLE find_ = nullptr;
};

// A file record whose strings are the API's, freed on every way out.
class FileRecord {
 public:
  explicit FileRecord(std::u16string_view name) {
    // A view need not end in a terminator, which the allocation call expects, so the name goes
    // through a string first.
    const std::u16string text(name);
    record_.name = OstrumAllocString(text.c_str());
    if (record_.name == nullptr) throw uint32_t{ErrorOutOfMemory};
  }
  FileRecord(const FileRecord&) = delete;
  FileRecord& operator=(const FileRecord&) = delete;
  ~FileRecord() { OstrumFreeFileInfo(&record_); }
  OSTRUM_FILE_INFO& Get() { return record_; }

 private:
  OSTRUM_FILE_INFO record_{};
};

// Holds either the block OstrumReadFile hands out or one from OstrumAllocBuffer; both go back
// through OstrumFreeBuffer, so memory from another allocator must not be put here.
struct TransferBuffer {
  uint8_t* bytes = nullptr;
  ~TransferBuffer() { OstrumFreeBuffer(bytes); }
};

// A bookmark record the class fills for the converter, or one the converter
// filled from a text.
using WorkingBookmark = content::WorkingRecord<CA_BOOKMARK_DATA, CrandelKindBookmark, FreeBookmarkStrings>;

constexpr CA_BOOKMARK_DATA kEmptyBookmark{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};

}  // namespace

// Without a session Close ends in ErrorNoConnection, a result that is dropped here.
CQelBookmarkContent::~CQelBookmarkContent() { Close(); }

uint32_t CQelBookmarkContent::GetPlatformId() { return DeviceTypeQel; }

HANDLE CQelBookmarkContent::RequireSession() const {
  if (session_ == nullptr) throw uint32_t{ErrorNoConnection};
  return session_;
}

uint32_t CQelBookmarkContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&] {
    // An object holds one session at a time; opening over an old one would lose its handle and
    // leave its notification registered.
    if (session_ != nullptr) Close();
    HANDLE opened = nullptr;
    uint32_t deviceId = 0;
    const uint32_t result = OstrumOpenFS(serial, media, &opened, &deviceId);
    if (result != ResultOk) return result;
    // Set only after a successful open, so a failed one leaves the object without a session.
    session_ = opened;
    OstrumRegisterFSNotifyIF(session_, OstrumNotifyOn, this);
    SetDeviceSerial(serial);
    SetMedia(*media);
    return ResultOk;
  });
}

uint32_t CQelBookmarkContent::Close() {
  return core::Guarded([&] {
    const HANDLE session = RequireSession();
    // Unregistered while the session is still open, as the call needs its handle and the
    // registration points at this object.
    OstrumRegisterFSNotifyIF(session, OstrumNotifyOff, this);
    const uint32_t result = OstrumCloseFS(session);
    // Cleared even when the close fails, so the handle is not used or closed again.
    session_ = nullptr;
    return result;
  });
}

// Passes the loss on and does not itself close the session; that is left to Close or the
// destructor.
uint32_t CQelBookmarkContent::OnDeviceRemoved(const WCHAR*) {
  ReportConnectionLost();
  return 0;
}

std::u16string CQelBookmarkContent::RelativePathOf(uint32_t folderId) {
  BSTR path = nullptr;
  core::ThrowIfFailed(folders_.GetPath(folderId, &path));
  // Takes over the BSTR from the folder table, so the text is copied out before it is freed on
  // return.
  const platform::BstrOwner owned(path);
  return std::u16string(ViewOf(path));
}

std::u16string CQelBookmarkContent::FileNameOf(uint32_t index) {
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  core::ThrowIfFailed(items_.GetKey(index, &keyLength, &key));
  const content::KeyBlock owned(key);
  // The key is the file name as UTF-16 bytes without a terminator, as GetIDList stored it:
  // "bm.bmk" has 6 characters and a length of 12. An odd length cannot be a name.
  if (key == nullptr || keyLength == 0 || keyLength % sizeof(char16_t) != 0) throw uint32_t{ErrorBadArgument};
  std::u16string name(keyLength / sizeof(char16_t), u'\0');
  std::memcpy(name.data(), key, keyLength);
  return name;
}

// Finds out by visiting: both kinds of receiver set the same flag.
bool CQelBookmarkContent::HasListeners() {
  bool any = false;
  ForEachCallbackThenListener([&](void*) { any = true; }, [&](void*) { any = true; });
  return any;
}

uint32_t CQelBookmarkContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(root);
    // Cleared before the phone is asked, so folder ids from an earlier tree are dropped even when
    // this listing fails.
    folders_.Clear();
    root->parent = nullptr;
    root->subFolderCount = 0;
    root->subFolders = nullptr;
    root->options = CaFolderOrdinary;
    root->name = AllocBstrFromAnsi("\\");
    root->path = AllocBstrFromAnsi("\\");
    const uint32_t listed = ListFolders(u"", *root);
    if (listed != ResultOk) {
      // Nothing of a tree that could not be listed whole is handed out.
      CAFreeFolderInfoStructure(root);
      root->subFolderCount = 0;
      return listed;
    }
    // The root takes id 0. The table is filled only now, after the whole tree was listed, so a
    // failed listing leaves no folders of a partial tree in it.
    root->folderId = 0;
    folders_.AddFolder(0, CItemIdMap::FolderIdIsDeviceFolder);
    folders_.SetPath(0, kRootPath.data());
    RegisterFolderTree(*root);
    return listed;
  });
}

// `relativePath` is empty or ends in a separator, as names are appended directly. For a folder
// "News" below the root the stored path is "News", and the nested call gets "News\".
uint32_t CQelBookmarkContent::ListFolders(const std::u16string& relativePath, CA_FOLDER_INFO& record) {
  const HANDLE session = RequireSession();
  const std::u16string folder = DeviceFolderOf(relativePath);
  OstrumRefreshMemoryInfo(session);
  std::vector<std::u16string> names;
  uint32_t result = ResultOk;
  {
    FindHandle find;
    result = OstrumFindBegin(session, OstrumFindOptionsCurrent, find.Put(), folder.c_str());
    if (result != ResultOk) return result;
    for (;;) {
      OSTRUM_FOLDER_INFO found{};
      result = OstrumFindNextFolder(find.Get(), &found);
      if (result != ResultOk) break;
      const std::u16string name(ViewOf(found.name));
      OstrumFreeFolderInfo(&found);
      // A folder whose own listing would need too long a path is left out,
      // which also bounds the depth of the tree.
      if (IsPlainFolderName(name) && folder.size() + name.size() + 1 < kPathBufferLength) names.push_back(name);
    }
  }
  // The loop ends on a result other than ResultOk, and ErrorNoMoreItems is the normal end.
  if (result != ErrorNoMoreItems) return result;
  if (names.empty()) return ResultOk;

  auto* subFolders = static_cast<CA_FOLDER_INFO*>(HeapAllocCopy(BlockSize(names.size(), sizeof(CA_FOLDER_INFO)), nullptr));
  if (subFolders == nullptr) throw uint32_t{ErrorOutOfMemory};
  // Attached before the sub-folders are listed, so that when one fails GetFolderInfo can release
  // what was built from the root down.
  record.subFolders = subFolders;
  record.subFolderCount = static_cast<uint32_t>(names.size());
  for (size_t at = 0; at < names.size(); ++at) {
    CA_FOLDER_INFO& sub = subFolders[at];
    sub.size = sizeof(CA_FOLDER_INFO);
    sub.parent = &record;
    sub.options = CaFolderOrdinary;
    sub.name = NewBstr(names[at]).release();
    sub.path = NewBstr(relativePath + names[at]).release();
    // A sub-folder that cannot be listed ends the listing: a tree with a
    // folder missing is not reported as the phone's.
    const uint32_t nested = ListFolders(relativePath + names[at] + u"\\", sub);
    if (nested != ResultOk) return nested;
  }
  return ResultOk;
}

// Gives each listed folder its id and writes it into the caller's tree, a parent before its
// children. The table keeps the path beside the id, which later calls use to find the folder on
// the phone.
void CQelBookmarkContent::RegisterFolderTree(const CA_FOLDER_INFO& record) {
  for (uint32_t at = 0; at < record.subFolderCount; ++at) {
    CA_FOLDER_INFO& sub = record.subFolders[at];
    folders_.AddItem(0, 0, nullptr, &sub.folderId);
    folders_.SetPath(sub.folderId, sub.path);
    RegisterFolderTree(sub);
  }
}

uint32_t CQelBookmarkContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    const HANDLE session = RequireSession();
    core::CheckPointer(list);
    ClearCancel();
    // Indexes from the previous listing end here, even if the folder turns out to be unknown.
    items_.Clear();
    BSTR path = nullptr;
    const uint32_t known = folders_.GetPath(folderId, &path);
    // Owned before the status is looked at, so the text is freed on both ways out.
    const platform::BstrOwner relativePath(path);
    if (known != ResultOk) return known;
    // From here on a failure leaves the caller an empty list.
    list->count = 0;
    list->items = nullptr;

    const std::u16string folder = DeviceFolderOf(ViewOf(path));
    OstrumRefreshMemoryInfo(session);
    // The enumeration lists the current folder: a folder that cannot be made
    // current must not list another one.
    const uint32_t entered = OstrumSetCurrentFolder(session, folder.c_str());
    if (entered != ResultOk) return entered;
    std::vector<std::u16string> names;
    uint32_t result = ResultOk;
    {
      FindHandle find;
      result = OstrumFindBegin(session, OstrumFindOptionsCurrent, find.Put(), nullptr);
      if (result != ResultOk) return result;
      // Asked once, before the loop: a listener that joins during the listing does not bring in
      // events or pauses.
      const bool paced = HasListeners();
      while (!IsCancelled()) {
        OSTRUM_FILE_INFO found{};
        result = OstrumFindNextFile(find.Get(), &found);
        if (result != ResultOk) break;
        // The name is copied out before its record is freed.
        names.emplace_back(ViewOf(found.name));
        OstrumFreeFileInfo(&found);
        if (paced) {
          PostEvent(CaEventListProgress);
          Sleep(kListingPauseMs);
        }
      }
    }
    // Read once, so the test below and the final result agree. A cancelled listing still hands out
    // the names found so far, together with ErrorCancelled.
    const bool cancelled = IsCancelled() != 0;
    if (!cancelled && result != ErrorNoMoreItems) return result;
    if (names.size() > CItemIdMap::HighestListedIndex) return ErrorNotSupported;
    if (!names.empty()) {
      // The owner frees the block if adding an item throws; the caller gets it only once it is
      // filled.
      platform::HeapBlockOwner<CA_ITEM_ID> items(
          static_cast<CA_ITEM_ID*>(HeapAllocCopy(BlockSize(names.size(), sizeof(CA_ITEM_ID)), nullptr)));
      if (items == nullptr) throw uint32_t{ErrorOutOfMemory};
      for (size_t at = 0; at < names.size(); ++at) {
        CA_ITEM_ID& id = items.get()[at];
        id.size = sizeof(CA_ITEM_ID);
        id.folderId = folderId;
        // The length is in bytes, and FileNameOf turns it back into characters.
        items_.AddItem(0, static_cast<uint32_t>(names[at].size() * sizeof(char16_t)),
                       reinterpret_cast<const uint8_t*>(names[at].data()), &id.index);
      }
      list->count = static_cast<uint32_t>(names.size());
      list->items = items.release();
    }
    return cancelled ? ErrorCancelled : ResultOk;
  });
}

uint32_t CQelBookmarkContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(id);
    core::CheckPointer(item);
    const std::u16string relativePath = RelativePathOf(id->folderId);
    return ReadBookmarkFile(relativePath, FileNameOf(id->index), format, item);
  });
}

uint32_t CQelBookmarkContent::ReadBookmarkFile(const std::u16string& relativePath, const std::u16string& fileName,
                                               uint32_t format, void* item) {
  // The format and the record size are checked before the phone is asked for the file.
  if (format == ItemDataNative && static_cast<CA_BOOKMARK_DATA*>(item)->size != sizeof(CA_BOOKMARK_DATA)) {
    return ErrorBadArgument;
  }
  if (format != ItemDataNative && format != ItemDataVersit) return ErrorBadArgument;
  const std::u16string folder = DeviceFolderOf(relativePath);
  FileRecord file(fileName);
  TransferBuffer buffer;
  const uint32_t read = OstrumReadFile(RequireSession(), &file.Get(), &buffer.bytes, 0, folder.c_str());
  if (read != ResultOk) return read;

  BookmarkFile bookmark;
  // The length comes from the file record, which went into the read with only its name set.
  const uint32_t decoded = bookmark.Decode(buffer.bytes, file.Get().size);
  // A file that decodes without holding a bookmark gives ResultOk and leaves the caller's item
  // untouched.
  if (decoded != ResultOk || !bookmark.HasBookmark()) return decoded;
  if (format == ItemDataNative) {
    auto& caller = *static_cast<CA_BOOKMARK_DATA*>(item);
    // The strings pass to the caller, who gives them back through FreeItemData.
    caller.title = bookmark.ReleaseTitle();
    caller.url = bookmark.ReleaseUrl();
    // Set to null because the file yields no third string and FreeItemData goes through the whole
    // record.
    caller.third = nullptr;
    return ResultOk;
  }
  // The class fills this record itself, so it is the owner that frees the strings after the
  // conversion.
  WorkingBookmark local(WorkingBookmark::Owner::Class, kEmptyBookmark);
  local.Get().title = bookmark.ReleaseTitle();
  local.Get().url = bookmark.ReleaseUrl();
  return MapConverterResultCA(ConvertToVersit(CrandelKindBookmark, &local.Get(), static_cast<VERSIT_DATA*>(item)));
}

uint32_t CQelBookmarkContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(id);
    core::CheckPointer(item);
    const std::u16string relativePath = RelativePathOf(id->folderId);
    const std::u16string folder = DeviceFolderOf(relativePath);
    // An index with a bit set in its upper half asks for a new file: 0x10000 gets a free name,
    // while 5 overwrites the file listed under 5. The chosen name is not put into the item table
    // or the id, so the new bookmark gets an index at the next listing.
    if ((id->index >> 16) != 0) return WriteBookmarkFile(folder, nullptr, format, item);
    const std::u16string name = FileNameOf(id->index);
    return WriteBookmarkFile(folder, &name, format, item);
  });
}

uint32_t CQelBookmarkContent::WriteBookmarkFile(const std::u16string& deviceFolder, const std::u16string* fileName,
                                                uint32_t format, void* item) {
  // Declared at function level because `record` may point into it until the bytes are encoded.
  std::optional<WorkingBookmark> converted;
  const CA_BOOKMARK_DATA* record = nullptr;
  if (format == ItemDataNative) {
    record = static_cast<const CA_BOOKMARK_DATA*>(item);
    if (record->size != sizeof(CA_BOOKMARK_DATA)) return ErrorBadArgument;
  } else if (format == ItemDataVersit) {
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    converted.emplace(WorkingBookmark::Owner::Converter, kEmptyBookmark);
    const uint32_t status = MapConverterResultCA(ConvertFromVersit(CrandelKindBookmark, versit, &converted->Get()));
    if (status != ResultOk) return status;
    // Converted data is checked like a caller's record before it is written.
    const uint32_t valid = CheckBookmarkRecord(&converted->Get());
    if (valid != ResultOk) return valid;
    record = &converted->Get();
  } else {
    return ErrorBadArgument;
  }

  std::vector<uint8_t> bytes;
  // Encoded before a name is sought, so a record that cannot be encoded costs no probes on the
  // phone.
  const uint32_t encoded = BookmarkFile::Encode(record->title, record->url, bytes);
  if (encoded != ResultOk) return encoded;
  std::u16string name;
  if (fileName != nullptr) {
    name = *fileName;
  } else {
    const uint32_t found = FindFreeBookmarkName(deviceFolder, name);
    if (found != ResultOk) return found;
  }

  FileRecord file(name);
  file.Get().attributes = kFileAttributes;
  file.Get().size = static_cast<uint32_t>(bytes.size());
  TransferBuffer buffer;
  // The bytes are copied into a block of the API because TransferBuffer frees it with the API's
  // call.
  buffer.bytes = OstrumAllocBuffer(file.Get().size);
  if (buffer.bytes == nullptr) throw uint32_t{ErrorOutOfMemory};
  std::memcpy(buffer.bytes, bytes.data(), bytes.size());
  return OstrumWriteFile(RequireSession(), &file.Get(), buffer.bytes, deviceFolder.c_str());
}

// Probes by reading the file. Only ErrorFileNotFound means the name is free; another failure is
// thrown, so that a lost connection is not taken for a free name.
bool CQelBookmarkContent::FileExists(const std::u16string& deviceFolder, const std::u16string& name) {
  FileRecord file(name);
  TransferBuffer buffer;
  const uint32_t probe = OstrumReadFile(RequireSession(), &file.Get(), &buffer.bytes, 0, deviceFolder.c_str());
  if (probe == ErrorFileNotFound) return false;
  core::ThrowIfFailed(probe);
  return true;
}

// Tries up to 256 names, each with a file read, and takes the first free one: in a folder with
// "bm.bmk" and "bm000.bmk" it is "bm001.bmk". Gaps left by deleted bookmarks are filled again.
uint32_t CQelBookmarkContent::FindFreeBookmarkName(const std::u16string& deviceFolder, std::u16string& name) {
  name = u"bm.bmk";
  if (!FileExists(deviceFolder, name)) return ResultOk;
  for (uint32_t number = 0; number < kNumberedNames; ++number) {
    name = NumberedName(number);
    if (!FileExists(deviceFolder, name)) return ResultOk;
  }
  // Every name is taken: the folder holds as many bookmarks as it can name.
  name.clear();
  return ErrorDeviceFull;
}

uint32_t CQelBookmarkContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    const HANDLE session = RequireSession();
    core::CheckPointer(id);
    const std::u16string folder = DeviceFolderOf(RelativePathOf(id->folderId));
    const std::u16string name = FileNameOf(id->index);
    // The item table is left as it is, so the index still leads to the deleted name until the next
    // listing.
    return OstrumDeleteFile(session, name.c_str(), folder.c_str());
  });
}

uint32_t CQelBookmarkContent::FreeItemData(uint32_t format, void* item) {
  // Needs no session, so items can be freed after Close. Other formats are passed over without an
  // error.
  return core::Guarded([&] {
    core::CheckPointer(item);
    if (format == ItemDataNative) {
      auto* record = static_cast<CA_BOOKMARK_DATA*>(item);
      if (record->size != sizeof(CA_BOOKMARK_DATA)) throw uint32_t{ErrorBadArgument};
      FreeBookmarkStrings(*record);
    } else if (format == ItemDataVersit) {
      content::FreeVersitItem(item);
    }
  });
}

uint32_t CQelBookmarkContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    core::CheckPointer(item);
    if (format == ItemDataNative) return CheckBookmarkRecord(static_cast<const CA_BOOKMARK_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    // Formats other than these two pass here, although reading and writing refuse them.
    return ResultOk;
  });
}

uint32_t CQelBookmarkContent::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(id);
    uint32_t keyLength = 0;
    uint8_t* key = nullptr;
    // Only the index is looked up; the folder id and the phone are not consulted.
    const uint32_t known = items_.GetKey(id->index, &keyLength, &key);
    SafeHeapFree(key, false);
    return known;
  });
}

uint32_t CQelBookmarkContent::GetFolderPath(uint32_t folderId, BSTR* path) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(path);
    *path = nullptr;
    // Whatever the reason a lookup fails, the caller sees ErrorNotFound.
    return folders_.GetPath(folderId, path) == ResultOk ? ResultOk : ErrorNotFound;
  });
}

uint32_t CQelBookmarkContent::CreateFolder(const WCHAR* path, CA_ITEM_ID* id) {
  return core::Guarded([&] {
    const HANDLE session = RequireSession();
    core::CheckPointer(path);
    if (path[0] == 0) return ErrorBadArgument;
    core::CheckPointer(id);
    // The root is not created; its id comes from the table, which must already hold it.
    if (ViewOf(path) == kRootPath) {
      id->index = 0;
      return folders_.FindByPath(path, &id->folderId);
    }
    CheckCallerPath(path);
    const std::u16string folder = DeviceFolderOf(ViewOf(path));
    // Entering the folder serves as the test for its existence, and only ErrorFolderNotFound leads
    // on to creating it.
    const uint32_t entered = OstrumSetCurrentFolder(session, folder.c_str());
    if (entered == ResultOk) {
      // A folder that exists on the phone gives ErrorFolderExists with its id filled in when the
      // table knows it, otherwise the failure of the lookup.
      const uint32_t registered = folders_.FindByPath(path, &id->folderId);
      return registered == ResultOk ? ErrorFolderExists : registered;
    }
    if (entered != ErrorFolderNotFound) return entered;
    const uint32_t created = CreateFolderPath(std::u16string(ViewOf(path)));
    if (created != ResultOk) return created;
    // Registered only after the phone has created it, so the table gets no id for a folder that
    // failed.
    folders_.AddItem(0, 0, nullptr, &id->folderId);
    folders_.SetPath(id->folderId, path);
    return created;
  });
}

uint32_t CQelBookmarkContent::CreateFolderPath(const std::u16string& path) {
  const HANDLE session = RequireSession();
  const std::u16string root(BookmarksRootFolder);
  // Folder names below are relative to the current folder, so the walk has to start at the root.
  const uint32_t atRoot = OstrumSetCurrentFolder(session, root.c_str());
  if (atRoot != ResultOk) return atRoot;
  if (path.find(u'\\') == std::u16string::npos) return OstrumCreateFolder(session, path.c_str(), nullptr);
  uint32_t created = ResultOk;
  // For "a\b\c" with "a" present, creating "a" answers ErrorFolderExists, which is accepted; "a"
  // is entered, then "b" and "c" are created inside it in turn.
  for (const std::u16string& part : SplitComponents(path)) {
    created = OstrumCreateFolder(session, part.c_str(), nullptr);
    if (created != ResultOk && created != ErrorFolderExists) return created;
    // A folder that cannot be entered leaves the rest of the path uncreated.
    const uint32_t moved = OstrumSetCurrentFolder(session, part.c_str());
    if (moved != ResultOk) return moved;
  }
  // The result of the last part, so a path that was there in full ends as ErrorFolderExists.
  return created;
}

uint32_t CQelBookmarkContent::DeleteFolder(uint32_t folderId) {
  return core::Guarded([&] {
    const HANDLE session = RequireSession();
    const std::u16string relativePath = RelativePathOf(folderId);
    // The root is the phone's own folder, not a bookmark folder.
    if (relativePath == kRootPath) return ErrorBadArgument;
    // The path is relative to the root: a root that cannot be entered would
    // have it name a folder elsewhere.
    const std::u16string root(BookmarksRootFolder);
    const uint32_t atRoot = OstrumSetCurrentFolder(session, root.c_str());
    if (atRoot != ResultOk) return atRoot;
    const uint32_t deleted = OstrumDeleteFolder(session, relativePath.c_str(), 0, nullptr, 0);
    // The id is dropped only when the phone has deleted the folder; after a failure it still
    // works.
    if (deleted == ResultOk) folders_.Remove(folderId);
    return deleted;
  });
}

uint32_t CQelBookmarkContent::RegisterFolder(uint32_t temporaryFolderId, const WCHAR* path) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(path);
    CheckCallerPath(path);
    // The caller picks the id, and the phone is not asked whether the folder exists. The id is
    // added first, then given its path.
    folders_.AddFolder(temporaryFolderId, CItemIdMap::FolderIdIsDeviceFolder);
    return folders_.SetPath(temporaryFolderId, path);
  });
}
