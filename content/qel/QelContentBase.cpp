#include "content/qel/QelContentBase.h"

#include "RuvResultCodes.h"

CQelContentBase::CQelContentBase() { VeskAPI_Initialize(VeskCallerVersion, 0); }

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
  connection_ = nullptr;
  return result;
}

VeskConnection CQelContentBase::RequireConnection() const {
  if (connection_ == nullptr) throw uint32_t{ErrorNoConnection};
  return connection_;
}

void CQelContentBase::OnConnectionEvent(VeskConnection, uint32_t) { ReportConnectionLost(); }

void CQelContentBase::OnNotification(uint32_t, const void*) {}
