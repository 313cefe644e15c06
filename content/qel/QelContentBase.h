// What the first-family content classes that reach the phone through the
// connectivity layer share: their reference on the layer, their connection,
// its closing, the loss of the device reported as CaEvent 7, and the device
// type they serve.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "content/ContentConnectionBase.h"
#include "content/ItemIdMap.h"
#include "core/device/DeviceAccessInfo.h"
#include "core/vesk/VeskApi.h"

class CQelContentBase : public CContentConnectionBase, public IVeskNotify {
 public:
  // Unregisters the notification interface and closes the connection; 0 when
  // none is open, else the layer's answer to the close.
  uint32_t Close() override;
  uint32_t GetPlatformId() override { return DeviceTypeQel; }

  // Every call is the loss of the device: CaEvent 7 to the callbacks and
  // listeners, then the lost flag, after which the exports refuse the
  // connection.
  void OnConnectionEvent(VeskConnection connection, uint32_t event) override;
  // The classes that subscribe to notifications override it.
  void OnNotification(uint32_t notificationId, const void* payload) override;

 protected:
  // Takes one reference on the connectivity layer (its answer does not
  // matter: a layer that failed to load answers every later call).
  CQelContentBase();
  ~CQelContentBase() override;

  // Opens the connection by serial and registers this object's notification
  // interface; keeps the serial and the medium the open chose.
  uint32_t OpenConnection(const WCHAR* serial, uint32_t* media);
  // The open connection; throws ErrorNoConnection while there is none.
  VeskConnection RequireConnection() const;
  // The opening of every listing: the connection is required, the list
  // checked, the cancel cleared and the item table emptied; then the
  // caller's folder is mapped to the phone's (its failure answered) and the
  // list emptied.
  uint32_t BeginListing(uint32_t folderId, CA_ID_LIST* list, uint32_t& deviceFolder);

  CItemIdMap items_;    // the items of the last listing
  CItemIdMap folders_;  // the folders of the last folder listing

 private:
  VeskConnection connection_ = nullptr;
};
