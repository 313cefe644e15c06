/*
 * Keeps the layer reference and the connection that derived classes send through, and prepares
 * their listings. The reference spans the object's life, and the connection has to be closed
 * within it.
 */
#include "content/qel/QelContentBase.h"

#include "RuvResultCodes.h"
#include "core/Guarded.h"

CQelContentBase::CQelContentBase() { VeskAPI_Initialize(VeskCallerVersion, 0); }

// Does not call Close; derived classes such as CQelCalendarContent do so in their own destructors.
CQelContentBase::~CQelContentBase() { VeskAPI_Terminate(0); }

uint32_t CQelContentBase::OpenConnection(const WCHAR* serial, uint32_t* media) {
  VeskConnection opened = nullptr;
  const uint32_t result = VeskOpenConnectionUsingSN(serial, media, &opened);
  if (result != ResultOk) return result;
  connection_ = opened;
  VeskRegisterNotificationIF(connection_, VeskRegisterOn, this);
  SetDeviceSerial(serial);
  SetMedia(*media);
  return ResultOk;
}

uint32_t CQelContentBase::Close() {
  if (connection_ == nullptr) return ResultOk;
  VeskRegisterNotificationIF(connection_, VeskRegisterOff, this);
  const uint32_t result = VeskCloseConnection(connection_);
  // Cleared even when the close fails, so the handle is not used again.
  connection_ = nullptr;
  return result;
}

VeskConnection CQelContentBase::RequireConnection() const {
  if (connection_ == nullptr) throw uint32_t{ErrorNoConnection};
  return connection_;
}

uint32_t CQelContentBase::BeginListing(uint32_t folderId, CA_ID_LIST* list, uint32_t& deviceFolder) {
  RequireConnection();
  core::CheckPointer(list);
  ClearCancel();
  // Emptied before the folder is checked, so even a listing refused for its folder invalidates the
  // earlier indexes.
  items_.Clear();
  const uint32_t known = folders_.GetDeviceFolder(folderId, &deviceFolder);
  if (known != ResultOk) return known;
  list->count = 0;
  list->items = nullptr;
  return ResultOk;
}

void CQelContentBase::OnConnectionEvent(VeskConnection, uint32_t) { ReportConnectionLost(); }

void CQelContentBase::OnNotification(uint32_t, const void*) {}
