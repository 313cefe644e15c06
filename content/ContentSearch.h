// A find handle: one search of the PC-side store of one device, over a store
// interface of its own, without contacting the device. Only contacts and text
// messages are searched.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "content/ContentCache.h"
#include "content/ContentConnectionBase.h"
#include "content/HandleBaseCA.h"
#include "platform/Owners.h"

class CContentSearchBase : public CHandleBaseCA, public CDatabaseConnectionBase {
 public:
  CContentSearchBase(uint32_t contentType, const WCHAR* serial);
  ~CContentSearchBase() override;

  // The store opened on the device's store folder; ErrorNotInitialized when
  // the store could not be created.
  uint32_t OpenStore();
  // ErrorNotAvailable for a content type that cannot be searched,
  // ErrorBadArgument for options of another size.
  uint32_t CheckFindOptions(const CA_FIND_OPTIONS* options) const;
  // Each answers ErrorNotInitialized while the store is not open.
  uint32_t FindBegin(const CA_FIND_OPTIONS* options);
  uint32_t FindNext(uint32_t value, void* out);
  uint32_t FindEnd();
  uint32_t CloseStore();

 private:
  CContentCache cache_;
  platform::BstrOwner serial_;
  uint32_t contentType_;
};

// Whether a connection of this content type can be searched.
inline bool IsSearchableContent(uint32_t contentType) {
  return contentType == ContentContacts || contentType == ContentSms;
}
