#include "backup/DECTHandler.h"

#include <new>

#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "content/exports/ContentClassTable.h"
#include "core/Guarded.h"

uint32_t CDECTHandler::Cancel() {
  return core::Guarded([&]() -> uint32_t {
    operNotify_.SetCancel();
    if (CancelEvent() == nullptr) return ErrorUnexpected;
    return SignalCancel();
  });
}

uint32_t CDECTHandler::WriteVersitRecord(const VERSIT_DATA* record) {
  return core::Guarded([&] {
    core::CheckPointer(record);
    return backup::WriteVersitRecord(*this, *record);
  });
}

uint32_t CDECTHandler::WriteMmsRecord(const CA_MMS_DATA* record) {
  return core::Guarded([&] {
    core::CheckPointer(record);
    return backup::WriteMmsRecord(*this, *record);
  });
}

namespace backup {

void ContentRelease::operator()(CContentConnectionBase* content) const {
  content->StopNotifications();
  delete content;
}

ContentOwner MakeContent(uint32_t contentType, uint16_t accessMethod) {
  CContentConnectionBase* made = nullptr;
  const uint32_t result = core::Guarded([&] { made = content::NewContentClass(contentType, accessMethod); });
  if (result == ErrorOutOfMemory) throw result;
  if (made == nullptr) return nullptr;
  ContentOwner content(made);
  core::ThrowIfFailed(content->StartNotifications());
  return content;
}

void BufferRelease::operator()(COperationBuffer* buffer) const {
  buffer->End();
  delete buffer;
}

BufferOwner MakeBuffer(CContentConnectionBase& content) {
  BufferOwner buffer(new (std::nothrow) COperationBuffer(content.GetContentType(), &content));
  if (buffer == nullptr) throw uint32_t{ErrorOutOfMemory};
  buffer->StartListening();
  const platform::BstrOwner serial(content.CopyDeviceId());
  buffer->SetDeviceId(serial.get());
  return buffer;
}

}  // namespace backup
