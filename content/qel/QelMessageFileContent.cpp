/*
 * Runs the file-system session and the phone connection side by side and carries out listing,
 * reading, replacing, deleting and read marks for messages kept as files. GetIDList turns the
 * files of a folder into items, remembering an 8-byte key and the file names under each index.
 * Later calls find a message through the key in the caller's id or the one stored under its index,
 * and the folder code and message id inside that key are enough to find it again on the phone.
 * Derived classes build the key and convert the file contents. OpenMessageFiles must succeed in
 * opening both handles before the other operations work.
 */
#include "content/qel/QelMessageFileContent.h"

#include <algorithm>
#include <set>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "content/qel/FileMessageCommands.h"
#include "content/qel/MessageFileSession.h"
#include "content/qel/MessageFileName.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "outside/Ostrum.h"
#include "outside/VeskMessageFiles.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

namespace {

// Has to equal the size of MessageKey, because keys are copied in and out with this length.
constexpr uint32_t kKeyLength = 8;

using MessageKey = CQelMessageFileContent::MessageKey;

uint64_t CacheKey(const MessageKey& key) {
  uint64_t value = 0;
  KeyToU64(kKeyLength, key.data(), &value);
  return value;
}

// Reads bytes 4-7, high byte first, as KeyOfGroup must have written them: 00 00 1A 2B gives
// 0x1A2B, or 6699.
uint32_t KeyMessageId(const MessageKey& key) {
  return static_cast<uint32_t>(key[4]) << 24 | static_cast<uint32_t>(key[5]) << 16 |
         static_cast<uint32_t>(key[6]) << 8 | key[7];
}

// Reads bytes 2-3 the same way: 01 02 gives 0x0102, or 258.
uint32_t KeyFolderCode(const MessageKey& key) { return static_cast<uint32_t>(key[2] << 8 | key[3]); }

// Phone folders compared as the phone compares them: without regard to case
// or a closing backslash.
bool SameFolder(std::u16string left, std::u16string right) {
  // Both strings are the function's own copies, so they can be changed in place. One closing
  // backslash is dropped and only A-Z is folded; other letters must match exactly.
  for (std::u16string* text : {&left, &right}) {
    if (!text->empty() && text->back() == u'\\') text->pop_back();
    for (char16_t& c : *text) {
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
  }
  return left == right;
}

// A folder the phone does not have holds no messages.
bool IsMissingFolder(uint32_t answer) { return answer == ErrorNoMoreItems || answer == ErrorFolderNotFound; }

}  // namespace

CQelMessageFileContent::CQelMessageFileContent(char16_t kind, uint32_t listingPauseMs,
                                               std::vector<uint32_t> notifications)
    : kind_(kind), listingPauseMs_(listingPauseMs), notifications_(std::move(notifications)) {}

CQelMessageFileContent::~CQelMessageFileContent() = default;

uint32_t CQelMessageFileContent::OpenMessageFiles(const WCHAR* serial, uint32_t* media) {
  // Ends an earlier session first, since the handles below would otherwise overwrite ones still
  // open.
  Close();
  core::CheckPointer(media);
  HANDLE session = nullptr;
  uint32_t connectionId = 0;
  const uint32_t opened = OstrumOpenFS(serial, media, &session, &connectionId);
  if (opened != ResultOk) return opened;
  session_ = session;
  connectionId_ = connectionId;
  const uint32_t connected = OpenConnection(serial, media);
  // Without a connection the session is of no use, so it is closed again and the object is left
  // without one.
  if (connected != ResultOk) {
    OstrumCloseFS(session_);
    session_ = nullptr;
    return connected;
  }
  // Stays ResultOk for a class that registers no notifications.
  uint32_t result = ResultOk;
  for (const uint32_t id : notifications_) result = VeskRegisterNotification(RequireConnection(), VeskRegisterOn, id);
  return result;
}

// Can be called repeatedly or after a failed open: the session handle is cleared once closed, and
// a missing connection is tolerated. The cache and the remembered replacement are dropped in
// either case.
uint32_t CQelMessageFileContent::Close() {
  uint32_t result = ResultOk;
  if (session_ != nullptr) {
    result = OstrumCloseFS(session_);
    session_ = nullptr;
  }
  try {
    // Throws when there is no connection, which skips both the unregistering and the base Close.
    // The notifications have to go while the connection is still open.
    const VeskConnection connection = RequireConnection();
    for (const uint32_t id : notifications_) VeskRegisterNotification(connection, VeskRegisterOff, id);
    result = CQelContentBase::Close();
  } catch (uint32_t) {
    // No connection was open.
  }
  replaced_.reset();
  CloseDeviceCache();
  return result;
}

HANDLE CQelMessageFileContent::RequireSession() const {
  if (session_ == nullptr) throw uint32_t{ErrorNoConnection};
  return session_;
}

void CQelMessageFileContent::Import() { ImportExchangeFolder(RequireConnection()); }

uint32_t CQelMessageFileContent::DeviceFolderOf(uint32_t folderId) {
  uint32_t code = 0;
  core::ThrowIfFailed(folders_.GetDeviceFolder(folderId, &code));
  return code;
}

uint32_t CQelMessageFileContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(root);
    // Codes from an earlier listing must not linger, as DeviceFolderOf resolves ids through this
    // map.
    folders_.Clear();
    return ListDeviceMessageFolders(RequireConnection(), root, folders_);
  });
}

uint32_t CQelMessageFileContent::ListMessageFiles(uint32_t code, const ListingOptions& options,
                                                  std::vector<MessageGroup>& groups) {
  const HANDLE session = RequireSession();
  const std::u16string path = MessageFolderPath(code);
  const uint32_t refreshed = OstrumRefreshMemoryInfo(session);
  if (refreshed != ResultOk) return refreshed;
  WCHAR* current = nullptr;
  const uint32_t asked = OstrumGetCurrentFolder(session, &current);
  const std::u16string currentFolder = current != nullptr ? current : u"";
  // Freed before the answer is checked, so the failure path releases the string too; the text was
  // copied just above.
  OstrumFreeString(current);
  if (asked != ResultOk) return asked;
  // The search below runs in the session's current folder, so that has to be the wanted one; the
  // change is skipped when it already is.
  if (!SameFolder(currentFolder, path)) {
    const uint32_t moved = OstrumSetCurrentFolder(session, path.c_str());
    if (moved != ResultOk) {
      // Cancellation is tested first, so that a cancelled move is not taken for a missing folder,
      // which would answer ResultOk with an empty list.
      if (IsCancelled()) return ErrorCancelled;
      return IsMissingFolder(moved) ? ResultOk : moved;
    }
  }
  HANDLE find = nullptr;
  const uint32_t begun = OstrumFindBegin(session, OstrumFindOptionsCurrent, &find, nullptr);
  const OstrumFindRelease release{find};
  if (begun != ResultOk) return IsMissingFolder(begun) ? ResultOk : begun;
  uint32_t result = ResultOk;
  while (find != nullptr && !IsCancelled()) {
    OSTRUM_FILE_INFO file{};
    const OstrumFileInfoRelease freeFile{file};
    const uint32_t next = OstrumFindNextFile(find, &file);
    if (next != ResultOk) {
      // Running out of files is the normal end; any other answer is kept as the result of the
      // listing.
      if (next != ErrorNoMoreItems) result = next;
      break;
    }
    // Comes before the kind filter, so files of the other kind also count as progress.
    if (options.progress) {
      PostEvent(CaEventListProgress);
      if (options.pauseMs != 0) Sleep(options.pauseMs);
    }
    if (file.name == nullptr) continue;
    const ParsedMessageFileName parsed = ParseMessageFileName(file.name);
    if (parsed.kind != options.kind) continue;
    // The listing needs its own copy of the name, because the file information is released at the
    // end of each pass.
    platform::BstrOwner name(SysAllocString(file.name));
    if (name == nullptr) throw uint32_t{ErrorOutOfMemory};
    const auto group = std::find_if(groups.begin(), groups.end(), [&](const MessageGroup& candidate) {
      // A GroupKey of 0 marks a file that stands alone and is not merged. Files with keys 7, 0, 7
      // give two groups when grouping is on: the first and third file together, the second by
      // itself.
      return options.group && parsed.GroupKey != 0 && candidate.GroupKey == parsed.GroupKey;
    });
    if (group != groups.end()) {
      group->names.push_back(std::move(name));
      continue;
    }
    MessageGroup added{parsed.messageId, parsed.GroupKey, parsed.seconds, {}};
    added.names.push_back(std::move(name));
    groups.push_back(std::move(added));
  }
  if (IsCancelled()) {
    // A partial list is discarded and answered as cancelled, so GetIDList does not pass it to
    // SyncContentCache as if it were the whole folder.
    groups.clear();
    return ErrorCancelled;
  }
  return result;
}

uint32_t CQelMessageFileContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    uint32_t code = 0;
    const uint32_t begun = BeginListing(folderId, list, code);
    if (begun != ResultOk) return begun;
    std::vector<MessageGroup> groups;
    const uint32_t listed = ListMessageFiles(code, {kind_, true, true, listingPauseMs_}, groups);
    if (listed != ResultOk) return listed;
    // The owner frees the array if a later step throws; an empty folder gets no array and a count
    // of 0.
    platform::HeapBlockOwner<CA_ITEM_ID> items(
        groups.empty() ? nullptr
                       : static_cast<CA_ITEM_ID*>(HeapAllocCopy(BlockSize(groups.size(), sizeof(CA_ITEM_ID)), nullptr)));
    if (!groups.empty() && items == nullptr) throw uint32_t{ErrorOutOfMemory};
    std::set<uint64_t> cacheKeys;
    for (size_t i = 0; i < groups.size(); ++i) {
      CA_ITEM_ID& id = items.get()[i];
      id = CA_ITEM_ID{};
      id.size = sizeof(CA_ITEM_ID);
      id.folderId = folderId;
      // The same key serves the item table and the content cache, so what a listing registers here
      // can later be found by ReadItem in both.
      const uint64_t key = CacheKey(KeyOfGroup(code, groups[i]));
      core::ThrowIfFailed(items_.FindOrAddKey(key, &id.index));
      core::ThrowIfFailed(items_.GetKey(id.index, &id.keyLength, &id.key));
      std::vector<const WCHAR*> names;
      for (const platform::BstrOwner& name : groups[i].names) names.push_back(name.get());
      core::ThrowIfFailed(items_.SetFileNames(id.index, names));
      cacheKeys.insert(key);
    }
    // The caller's list is filled only after every item succeeded, and the array then passes to
    // the caller.
    list->count = static_cast<uint32_t>(groups.size());
    list->items = items.release();
    SyncContentCache(cacheKeys, folderId);
    return ResultOk;
  });
}

// Gives the key carried by the caller's id, or nothing when the pointer is null or the length is
// not 8, in which case callers turn to StoredKey.
std::optional<MessageKey> CQelMessageFileContent::OwnKey(const CA_ITEM_ID& id) const {
  if (id.keyLength != kKeyLength || id.key == nullptr) return std::nullopt;
  MessageKey key;
  std::copy(id.key, id.key + kKeyLength, key.begin());
  return key;
}

uint32_t CQelMessageFileContent::StoredKey(const CA_ITEM_ID& id, MessageKey& key) {
  uint32_t keyLength = 0;
  uint8_t* stored = nullptr;
  const uint32_t found = items_.GetKey(id.index, &keyLength, &stored);
  // Takes over the block at once, so it is freed on each return below.
  const content::KeyBlock owned(stored);
  if (found != ResultOk) return found;
  if (keyLength != kKeyLength || stored == nullptr) return ErrorBadArgument;
  std::copy(stored, stored + kKeyLength, key.begin());
  return ResultOk;
}

// Tries the cache if asked, then the remembered file names, then a fresh search of the folder by
// message id. A successful read from the phone is put into the open cache whether or not the
// caller asked for cached data.
uint32_t CQelMessageFileContent::ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    core::CheckPointer(id);
    core::CheckPointer(item);
    if (!TakeOutput(format, item)) return ErrorBadArgument;
    const bool fromCache = (readFlags & CaReadFromCache) != 0;
    const std::optional<MessageKey> own = OwnKey(*id);
    // A cache read depends on the key in the id alone; an index is not enough.
    if (fromCache && !own) return ErrorBadArgument;
    if (fromCache && ContentCache().IsOpen() &&
        ContentCache().ReadItem(GetContentType(), CacheKey(*own), format, item) == ResultOk) {
      return ResultOk;
    }
    std::vector<platform::BstrOwner> names;
    // Names registered under the caller's key come first, and the index is tried only when the key
    // finds none.
    if (own) items_.FindFileNamesByKey(kKeyLength, own->data(), names);
    if (names.empty()) items_.GetFileNames(id->index, names);
    uint32_t folderCode = 0;
    const bool folderKnown = folders_.GetDeviceFolder(id->folderId, &folderCode) == ResultOk;
    // Counts as a failure from the start, so an unknown folder or missing names lead into the
    // search by message id.
    uint32_t read = ErrorBadArgument;
    if (folderKnown && !names.empty()) read = ReadByFileNames(folderCode, names, format, item);
    MessageKey cacheKey{};
    if (read == ResultOk) {
      if (own) {
        cacheKey = *own;
      } else {
        core::ThrowIfFailed(StoredKey(*id, cacheKey));
      }
    } else if (fromCache) {
      cacheKey = *own;
      // Folder code and message id both come out of the key, so this path works even when the
      // folder id is not in the map.
      read = ReadByMessageId(KeyFolderCode(cacheKey), KeyMessageId(cacheKey), format, item);
    } else {
      folderCode = DeviceFolderOf(id->folderId);
      // Here the key stored under the index decides, even if the id carries one of its own.
      core::ThrowIfFailed(StoredKey(*id, cacheKey));
      read = ReadByMessageId(folderCode, KeyMessageId(cacheKey), format, item);
    }
    if (read == ResultOk && ContentCache().IsOpen()) {
      ContentCache().StoreItem(GetContentType(), format, CacheKey(cacheKey), item);
    }
    return read;
  });
}

// Lists the files ungrouped, so each entry holds exactly one name. The match supplies the
// GroupKey, and every file sharing it is collected: an id found in a file with key 7 brings in all
// files with key 7. Key 0 means that file alone. Names stay in listing order, so the reader has to
// order the parts itself.
uint32_t CQelMessageFileContent::ReadByMessageId(uint32_t code, uint32_t messageId, uint32_t format, void* item) {
  std::vector<MessageGroup> files;
  const bool paced = kind_ == MessageFileKindMultimedia;
  const uint32_t listed = ListMessageFiles(code, {kind_, false, paced, paced ? listingPauseMs_ : 0}, files);
  if (listed != ResultOk) return listed;
  const auto match = std::find_if(files.begin(), files.end(),
                                  [&](const MessageGroup& file) { return file.messageId == messageId; });
  if (match == files.end()) return ErrorBadArgument;
  std::vector<platform::BstrOwner> names;
  const uint16_t wanted = match->GroupKey;
  if (wanted == 0) {
    names.push_back(std::move(match->names.front()));
  } else {
    for (MessageGroup& file : files) {
      if (file.GroupKey == wanted) names.push_back(std::move(file.names.front()));
    }
  }
  return ReadByFileNames(code, names, format, item);
}

uint32_t CQelMessageFileContent::ReadMessageFile(uint32_t code, const WCHAR* name, std::vector<uint8_t>& bytes) {
  return ReadMessageFileIn(RequireSession(), MessageFolderPath(code), name, bytes);
}

uint32_t CQelMessageFileContent::WriteExchangeFiles(const std::vector<ExchangeFile>& files) {
  return WriteMessageExchangeFiles(RequireSession(), files);
}

uint32_t CQelMessageFileContent::BeforeReplaceItem(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    core::CheckPointer(id);
    replaced_.reset();
    std::optional<MessageKey> key = OwnKey(*id);
    MessageKey stored{};
    // When neither key can be found nothing is remembered, the call still succeeds, and the next
    // write replaces no message.
    if (!key && StoredKey(*id, stored) == ResultOk) key = stored;
    replaced_ = key;
  });
}

uint32_t CQelMessageFileContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  std::optional<MessageKey> replaced;
  // Takes the key out before writing, so it serves one write even if that write fails and cannot
  // delete a message after a later, unrelated one.
  replaced.swap(replaced_);
  const uint32_t written = WriteMessage(format, id, item);
  // The new message is already written, so a failed delete does not change the answer.
  if (written == ResultOk && replaced) core::Guarded([&] { return DeleteByKey(*replaced); });
  return written;
}

uint32_t CQelMessageFileContent::DeleteByKey(const MessageKey& key) {
  const uint32_t deleted = DeleteMessageById(RequireConnection(), KeyMessageId(key));
  // The cached copy goes only after the phone has deleted the message, so a refused delete leaves
  // both in place.
  if (deleted == ResultOk && ContentCache().IsOpen()) ContentCache().RemoveItem(GetContentType(), CacheKey(key));
  return deleted;
}

uint32_t CQelMessageFileContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    RequireConnection();
    core::CheckPointer(id);
    if (const std::optional<MessageKey> own = OwnKey(*id)) return DeleteByKey(*own);
    // Called only for its check: an unknown folder id throws here, before anything is deleted.
    DeviceFolderOf(id->folderId);
    MessageKey stored{};
    core::ThrowIfFailed(StoredKey(*id, stored));
    return DeleteByKey(stored);
  });
}

uint32_t CQelMessageFileContent::MarkItemRead(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    // No id means nothing to mark, which counts as success once a session is open.
    if (id == nullptr) return ResultOk;
    MessageKey key{};
    // The key stored under the index comes first and the id's own key is the fallback, the reverse
    // of DeleteItem.
    const uint32_t stored = StoredKey(*id, key);
    if (stored != ResultOk) {
      const std::optional<MessageKey> own = OwnKey(*id);
      if (!own) return stored;
      key = *own;
    }
    // The outcome of the marking is not passed on; finding the key is what decides the answer.
    MarkMessageRead(RequireConnection(), KeyMessageId(key));
    return ResultOk;
  });
}

// An id is valid when its index has a stored key of 8 bytes; a key carried in the id itself is not
// looked at.
uint32_t CQelMessageFileContent::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(id);
    MessageKey key{};
    core::ThrowIfFailed(StoredKey(*id, key));
  });
}
