/*
 * Serves contact reads from the content cache when the caller's flags allow it, and from the
 * server otherwise. A server read that succeeds is stored under content type, format and server
 * id, and a delete that succeeds removes the entry by the same server id. The cache is optional,
 * so each use first asks whether it is open.
 */
#include "content/vor/VorPhoneBookContent.h"

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "content/vor/VorRecordChecks.h"
#include "core/Guarded.h"

// Inside the destructor this call resolves to this class's own Close, which also closes the device
// cache.
CVorPhoneBookContent::~CVorPhoneBookContent() { Close(); }

uint32_t CVorPhoneBookContent::Close() {
  CVorContentBase::Close();
  CloseDeviceCache();
  return ResultOk;
}

uint32_t CVorPhoneBookContent::ReadAndCache(uint64_t serverId, uint32_t format, void* item) {
  const uint32_t read = ReadVersitItem(serverId, format, item);
  // The result of storing is ignored, so a cache that cannot take the item does not fail the read.
  if (read == ResultOk && ContentCache().IsOpen()) ContentCache().StoreItem(ContentContacts, format, serverId, item);
  return read;
}

uint32_t CVorPhoneBookContent::ReadItem(uint32_t format, uint32_t readFlags, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    core::CheckPointer(id);
    const uint32_t empty = ValidateItemBuffer(format, item);
    if (empty != ResultOk) return empty;
    if ((readFlags & CaReadFromCache) != 0 && ContentCache().IsOpen()) {
      uint64_t serverId = 0;
      // The id comes straight from the key here, so neither a cache hit nor the server read after
      // a miss goes through RequireFolder.
      KeyToU64(id->keyLength, id->key, &serverId);
      if (ContentCache().ReadItem(ContentContacts, serverId, format, item) == ResultOk) return ResultOk;
      return ReadAndCache(serverId, format, item);
    }
    RequireFolder(id->folderId);
    return ReadAndCache(ListedServerId(*id), format, item);
  });
}

uint32_t CVorPhoneBookContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    return WriteVersitItem(id->folderId, ServerIdOfWrite(*id), format, item, nullptr);
  });
}

uint32_t CVorPhoneBookContent::DeleteItem(CA_ITEM_ID* id) {
  return KeepPendingPlace([&] {
    RequireServer();
    core::CheckPointer(id);
    const uint64_t serverId = ListedServerId(*id);
    const uint32_t deleted = DeleteItemById(serverId, nullptr);
    if (deleted == ResultOk && ContentCache().IsOpen()) ContentCache().RemoveItem(ContentContacts, serverId);
    return deleted;
  });
}

uint32_t CVorPhoneBookContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireServer();
    if (format == ItemDataNative) return ValidateVorContactRecord(static_cast<const CA_CONTACT_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ErrorBadArgument;
  });
}
