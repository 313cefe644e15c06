/*
 * Lists the entries of the calendar message group and turns item identifiers back into phone
 * locations. GetFolderInfo enters the single root folder in the folder table; GetIDList then
 * collects the locations of the kinds the derived class names and stores them as keys in the item
 * table, where LocationOf finds them again for reading, writing and deleting. The order matters: a
 * folder id must come from GetFolderInfo, and an index holds for the last listing alone, because a
 * new listing empties the item table first.
 */
#include "content/qel/QelCalendarGroupContent.h"

#include <memory>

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

// The location's bytes, most significant first.
void LocationToKey(uint32_t location, uint8_t key[kLocationKeyLength]) {
  // The shifts run 24, 16, 8, 0, so location 0x00012345 becomes the bytes 00 01 23 45 on any byte
  // order; KeyToLocation reverses this.
  for (uint32_t i = 0; i < kLocationKeyLength; ++i) key[i] = static_cast<uint8_t>(location >> (8 * (3 - i)));
}

uint32_t KeyToLocation(const uint8_t* key) {
  uint32_t location = 0;
  for (uint32_t i = 0; i < kLocationKeyLength; ++i) location = (location << 8) | key[i];
  return location;
}

}  // namespace

// Gives back the layer's raw answer. Callers map it themselves, since ListLocations has to
// recognise CalendarStatusNoEntry before mapping.
uint32_t CQelCalendarGroupContent::Send(uint32_t messageId, void* record) {
  return VeskSendMessage(RequireConnection(), messageId, record);
}

uint32_t CQelCalendarGroupContent::GetFolderInfo(CA_FOLDER_INFO* root) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(root);
    folders_.Clear();
    platform::BstrOwner name(SysAllocString(u"\\"));
    platform::BstrOwner path(SysAllocString(u"\\"));
    // Both strings exist before root is written, so running out of memory leaves the caller's
    // record untouched and the owners free whichever string was made.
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

void CQelCalendarGroupContent::RequireFolder(const CA_ITEM_ID& id) {
  uint32_t deviceFolder = 0;
  // The mapped folder is not needed; the call is made for its failure on an unknown id.
  core::ThrowIfFailed(folders_.GetDeviceFolder(id.folderId, &deviceFolder));
}

uint32_t CQelCalendarGroupContent::LocationOf(const CA_ITEM_ID& id) {
  uint32_t keyLength = 0;
  uint8_t* key = nullptr;
  core::ThrowIfFailed(items_.GetKey(id.index, &keyLength, &key));
  // Takes over the key before the length is tested, so the throw below does not leak it.
  const content::KeyBlock owned(key);
  if (keyLength != kLocationKeyLength || key == nullptr) throw uint32_t{ErrorBadArgument};
  return KeyToLocation(key);
}

uint32_t CQelCalendarGroupContent::GetIDList(uint32_t folderId, CA_ID_LIST* list) {
  return core::Guarded([&]() -> uint32_t {
    uint32_t deviceFolder = 0;
    const uint32_t begun = BeginListing(folderId, list, deviceFolder);
    if (begun != ResultOk) return begun;
    std::vector<uint32_t> locations;
    const uint32_t result = ListLocations(locations);
    // BeginListing has already emptied the caller's list, so a failure, a cancel or a phone
    // without entries leaves it with count 0 and no block.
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
    // Handed over last: if something throws in the loop, the owner frees the block and the list
    // stays empty.
    list->items = items.release();
    return result;
  });
}

// Works in two passes: it first asks for every kind and adds up the counts, then copies the
// locations with a progress event and a pause for each. With 3 and 2 entries the total is 5, which
// makes five events and about 100 ms of pauses.
uint32_t CQelCalendarGroupContent::ListLocations(std::vector<uint32_t>& locations) {
  struct KindList {
    CALENDAR_LIST_MSG reply;
    platform::TaskMemOwner<uint32_t> locations;
  };
  std::vector<std::unique_ptr<KindList>> lists;
  // 64 bits wide, so that adding several 32-bit counts cannot wrap and slip under the limit below.
  uint64_t total = 0;
  for (uint8_t kind : ListedKinds()) {
    auto list = std::make_unique<KindList>(KindList{{CalendarListMsgSize, CalendarListAllKinds, kind, 0, 0, 0, nullptr}, nullptr});
    const uint32_t answer = Send(VeskMsgCalendarList, &list->reply);
    // Taken over before the answer is examined, so the early returns free the phone's array too.
    list->locations.reset(list->reply.locations);
    // "No entries" is an empty first list.
    if (lists.empty() && answer != ResultOk && answer != CalendarStatusNoEntry) return MapCalendarResult(answer);
    // A count left in a failed reply must not be used. For the first kind this is reached with "no
    // entry" alone, for later kinds with any failure.
    if (answer != ResultOk) list->reply.count = 0;
    total += list->reply.count;
    lists.push_back(std::move(list));
  }
  // Indexes past this one read as new items' temporary indexes: a listing
  // that handed them out would have a replacement written as an addition.
  if (total > CItemIdMap::HighestListedIndex) return ErrorNotSupported;

  for (const auto& list : lists) {
    const CALENDAR_LIST_MSG& reply = list->reply;
    // Cancel is tested before each entry, so it takes effect after one pause at most. A reply with
    // a count but no array adds nothing.
    for (uint32_t i = 0; reply.locations != nullptr && i < reply.count && !IsCancelled(); ++i) {
      PostEvent(CaEventListProgress);
      Sleep(kListingPauseMs);
      locations.push_back(reply.locations[i]);
    }
  }
  // A partial listing is dropped whole, including when the cancel arrives after the last entry.
  if (IsCancelled()) {
    locations.clear();
    return ErrorCancelled;
  }
  return ResultOk;
}

uint32_t CQelCalendarGroupContent::ValidateItemId(CA_ITEM_ID* id) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    // Looks in the item table alone; the phone is not asked whether the entry still exists.
    LocationOf(*id);
  });
}
