/*
 * Moves contacts between callers and the phone's two memories, using a 64-bit key that packs an
 * entry's value, memory and location. GetFolderInfo fills the folder table that the later calls
 * look folders up in, and GetIDList fills the item table that turns an index back into a key.
 * Reads and writes go through a working contact, which is converted when the caller uses vCard
 * text. The content cache, when open, is updated after successful reads, deletes and listings.
 * Open has to come before the calls that talk to the phone, and Close releases the session, the
 * connection and the memory information.
 */
#include "content/qel/QelPhoneBookContent.h"

#include <cstring>
#include <optional>
#include <set>

#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/RecordCopies.h"
#include "content/RecordHelpers.h"
#include "content/qel/PhoneBookFields.h"
#include "content/qel/PhoneBookMessages.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "outside/Crandel.h"
#include "outside/Ostrum.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace {

// Slept once per listed entry, so a listing of 100 entries takes at least about two seconds.
constexpr uint32_t kListingPauseMs = 20;
constexpr uint32_t kKeyLength = 8;
// The root folder and the phone folder both lead to the phone memory, so listing either gives the
// same entries.
constexpr uint32_t kRootFolderId = 0;
constexpr uint32_t kPhoneFolderId = 1;
constexpr uint32_t kSimFolderId = 2;

// Covers bits 16 to 23, where EntryKeyOf puts the memory.
constexpr uint64_t kMemoryBits = uint64_t{0xFF} << 16;

// The cast drops the value above the memory byte: 0x1234567800050102 gives memory 5, and
// LocationOfKey gives 0x0102.
uint8_t MemoryOfKey(uint64_t key) { return static_cast<uint8_t>(key >> 16); }
uint16_t LocationOfKey(uint64_t key) { return static_cast<uint16_t>(key); }

// The value fills the upper 32 bits, the memory bits 16 to 23 and the location the lower 16; bits
// 24 to 31 stay zero. The value has to be widened before the shift, since shifting a 32-bit number
// by 32 is undefined.
uint64_t EntryKeyOf(uint32_t value, uint8_t memory, uint16_t location) {
  return (uint64_t{value} << 32) | (uint64_t{memory} << 16) | location;
}

// The identifier's own key, which must be 8 readable bytes.
bool OwnKey(const CA_ITEM_ID& id, uint64_t& key) {
  // The length is tested first, and the bytes are read only once the pointer has passed; on
  // failure the output key is left unchanged.
  if (id.keyLength != kKeyLength || IsBadCodePtr(id.key)) return false;
  KeyToU64(id.keyLength, id.key, &key);
  return true;
}

// Gives a record that IsEmptyContact accepts: the size set, and the counts and arrays zero.
CA_CONTACT_DATA EmptyContact() {
  CA_CONTACT_DATA contact{};
  contact.size = sizeof(CA_CONTACT_DATA);
  return contact;
}

// Serves both the walk over a memory and the read of one entry; the callers differ in size, mode,
// listing flag and location.
PHONEBOOK_ENTRY_MSG EntryRequest(uint32_t size, uint8_t mode, uint8_t listing, uint8_t memory, uint16_t location) {
  PHONEBOOK_ENTRY_MSG request{};
  request.size = size;
  request.mode = mode;
  request.one = 1;
  request.listing = listing;
  request.memory = memory;
  request.location = location;
  return request;
}

PHONEBOOK_WRITE_MSG WriteRequest(uint8_t memory, uint16_t location) {
  PHONEBOOK_WRITE_MSG request{};
  request.memory = memory;
  request.location = location;
  return request;
}

using WorkingContact = content::WorkingRecord<CA_CONTACT_DATA, CrandelKindContact, FreeContactRecordFields>;

// ReadContact overwrites the whole native record, so arrays already in it would be lost without
// being freed. This test refuses such a record.
bool IsEmptyContact(const CA_CONTACT_DATA& record) {
  return record.size == sizeof(CA_CONTACT_DATA) && record.count1 == 0 && record.count2 == 0 && record.count3 == 0 &&
         record.count4 == 0 && record.fields1 == nullptr && record.fields2 == nullptr && record.fields3 == nullptr &&
         record.fields4 == nullptr;
}

// Without a payload, or for a change that is neither new nor changed, callers get the general
// event, which does not claim to know what happened to an entry.
uint32_t ChangeEvent(const void* payload) {
  if (payload == nullptr) return CaEventContentChanged;
  switch (static_cast<const PHONEBOOK_CHANGE_NTF*>(payload)->change) {
    case PhonebookChangeNew: return CaEventNewContent;
    case PhonebookChangeChanged: return CaEventItemChanged;
    default: return CaEventContentChanged;
  }
}

// Throws instead of returning null, so the result can go straight into an owner.
BSTR NewFolderName(const char16_t* name) {
  BSTR text = SysAllocString(name);
  if (text == nullptr) throw uint32_t{ErrorOutOfMemory};
  return text;
}

}  // namespace

CQelPhoneBookContent::~CQelPhoneBookContent() { Close(); }

// RequireConnection throws when nothing is open, so a message cannot go out on a missing
// connection.
uint32_t CQelPhoneBookContent::Send(uint32_t messageId, void* record) {
  return VeskSendMessage(RequireConnection(), messageId, record);
}

// Replaces the stored information of one memory. The old contents are freed before the record is
// reset, as the reset would lose their pointers. After a failure the size is 0, which
// GetFolderInfo takes to mean that the memory is not available.
uint32_t CQelPhoneBookContent::AskMemoryInfo(uint8_t memory, PHONEBOOK_INFO_MSG& info) {
  FreePhoneBookInfo(info);
  info = PHONEBOOK_INFO_MSG{};
  info.size = PhonebookInfoMsgSize;
  info.memory = memory;
  const uint32_t result = Send(VeskMsgPhonebookInfo, &info);
  if (result == ResultOk) return ResultOk;
  FreePhoneBookInfo(info);
  info.size = 0;
  return result;
}

uint32_t CQelPhoneBookContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&]() -> uint32_t {
    // Opening again first drops the earlier session, connection and memory information.
    Close();
    const uint32_t opened = OpenConnection(serial, media);
    if (opened != ResultOk) return opened;
    // The file system gets its own copy of the media value, so the one OpenConnection gave the
    // caller stays as it is.
    uint32_t fileSystemMedia = *media;
    uint32_t deviceId = 0;
    HANDLE session = nullptr;
    // A failed file-system session does not fail the open; contacts are then read without
    // pictures.
    if (OstrumOpenFS(serial, &fileSystemMedia, &session, &deviceId) == ResultOk) fileSystem_ = session;
    const uint32_t phone = AskMemoryInfo(PhonebookMemoryPhone, phoneInfo_);
    if (phone != ResultOk) return phone;
    // The SIM result is ignored on purpose: a phone without a SIM still opens, and its folder
    // listing shows the root alone.
    AskMemoryInfo(PhonebookMemorySim, simInfo_);
    VeskRegisterNotification(RequireConnection(), VeskRegisterOn, VeskNtfPhonebook);
    return ResultOk;
  });
}

// Can be called at any time, also twice or before Open. A file-system error is returned only if
// the connection step throws; otherwise the base class result replaces it.
uint32_t CQelPhoneBookContent::Close() {
  uint32_t result = ResultOk;
  if (fileSystem_ != nullptr) {
    result = OstrumCloseFS(fileSystem_);
    fileSystem_ = nullptr;
  }
  try {
    // Without a connection this throws before the base Close is reached, and the catch lets the
    // cleanup below go on. Notifications have to be switched off while the connection still
    // exists.
    VeskRegisterNotification(RequireConnection(), VeskRegisterOff, VeskNtfPhonebook);
    result = CQelContentBase::Close();
  } catch (uint32_t) {
    // No connection was open.
  }
  FreePhoneBookInfo(phoneInfo_);
  FreePhoneBookInfo(simInfo_);
  CloseDeviceCache();
  return result;
}

// Rebuilds the folder table together with the tree handed to the caller, so folder identifiers
// from an earlier listing are looked up in the new table.
uint32_t CQelPhoneBookContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(root);
    folders_.Clear();
    // Both root strings are allocated before root is touched, so running out of memory leaves the
    // caller's record unfilled.
    platform::BstrOwner name(NewFolderName(u"\\"));
    platform::BstrOwner path(NewFolderName(u"\\"));
    folders_.AddFolder(PhonebookMemoryPhone, kRootFolderId);
    // The two subfolders appear only if Open got the SIM information; otherwise the root stands
    // for the phone memory by itself.
    if (simInfo_.size == PhonebookInfoMsgSize) {
      platform::HeapBlockOwner<CA_FOLDER_INFO> subFolders(
          static_cast<CA_FOLDER_INFO*>(HeapAllocCopy(2 * sizeof(CA_FOLDER_INFO), nullptr)));
      if (subFolders == nullptr) throw uint32_t{ErrorOutOfMemory};
      const struct {
        uint32_t id;
        const char16_t* name;
        uint8_t memory;
      } kSubFolders[] = {{kPhoneFolderId, u"predefphonememory", PhonebookMemoryPhone},
                         {kSimFolderId, u"predefsimmemory", PhonebookMemorySim}};
      for (size_t i = 0; i < 2; ++i) {
        CA_FOLDER_INFO& folder = subFolders.get()[i];
        folder.size = sizeof(CA_FOLDER_INFO);
        folder.folderId = kSubFolders[i].id;
        folder.options = CaFolderOrdinary;
        folder.parent = root;
        folder.name = SysAllocString(kSubFolders[i].name);
        if (folder.name == nullptr) {
          // The owner frees the block but not the strings in it, so when the second name fails,
          // the first has to be freed by hand.
          if (i == 1) SysFreeString(subFolders.get()[0].name);
          throw uint32_t{ErrorOutOfMemory};
        }
        folders_.AddFolder(kSubFolders[i].memory, kSubFolders[i].id);
      }
      root->subFolderCount = 2;
      // From here the caller owns the block and the names in it; the remaining steps are plain
      // assignments.
      root->subFolders = subFolders.release();
    }
    root->folderId = kRootFolderId;
    root->options = CaFolderOrdinary;
    root->name = name.release();
    root->path = path.release();
    root->parent = nullptr;
  });
}

// Throws for a folder the table does not hold. Some callers ignore the returned memory and call
// this for that check alone.
uint8_t CQelPhoneBookContent::MemoryOfFolder(uint32_t folderId) {
  uint32_t memory = 0;
  core::ThrowIfFailed(folders_.GetDeviceFolder(folderId, &memory));
  return static_cast<uint8_t>(memory);
}

// Lists one memory in two passes: the phone is walked to the end first, and only then are the
// identifiers built. A failed or cancelled walk therefore hands out no items and leaves the cache
// alone.
uint32_t CQelPhoneBookContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    uint32_t memory = 0;
    const uint32_t begun = BeginListing(folderId, list, memory);
    if (begun != ResultOk) return begun;
    std::vector<EntryKey> keys;
    const uint32_t listed = ListEntries(static_cast<uint8_t>(memory), keys);
    if (listed != ResultOk) return listed;
    std::set<uint64_t> keySet;
    if (!keys.empty()) {
      platform::HeapBlockOwner<CA_ITEM_ID> items(
          static_cast<CA_ITEM_ID*>(HeapAllocCopy(BlockSize(keys.size(), sizeof(CA_ITEM_ID)), nullptr)));
      if (items == nullptr) throw uint32_t{ErrorOutOfMemory};
      // Frees the keys already handed to identifiers if a later step throws. It is declared after
      // items and so destroyed before it, while the array holding the key pointers still exists.
      struct PartialIds {
        CA_ITEM_ID* ids;
        size_t count;
        ~PartialIds() {
          for (size_t i = 0; ids != nullptr && i < count; ++i) SafeHeapFree(ids[i].key, false);
        }
      } made{items.get(), keys.size()};
      for (size_t i = 0; i < keys.size(); ++i) {
        CA_ITEM_ID& id = items.get()[i];
        id.size = sizeof(CA_ITEM_ID);
        id.folderId = folderId;
        // The table assigns the index, and GetKey then supplies a key block that belongs to this
        // identifier.
        core::ThrowIfFailed(items_.FindOrAddKey(keys[i], &id.index));
        core::ThrowIfFailed(items_.GetKey(id.index, &id.keyLength, &id.key));
        keySet.insert(keys[i]);
      }
      // The list now takes over the keys, so the cleanup is disarmed before the array is released
      // to it.
      made.ids = nullptr;
      list->count = static_cast<uint32_t>(keys.size());
      list->items = items.release();
    }
    // Only the listed memory's cached entries are reconciled: a listing of
    // one memory says nothing of the other's.
    if (ContentCache().IsOpen()) {
      // The mask and the pattern pick out one memory: for the SIM, memory 6, the keys whose bits
      // 16 to 23 match 0x60000. An empty listing gets here too, with an empty key set.
      ContentCache().ReconcilePart(ContentContacts, keySet, kMemoryBits, EntryKeyOf(0, static_cast<uint8_t>(memory), 0));
    }
    return ResultOk;
  });
}

// Walks a memory from its first entry and turns each reply into a key. The result is all or
// nothing: on an error or a cancel the keys gathered so far are dropped.
uint32_t CQelPhoneBookContent::ListEntries(uint8_t memory, std::vector<EntryKey>& keys) {
  const PHONEBOOK_ENTRY_MSG form = EntryRequest(PhonebookListingMsgSize, PhonebookReadFirst, 1, memory, PhonebookNoLocation);
  const uint32_t walked = WalkPhonebook(
      [this](uint32_t messageId, void* record) { return Send(messageId, record); }, form, MapPhoneBookError,
      [&](const PHONEBOOK_ENTRY_MSG& reply) -> uint32_t {
        // Checked before the entry is taken, so a cancel ends the walk at the next reply instead
        // of after the whole memory.
        if (IsCancelled()) return ErrorCancelled;
        PostEvent(CaEventListProgress);
        Sleep(kListingPauseMs);
        keys.push_back(EntryKeyOf(reply.value, memory, reply.location));
        return ResultOk;
      });
  // Catches a cancel that came after the last entry, or during a walk that found none, where the
  // callback had no further chance to see it.
  const uint32_t result = walked == ResultOk && IsCancelled() ? ErrorCancelled : walked;
  if (result != ResultOk) keys.clear();
  return result;
}

uint32_t CQelPhoneBookContent::TableKey(const CA_ITEM_ID& id, std::optional<EntryKey>& key) {
  key.reset();
  uint32_t keyLength = 0;
  uint8_t* bytes = nullptr;
  const uint32_t known = items_.GetKey(id.index, &keyLength, &bytes);
  if (known != ResultOk) return known;
  // Owns the key bytes before the checks below, which may throw.
  const content::KeyBlock owned(bytes);
  if (bytes == nullptr) return ResultOk;
  if (keyLength != kKeyLength) throw uint32_t{ErrorBadArgument};
  uint64_t tableKey = 0;
  KeyToU64(keyLength, bytes, &tableKey);
  uint64_t own = 0;
  // The whole key is compared, so the same memory and location with value 7 in the table and 9 in
  // the identifier is refused. An identifier without a readable 8-byte key skips the comparison
  // and goes by its index alone.
  if (OwnKey(id, own) && own != tableKey) throw uint32_t{ErrorBadArgument};
  key = tableKey;
  return ResultOk;
}

// Has two routes. With the cache flag set and the cache open, the identifier's own key decides and
// neither table is consulted. Otherwise the folder and index have to be known and the phone is
// read directly.
uint32_t CQelPhoneBookContent::ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    uint64_t ownKey = 0;
    // Needed on both routes, because cached contacts are filed under this key.
    if (!OwnKey(*id, ownKey)) throw uint32_t{ErrorBadPointer};
    if ((readFlags & CaReadFromCache) != 0 && ContentCache().IsOpen()) {
      if (ContentCache().ReadItem(ContentContacts, ownKey, format, item) == ResultOk) return ResultOk;
      // A cache miss falls back to the phone, and a successful read is stored so that the next one
      // can be answered from the cache.
      const uint32_t read = ReadContact(ownKey, format, item);
      if (read == ResultOk) ContentCache().StoreItem(ContentContacts, format, ownKey, item);
      return read;
    }
    MemoryOfFolder(id->folderId);
    std::optional<EntryKey> tableKey;
    core::ThrowIfFailed(TableKey(*id, tableKey));
    // An entry without a key cannot be read; the call succeeds and the item stays untouched.
    if (!tableKey) return ResultOk;
    const uint32_t read = ReadContact(*tableKey, format, item);
    // TableKey has already thrown if the two keys differ, so ownKey names the entry just read.
    if (read == ResultOk && ContentCache().IsOpen()) ContentCache().StoreItem(ContentContacts, format, ownKey, item);
    return read;
  });
}

// Asks the phone for the picture's path, then fetches that file through the file-system session. A
// picture that cannot be had gives null and the contact is read without it; only running out of
// memory throws.
CA_CONTACT_PICTURE* CQelPhoneBookContent::ReadPicture(uint32_t pictureId) {
  if (fileSystem_ == nullptr) return nullptr;
  CONTACT_PICTURE_MSG request{ContactPictureMsgSize, pictureId, nullptr};
  const uint32_t asked = Send(VeskMsgContactPicture, &request);
  // Takes the path before the result is checked, so it is released on the early return as well.
  const platform::BstrOwner path(request.path);
  if (asked != ResultOk || path == nullptr) return nullptr;
  OSTRUM_FILE_INFO file{};
  file.name = OstrumAllocString(path.get());
  uint8_t* buffer = nullptr;
  const uint32_t read = OstrumReadFile(fileSystem_, &file, &buffer, 0, nullptr);
  // Holds references, so it frees whatever the name and the buffer are when the method ends, on
  // success, early return or throw.
  struct Release {
    OSTRUM_FILE_INFO& file;
    uint8_t*& buffer;
    ~Release() {
      OstrumFreeFileInfo(&file);
      if (buffer != nullptr) OstrumFreeBuffer(buffer);
    }
  } release{file, buffer};
  // No buffer is acceptable for an empty file, which gives a picture without bytes; a missing
  // buffer with a nonzero size is a failed read.
  if (read != ResultOk || (buffer == nullptr && file.size != 0)) return nullptr;
  auto* picture = static_cast<CA_CONTACT_PICTURE*>(HeapAllocCopy(sizeof(CA_CONTACT_PICTURE), nullptr));
  if (picture == nullptr) throw uint32_t{ErrorOutOfMemory};
  picture->size = sizeof(CA_CONTACT_PICTURE);
  if (file.size != 0) {
    picture->bytes = static_cast<uint8_t*>(HeapAllocCopy(file.size, buffer));
    if (picture->bytes == nullptr) {
      // The picture has no owner yet, so it has to be freed here before the throw.
      SafeHeapFree(picture, false);
      throw uint32_t{ErrorOutOfMemory};
    }
    picture->byteCount = file.size;
  }
  return picture;
}

// Reads one entry by the memory and location in its key; the value part is not sent. The output is
// checked before the phone is asked, so a wrong format or a filled record costs no message.
uint32_t CQelPhoneBookContent::ReadContact(EntryKey key, uint32_t format, void* item) {
  if (format == ItemDataNative && !IsEmptyContact(*static_cast<const CA_CONTACT_DATA*>(item))) return ErrorBadArgument;
  if (format == ItemDataVersit && !content::IsEmptyVersitOutput(item)) return ErrorBadArgument;
  if (format != ItemDataNative && format != ItemDataVersit) return ErrorBadArgument;
  PHONEBOOK_ENTRY_MSG reply = EntryRequest(0, PhonebookReadAt, 0, MemoryOfKey(key), LocationOfKey(key));
  const uint32_t sent = Send(VeskMsgPhonebookRead, &reply);
  // Owns the reply's fields on the error return too.
  const PhonebookReplyFields replyFields{reply};
  if (sent != ResultOk) return MapPhoneBookError(sent);
  WorkingContact working(WorkingContact::Owner::Class, EmptyContact());
  // The callback fetches a picture with its own messages while the reply is still being converted,
  // so the reply has to stay alive until this returns.
  ContactFromEntryFields(reply, [&](uint32_t pictureId) { return ReadPicture(pictureId); }, working.Get());
  if (format == ItemDataNative) {
    *static_cast<CA_CONTACT_DATA*>(item) = working.Get();
    // The assignment copied the pointers, not the arrays. Without this release the working contact
    // would free what the caller's record now points to.
    working.Release();
    return ResultOk;
  }
  // The text output is separate from the working contact, which keeps its fields and frees them on
  // return.
  return MapConverterResultCA(ConvertToVersit(CrandelKindContact, &working.Get(), static_cast<VERSIT_DATA*>(item)));
}

// The phone information is passed for both memories, next to the memory's own; anything but the
// SIM uses the phone's.
PhonebookMemoryRules CQelPhoneBookContent::RulesOf(uint8_t memory) const {
  return PhonebookMemoryRules(memory, memory == PhonebookMemorySim ? simInfo_ : phoneInfo_, phoneInfo_);
}

// An unknown index means a new entry, but a stale identifier makes TableKey throw, so it is
// refused instead of being written as a new contact.
uint16_t CQelPhoneBookContent::WriteLocation(const CA_ITEM_ID& id) {
  std::optional<EntryKey> key;
  if (TableKey(id, key) != ResultOk) return PhonebookNoLocation;
  // A known entry without a key has no location, and treating it as new would create a second
  // contact.
  if (!key) throw uint32_t{ErrorBadArgument};
  return LocationOfKey(*key);
}

uint32_t CQelPhoneBookContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    const uint8_t memory = MemoryOfFolder(id->folderId);
    const uint16_t location = WriteLocation(*id);
    // A folder of any other memory is accepted without sending anything.
    if (memory != PhonebookMemoryPhone && memory != PhonebookMemorySim) return ResultOk;
    return WriteContact(memory, location, format, item);
  });
}

uint32_t CQelPhoneBookContent::WriteContact(uint8_t memory, uint16_t location, uint32_t format, void* item) {
  const PhonebookMemoryRules rules = RulesOf(memory);
  if (format == ItemDataNative) {
    const auto* record = static_cast<const CA_CONTACT_DATA*>(item);
    if (record->size != sizeof(CA_CONTACT_DATA)) return ErrorBadArgument;
    return WriteRecord(rules, location, *record);
  }
  if (format == ItemDataVersit) {
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    // The converter fills this contact, so it is marked as the converter's, unlike the one
    // ReadContact fills itself.
    WorkingContact converted(WorkingContact::Owner::Converter, EmptyContact());
    const uint32_t status = MapConverterResultCA(ConvertFromVersit(CrandelKindContact, versit, &converted.Get()));
    if (status != ResultOk) return status;
    return WriteRecord(rules, location, converted.Get());
  }
  return ErrorBadArgument;
}

uint32_t CQelPhoneBookContent::WriteRecord(const PhonebookMemoryRules& rules, uint16_t location,
                                           const CA_CONTACT_DATA& record) {
  PHONEBOOK_WRITE_MSG request = WriteRequest(rules.Memory(), location);
  // Set up before the fields are built, so those already made are released if building stops
  // halfway.
  const PhonebookRequestFields requestFields{request};
  // A contact of which the memory can hold nothing is not sent, since it would write an empty
  // entry. The phone memory reports this as not supported, the SIM as a bad argument.
  if (rules.BuildEntryFields(record, request) == 0) {
    return rules.Memory() == PhonebookMemoryPhone ? ErrorNotSupported : ErrorBadArgument;
  }
  return MapPhoneBookError(Send(VeskMsgPhonebookWrite, &request));
}

uint32_t CQelPhoneBookContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    uint64_t ownKey = 0;
    // The own key is required even though the table supplies the location, because the cached copy
    // is removed by it.
    if (!OwnKey(*id, ownKey)) throw uint32_t{ErrorBadArgument};
    MemoryOfFolder(id->folderId);
    std::optional<EntryKey> key;
    core::ThrowIfFailed(TableKey(*id, key));
    if (!key) return ResultOk;
    PHONEBOOK_DELETE_MSG request{};
    request.location = LocationOfKey(*key);
    // The memory comes from the key, not from the folder, which was only checked to be known.
    request.memory = MemoryOfKey(*key);
    request.all = 0xFF;
    const uint32_t result = MapPhoneBookError(Send(VeskMsgPhonebookDelete, &request));
    // The cached copy goes only once the phone has confirmed, so a failed delete keeps it.
    if (result == ResultOk && ContentCache().IsOpen()) ContentCache().RemoveItem(ContentContacts, ownKey);
    return result;
  });
}

uint32_t CQelPhoneBookContent::WriteField(CA_ITEM_ID* id, uint32_t, void* field) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(field);
    const uint8_t memory = MemoryOfFolder(id->folderId);
    const auto* contactField = static_cast<const CA_CONTACT_FIELD*>(field);
    if (contactField->size != sizeof(CA_CONTACT_FIELD)) return ErrorBadArgument;
    const uint16_t location = WriteLocation(*id);
    auto* fields = static_cast<PHONEBOOK_FIELD*>(CoTaskMemAlloc(sizeof(PHONEBOOK_FIELD)));
    if (fields == nullptr) throw uint32_t{ErrorOutOfMemory};
    std::memset(fields, 0, sizeof(PHONEBOOK_FIELD));
    PHONEBOOK_WRITE_MSG request = WriteRequest(memory, location);
    request.fieldCount = 1;
    request.fields = fields;
    // Takes over the field block. Nothing between the allocation and this line may throw or
    // return, or the block would leak.
    const PhonebookRequestFields requestFields{request};
    if (!RulesOf(memory).BuildSingleField(*contactField, fields[0])) return ErrorNotSupported;
    // Without a location there is no entry to add the field to, so a full write creates one
    // holding just this field; a known location gets the field message.
    const uint32_t message = location == PhonebookNoLocation ? VeskMsgPhonebookWrite : VeskMsgPhonebookWriteField;
    return MapPhoneBookError(Send(message, &request));
  });
}

uint32_t CQelPhoneBookContent::DeleteField(CA_ITEM_ID* id, uint32_t, void* field) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    const uint8_t memory = MemoryOfFolder(id->folderId);
    std::optional<EntryKey> key;
    core::ThrowIfFailed(TableKey(*id, key));
    // Returns before the field pointer is checked, so for an entry without a key even a null field
    // succeeds.
    if (!key) return ResultOk;
    core::CheckPointer(field);
    const auto* contactField = static_cast<const CA_CONTACT_FIELD*>(field);
    PHONEBOOK_FIELD_DELETE_MSG request{};
    request.location = LocationOfKey(*key);
    request.memory = memory;
    // The phone finds the field by index and type together; the index is the low byte of fieldId,
    // so 3 is sent as 3.
    request.index = static_cast<uint8_t>(contactField->fieldId);
    request.type = DeviceFieldTypeOf(contactField->kind, contactField->subtype);
    return MapPhoneBookError(Send(VeskMsgPhonebookDeleteField, &request));
  });
}

// Opens a session on the phone memory only, and EndCommit closes the same one; no session is
// opened for the SIM.
uint32_t CQelPhoneBookContent::BeginCommit() {
  return core::Guarded([&] {
    PHONEBOOK_SESSION_MSG session{};
    session.memory = PhonebookMemoryPhone;
    return Send(VeskMsgPhonebookOpen, &session);
  });
}

uint32_t CQelPhoneBookContent::EndCommit() {
  return core::Guarded([&] {
    PHONEBOOK_SESSION_MSG session{};
    session.memory = PhonebookMemoryPhone;
    return Send(VeskMsgPhonebookClose, &session);
  });
}

uint32_t CQelPhoneBookContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    core::CheckPointer(item);
    if (format == ItemDataNative) {
      auto* record = static_cast<CA_CONTACT_DATA*>(item);
      // The size is checked before the fields are freed, because a record of another layout would
      // supply wrong pointers.
      if (record->size != sizeof(CA_CONTACT_DATA)) throw uint32_t{ErrorBadArgument};
      // Frees what the record points to; the record itself stays with the caller. Formats other
      // than the two handled here succeed without any change.
      FreeContactRecordFields(*record);
    } else if (format == ItemDataVersit) {
      content::FreeVersitItem(item);
    }
  });
}

// The folder has to be known whatever the format; a format other than native or vCard text then
// passes unchecked.
uint32_t CQelPhoneBookContent::ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    MemoryOfFolder(id->folderId);
    if (format == ItemDataNative) return ValidateContactRecord(static_cast<const CA_CONTACT_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ResultOk;
  });
}

uint32_t CQelPhoneBookContent::ValidateField(CA_ITEM_ID* id, void* field) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    MemoryOfFolder(id->folderId);
    return ValidateContactField(static_cast<const CA_CONTACT_FIELD*>(field));
  });
}

uint32_t CQelPhoneBookContent::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    uint32_t keyLength = 0;
    uint8_t* bytes = nullptr;
    core::ThrowIfFailed(items_.GetKey(id->index, &keyLength, &bytes));
    // Only whether the index is known matters, so the key copy is freed at once. An entry without
    // a key is valid as well.
    SafeHeapFree(bytes, false);
  });
}

void CQelPhoneBookContent::OnNotification(uint32_t notificationId, const void* payload) {
  if (notificationId == VeskNtfPhonebook) DispatchNotification(ChangeEvent(payload));
}

namespace {

// Compares the first four bytes with the expected size, as the sized records begin with it. They
// are copied out because the block is untyped and may be unaligned.
bool HasReadableSize(const void* block, uint32_t size) {
  if (IsBadCodePtr(block)) return false;
  uint32_t word = 0;
  std::memcpy(&word, block, sizeof word);
  return word == size;
}

}  // namespace

uint32_t CQelPhoneBookContent::ValidateContactField(const CA_CONTACT_FIELD* field) {
  if (IsBadCodePtr(field)) return ErrorBadPointer;
  bool valid = false;
  // The kind and subtype decide what value has to point to: a block or structured record has to
  // begin with its own size, other values need only be readable. Kinds not named here are treated
  // as structured.
  switch (field->kind) {
    case ContactFieldKind1:
      valid = field->subtype == ContactSubtypeBlock ? HasReadableSize(field->value, ContactBlockSize)
                                                    : !IsBadCodePtr(field->value);
      break;
    case ContactFieldKind2:
    case ContactFieldKind4:
      valid = !IsBadCodePtr(field->value);
      break;
    case ContactFieldKind3:
      // Subtype 0 of this kind passes without looking at value, so a null value is accepted.
      valid = field->subtype == 0 ||
              (field->subtype == ContactSubtypeStructured ? HasReadableSize(field->value, sizeof(CA_CONTACT_STRUCTURED))
                                                          : !IsBadCodePtr(field->value));
      break;
    default:
      valid = HasReadableSize(field->value, sizeof(CA_CONTACT_STRUCTURED));
      break;
  }
  return valid ? ResultOk : ErrorBadArgument;
}

uint32_t CQelPhoneBookContent::ValidateContactRecord(const CA_CONTACT_DATA* record) {
  // An unreadable or null record passes; the checks below apply only to a record that can be read.
  if (IsBadCodePtr(record)) return ResultOk;
  if (record->size != sizeof(CA_CONTACT_DATA)) return ErrorBadArgument;
  const auto groups = ContactGroups(*record);
  bool anyField = false;
  bool anyArray = false;
  for (const auto& group : groups) {
    anyField = anyField || *group.count != 0;
    anyArray = anyArray || !IsBadCodePtr(*group.fields);
  }
  // A record needs a nonzero count and a readable array somewhere in its groups, so a wholly empty
  // contact is refused.
  if (!anyField || !anyArray) return ErrorBadArgument;
  for (const auto& group : groups) {
    // Groups whose array is unreadable are skipped, and the first bad field ends the check with
    // its own error.
    for (uint8_t i = 0; !IsBadCodePtr(*group.fields) && i < *group.count; ++i) {
      const uint32_t checked = ValidateContactField(&(*group.fields)[i]);
      if (checked != ResultOk) return checked;
    }
  }
  return ResultOk;
}
