#include "content/qel/QelCalendarContent.h"

#include <memory>

#include "RuvCalendarRecords.h"
#include "RuvResultCodes.h"
#include "content/ItemForms.h"
#include "content/RecordHelpers.h"
#include "content/qel/CalendarEntryFields.h"
#include "content/qel/CalendarMessages.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "outside/Crandel.h"
#include "platform/Memory.h"
#include "platform/Owners.h"
#include "platform/Thread.h"

namespace {

constexpr uint32_t kListingPauseMs = 20;
constexpr uint32_t kLocationKeyLength = 4;
constexpr uint32_t kTemporaryIndexMask = 0xFFFF0000;

// The location's bytes, most significant first.
void LocationToKey(uint32_t location, uint8_t key[kLocationKeyLength]) {
  for (uint32_t i = 0; i < kLocationKeyLength; ++i) key[i] = static_cast<uint8_t>(location >> (8 * (3 - i)));
}

uint32_t KeyToLocation(const uint8_t* key) {
  uint32_t location = 0;
  for (uint32_t i = 0; i < kLocationKeyLength; ++i) location = (location << 8) | key[i];
  return location;
}

using WorkingRecord = content::WorkingRecord<CA_CALENDAR_DATA, CrandelKindCalendar, FreeCalendarRecordFields>;

// A record the class fills: every date empty until a field sets it.
CA_CALENDAR_DATA NewCalendarRecord() {
  CA_CALENDAR_DATA record{};
  record.size = CalendarDataSize;
  record.dateTime1 = record.dateTime2 = record.dateTime3 = record.dateTime4 = EmptyItemDateTime();
  return record;
}

// The texts and array of a read reply or write request, whoever made them.
struct EntryMessageTexts {
  CALENDAR_ENTRY_MSG& message;
  ~EntryMessageTexts() { FreeCalendarRecordTexts(&message); }
};

bool IsEmptyOutput(uint32_t format, void* item) {
  if (format == ItemDataNative) {
    const auto* record = static_cast<const CA_CALENDAR_DATA*>(item);
    return record->size == CalendarDataSize && record->fieldCount == 0 && record->fields == nullptr &&
           record->code == 0 && record->entryType == 0;
  }
  if (format == ItemDataVersit) return content::IsEmptyVersitOutput(item);
  return true;
}

// Hands the working record's contents to the caller's record, whose
// reserved member stays as the caller had it.
void MoveToCaller(CA_CALENDAR_DATA& working, CA_CALENDAR_DATA& caller) {
  caller.entryType = working.entryType;
  caller.code = working.code;
  caller.dateTime1 = working.dateTime1;
  caller.dateTime2 = working.dateTime2;
  caller.dateTime3 = working.dateTime3;
  caller.dateTime4 = working.dateTime4;
  caller.fieldCount = working.fieldCount;
  caller.fields = working.fields;
  working.fields = nullptr;
  working.fieldCount = 0;
}

}  // namespace

CQelCalendarContent::~CQelCalendarContent() { Close(); }

uint32_t CQelCalendarContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&] { return OpenConnection(serial, media); });
}

uint32_t CQelCalendarContent::Send(uint32_t messageId, void* record) {
  return VeskSendMessage(RequireConnection(), messageId, record);
}

uint32_t CQelCalendarContent::GetFolderInfo(CA_FOLDER_INFO* root) {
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

void CQelCalendarContent::RequireFolder(const CA_ITEM_ID& id) {
  uint32_t deviceFolder = 0;
  core::ThrowIfFailed(folders_.GetDeviceFolder(id.folderId, &deviceFolder));
}

uint32_t CQelCalendarContent::LocationOf(const CA_ITEM_ID& id) {
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  core::ThrowIfFailed(items_.GetKey(id.index, &keyLength, &key));
  const content::KeyBlock owned(key);
  if (keyLength != kLocationKeyLength || key == nullptr) throw uint32_t{ErrorBadArgument};
  return KeyToLocation(key);
}

uint32_t CQelCalendarContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    uint32_t deviceFolder = 0;
    const uint32_t begun = BeginListing(folderId, list, deviceFolder);
    if (begun != ResultOk) return begun;
    std::vector<uint32_t> locations;
    const uint32_t result = ListLocations(locations);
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
    return result;
  });
}

uint32_t CQelCalendarContent::ListLocations(std::vector<uint32_t>& locations) {
  CALENDAR_LIST_MSG first{CalendarListMsgSize, CalendarListAllKinds, CalendarListFirst, 0, 0, 0, nullptr};
  const uint32_t firstResult = Send(VeskMsgCalendarList, &first);
  const platform::TaskMemOwner<uint32_t> firstLocations(first.locations);
  // "No entries" is an empty first list.
  if (firstResult != ResultOk && firstResult != CalendarStatusNoEntry) return MapCalendarResult(firstResult);
  // The second list is not on every phone: its failure lists nothing.
  CALENDAR_LIST_MSG second{CalendarListMsgSize, CalendarListAllKinds, CalendarListSecond, 0, 0, 0, nullptr};
  Send(VeskMsgCalendarList, &second);
  const platform::TaskMemOwner<uint32_t> secondLocations(second.locations);
  // Indexes past this one read as new items' temporary indexes: a listing
  // that handed them out would have a replacement written as an addition.
  const uint64_t total = uint64_t{firstResult == ResultOk ? first.count : 0} + second.count;
  if (total > CItemIdMap::HighestListedIndex) return ErrorNotSupported;

  for (const auto* reply : {&first, &second}) {
    if (reply == &first && firstResult != ResultOk) continue;
    for (uint32_t i = 0; reply->locations != nullptr && i < reply->count && !IsCancelled(); ++i) {
      PostEvent(CaEventListProgress);
      Sleep(kListingPauseMs);
      locations.push_back(reply->locations[i]);
    }
  }
  if (IsCancelled()) {
    locations.clear();
    return ErrorCancelled;
  }
  return MapCalendarResult(ResultOk);
}

uint32_t CQelCalendarContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    return ReadEntry(LocationOf(*id), format, item);
  });
}

uint32_t CQelCalendarContent::ReadEntry(uint32_t location, uint32_t format, void* item) {
  if (!IsEmptyOutput(format, item)) return ErrorBadArgument;
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, location, 0, {}, nullptr};
  const uint32_t sent = Send(VeskMsgCalendarRead, &reply);
  const EntryMessageTexts replyTexts{reply};
  const uint32_t result = MapCalendarResult(sent);
  if (result != ResultOk) return result;

  WorkingRecord working(WorkingRecord::Owner::Class, NewCalendarRecord());
  RecordFromEntryFields(reply, working.Get());
  if (format == ItemDataNative) {
    MoveToCaller(working.Get(), *static_cast<CA_CALENDAR_DATA*>(item));
    return ResultOk;
  }
  if (format == ItemDataVersit) {
    return MapConverterResultCA(ConvertToVersit(CrandelKindCalendar, &working.Get(), static_cast<VERSIT_DATA*>(item)));
  }
  return ResultOk;
}

uint32_t CQelCalendarContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    const uint32_t location = (id->index & kTemporaryIndexMask) != 0 ? 0 : LocationOf(*id);
    return WriteEntry(location, format, item);
  });
}

uint32_t CQelCalendarContent::WriteEntry(uint32_t location, uint32_t format, void* item) {
  std::unique_ptr<WorkingRecord> converted;
  const CA_CALENDAR_DATA* record = nullptr;
  if (format == ItemDataNative) {
    record = static_cast<const CA_CALENDAR_DATA*>(item);
    if (record->size != CalendarDataSize) return ErrorBadArgument;
  } else if (format == ItemDataVersit) {
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    converted = std::make_unique<WorkingRecord>(WorkingRecord::Owner::Converter, NewCalendarRecord());
    const uint32_t status = MapConverterResultCA(ConvertFromVersit(CrandelKindCalendar, versit, &converted->Get()));
    if (status != ResultOk) return status;
    const uint32_t valid = ValidateCalendarRecord(&converted->Get());
    if (valid != ResultOk) return valid;
    record = &converted->Get();
  } else {
    return ErrorBadArgument;
  }

  CALENDAR_ENTRY_MSG request{0, location, 0, {}, nullptr};
  const EntryMessageTexts requestTexts{request};
  if (record->entryType == CalendarEntrySecondList) {
    BuildKind2EntryFields(location, *record, request);
  } else {
    BuildCalendarEntryFields(location, *record, request);
  }
  return MapCalendarResult(Send(VeskMsgCalendarWrite, &request));
}

uint32_t CQelCalendarContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    RequireFolder(*id);
    return DeleteEntry(LocationOf(*id));
  });
}

uint32_t CQelCalendarContent::DeleteEntry(uint32_t location) {
  CALENDAR_DELETE_MSG request{CalendarDeleteMsgSize, location};
  return MapCalendarResult(Send(VeskMsgCalendarDelete, &request));
}

uint32_t CQelCalendarContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    core::CheckPointer(item);
    if (format == ItemDataNative) {
      auto* record = static_cast<CA_CALENDAR_DATA*>(item);
      if (record->size != CalendarDataSize) throw uint32_t{ErrorBadArgument};
      FreeCalendarRecordFields(*record);
    } else if (format == ItemDataVersit) {
      content::FreeVersitItem(item);
    }
  });
}

uint32_t CQelCalendarContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(item);
    if (format == ItemDataNative) return ValidateCalendarRecord(static_cast<const CA_CALENDAR_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ResultOk;
  });
}

uint32_t CQelCalendarContent::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    LocationOf(*id);
  });
}
