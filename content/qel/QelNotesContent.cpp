#include "content/qel/QelNotesContent.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "content/qel/CalendarMessages.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kListingPauseMs = 20;
constexpr uint32_t kLocationKeyLength = 4;
constexpr uint32_t kTemporaryIndexMask = 0xFFFF0000;
constexpr uint32_t kNoteFieldCount = 4;

void LocationToKey(uint32_t location, uint8_t key[kLocationKeyLength]) {
  for (uint32_t i = 0; i < kLocationKeyLength; ++i) key[i] = static_cast<uint8_t>(location >> (8 * (3 - i)));
}

struct EntryMessageTexts {
  CALENDAR_ENTRY_MSG& message;
  ~EntryMessageTexts() { FreeCalendarRecordTexts(&message); }
};

CALENDAR_FIELD NumberField(uint16_t id, uint32_t number) {
  CALENDAR_FIELD field{};
  field.id = id;
  field.value.number = number;
  return field;
}

}  // namespace

CQelNotesContent::~CQelNotesContent() { Close(); }

uint32_t CQelNotesContent::Send(uint32_t messageId, void* record) {
  return VeskSendMessage(RequireConnection(), messageId, record);
}

uint32_t CQelNotesContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&]() -> uint32_t {
    Close();
    const uint32_t opened = OpenConnection(serial, media);
    if (opened != ResultOk) return opened;
    OPEN_PARAMETERS_MSG parameters{};
    return Send(VeskMsgOpenParameters, &parameters);
  });
}

uint32_t CQelNotesContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(root);
    folders_.Clear();
    platform::BstrOwner name(SysAllocString(u"\\"));
    platform::BstrOwner path(SysAllocString(u"\\"));
    if (!name || !path) throw uint32_t{ErrorOutOfMemory};
    uint32_t folderId = 0;
    folders_.AddItem(0, 0, nullptr, &folderId);
    root->folderId = folderId;
    root->options = CaFolderOrdinary;
    root->name = name.release();
    root->path = path.release();
    root->subFolderCount = 0;
    root->subFolders = nullptr;
    root->parent = nullptr;
  });
}

void CQelNotesContent::RequireFolder(const CA_ITEM_ID& id) {
  uint32_t deviceFolder = 0;
  core::ThrowIfFailed(folders_.GetDeviceFolder(id.folderId, &deviceFolder));
}

uint32_t CQelNotesContent::LocationOf(const CA_ITEM_ID& id) {
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  core::ThrowIfFailed(items_.GetKey(id.index, &keyLength, &key));
  const content::KeyBlock owned(key);
  if (keyLength != kLocationKeyLength || key == nullptr) throw uint32_t{ErrorBadArgument};
  uint32_t location = 0;
  for (uint32_t i = 0; i < kLocationKeyLength; ++i) location = (location << 8) | key[i];
  return location;
}

uint32_t CQelNotesContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    uint32_t deviceFolder = 0;
    const uint32_t begun = BeginListing(folderId, list, deviceFolder);
    if (begun != ResultOk) return begun;
    std::vector<uint32_t> locations;
    const uint32_t result = ListNotes(locations);
    if (result != ResultOk || locations.empty()) return result;
    platform::HeapBlockOwner<CA_ITEM_ID> items(static_cast<CA_ITEM_ID*>(
        HeapAllocCopy(BlockSize(locations.size(), sizeof(CA_ITEM_ID)), nullptr)));
    if (items == nullptr) throw uint32_t{ErrorOutOfMemory};
    for (size_t i = 0; i < locations.size(); ++i) {
      uint8_t key[kLocationKeyLength];
      LocationToKey(locations[i], key);
      items.get()[i].size = sizeof(CA_ITEM_ID);
      items.get()[i].folderId = folderId;
      items_.AddItem(0, kLocationKeyLength, key, &items.get()[i].index);
    }
    list->count = static_cast<uint32_t>(locations.size());
    list->items = items.release();
    return ResultOk;
  });
}

uint32_t CQelNotesContent::ListNotes(std::vector<uint32_t>& locations) {
  CALENDAR_LIST_MSG reply{CalendarListMsgSize, CalendarListAllKinds, NotesEntryKind, 0, 0, 0, nullptr};
  const uint32_t sent = Send(VeskMsgCalendarList, &reply);
  const platform::TaskMemOwner<uint32_t> replyLocations(reply.locations);
  // The phone answers a kind without entries with "no entry".
  if (sent == CalendarStatusNoEntry) return ResultOk;
  if (sent != ResultOk) return MapCalendarResult(sent);
  if (reply.count > CItemIdMap::HighestListedIndex) return ErrorNotSupported;
  for (uint32_t i = 0; reply.locations != nullptr && i < reply.count && !IsCancelled(); ++i) {
    PostEvent(CaEventListProgress);
    Sleep(kListingPauseMs);
    locations.push_back(reply.locations[i]);
  }
  if (IsCancelled()) {
    locations.clear();
    return ErrorCancelled;
  }
  return ResultOk;
}

uint32_t CQelNotesContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    const uint32_t location = LocationOf(*id);
    return ReadNote(location, format, *static_cast<CA_NOTE_DATA*>(item));
  });
}

uint32_t CQelNotesContent::ReadNote(uint32_t location, uint32_t format, CA_NOTE_DATA& note) {
  if (format != ItemDataNative || note.size != sizeof(CA_NOTE_DATA)) return ErrorBadArgument;
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, location, 0, {}, nullptr};
  const uint32_t sent = Send(VeskMsgCalendarRead, &reply);
  const EntryMessageTexts replyTexts{reply};
  if (sent != ResultOk) return MapCalendarResult(sent);
  for (uint8_t i = 0; reply.fields != nullptr && i < reply.fieldCount; ++i) {
    if (reply.fields[i].id != CalendarIdText1) continue;
    BSTR text = reply.fields[i].value.text;
    if (text != nullptr) {
      note.text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (note.text == nullptr) throw uint32_t{ErrorOutOfMemory};
    }
    break;
  }
  return ResultOk;
}

uint32_t CQelNotesContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    const auto& note = *static_cast<const CA_NOTE_DATA*>(item);
    if (format != ItemDataNative || note.size != sizeof(CA_NOTE_DATA)) return ErrorBadArgument;
    const uint32_t location = (id->index & kTemporaryIndexMask) != 0 ? 0 : LocationOf(*id);
    return WriteNote(location, format, note);
  });
}

uint32_t CQelNotesContent::WriteNote(uint32_t location, uint32_t, const CA_NOTE_DATA& note) {
  auto* fields = static_cast<CALENDAR_FIELD*>(CoTaskMemAlloc(kNoteFieldCount * sizeof(CALENDAR_FIELD)));
  if (fields == nullptr) throw uint32_t{ErrorOutOfMemory};
  std::memset(fields, 0, kNoteFieldCount * sizeof(CALENDAR_FIELD));
  CALENDAR_ENTRY_MSG request{0, location, kNoteFieldCount, {}, fields};
  const EntryMessageTexts requestTexts{request};
  fields[0] = NumberField(CalendarIdListKind, NotesEntryKind);
  fields[1] = NumberField(CalendarIdEntryType, 1);
  fields[2] = NumberField(CalendarIdLocation, location);
  fields[3].id = CalendarIdText1;
  fields[3].value.text = SysAllocString(note.text);
  if (fields[3].value.text == nullptr && note.text != nullptr) throw uint32_t{ErrorOutOfMemory};
  return MapCalendarResult(Send(VeskMsgCalendarWrite, &request));
}

uint32_t CQelNotesContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    RequireFolder(*id);
    uint32_t keyLength = 0;
    uint8_t* key = nullptr;
    core::ThrowIfFailed(items_.GetKey(id->index, &keyLength, &key));
    SafeHeapFree(key, false);
    if (key == nullptr) return ResultOk;
    CALENDAR_DELETE_MSG request{CalendarDeleteMsgSize, LocationOf(*id)};
    return MapCalendarResult(Send(VeskMsgCalendarDelete, &request));
  });
}

uint32_t CQelNotesContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(item);
    if (format == ItemDataVersit) return ErrorBadArgument;
    if (format != ItemDataNative) return ResultOk;
    auto* note = static_cast<CA_NOTE_DATA*>(item);
    if (note->size != sizeof(CA_NOTE_DATA)) return ErrorBadArgument;
    SafeSysFreeString(note->text);
    note->text = nullptr;
    return ResultOk;
  });
}

uint32_t CQelNotesContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(item);
    if (format == ItemDataVersit) return ErrorBadArgument;
    if (format != ItemDataNative) return ResultOk;
    return IsBadCodePtr(static_cast<const CA_NOTE_DATA*>(item)->text) ? ErrorBadArgument : ResultOk;
  });
}

uint32_t CQelNotesContent::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    LocationOf(*id);
  });
}
