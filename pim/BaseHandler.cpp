/*
 * Shares among the PIM handlers the work none of them should repeat: passing a device event on,
 * translating converter statuses and phone times, and releasing what the converter allocated. The
 * constructor registers the handle and loads the converter, and the two functions in `pim` consult
 * that same single instance, so both depend on it still being loaded.
 */
#include "pim/BaseHandler.h"

#include <new>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/HandleCalls.h"
#include "platform/Time.h"

CBaseHandler::CBaseHandler() : CHandleBase(core::HandleKind::PimHandler) { LoadConverterLibrary(); }

void CBaseHandler::ReportEvent(uint32_t contentType, uint32_t event, uint8_t* uid) {
  const core::Delivery delivery(PimDeHandleSet(), Handle());
  if (!delivery.Entered()) return;
  // Callbacks and listeners are kept as `void*`, and these casts adjust nothing: a listener must
  // have been stored as exactly a `CPIMNotify*`.
  ForEachCallbackThenListener(
      [&](void* callback) { reinterpret_cast<PimNotifyCallback>(callback)(contentType, event, uid); },
      [&](void* listener) { static_cast<CPIMNotify*>(listener)->PIMNotify(contentType, event, uid); });
}

uint32_t MapConverterResult(int32_t status) {
  constexpr int32_t kHighestKnownStatus = 6;
  // The content-access map passes the statuses it does not know as they are.
  if (status < 0 || status > kHighestKnownStatus) return ErrorUnexpected;
  return MapConverterResultCA(status);
}

uint32_t DeviceLocalTimeToTm(const PIM_DATE_TIME* block, uint32_t fields[6]) {
  SYSTEMTIME local{};
  local.wYear = block->year;
  local.wMonth = block->month;
  local.wDay = block->day;
  local.wHour = block->hour;
  local.wMinute = block->minute;
  local.wSecond = block->second;
  FILETIME localFile{};
  FILETIME universalFile{};
  SYSTEMTIME universal{};
  // The first failing step ends the chain; a month of 0, for instance, leaves the block's own
  // fields as the result.
  if (!SystemTimeToFileTime(&local, &localFile) || !LocalFileTimeToFileTime(&localFile, &universalFile) ||
      !FileTimeToSystemTime(&universalFile, &universal)) {
    universal = local;
  }
  fields[0] = universal.wSecond;
  fields[1] = universal.wMinute;
  fields[2] = universal.wHour;
  fields[3] = universal.wDay;
  // March 2010 gives month 2 and year 110.
  fields[4] = universal.wMonth - 1u;
  fields[5] = universal.wYear - 1900u;
  return ResultOk;
}

namespace pim {

uint32_t FreeVersitText(VERSIT_DATA& versit) {
  if (!core::ConverterLibrary::Instance().IsLoaded()) return ErrorNotAvailable;
  if (versit.size != sizeof(VERSIT_DATA)) return ErrorBadArgument;
  uint8_t* text = versit.text;
  // Zeroing clears the size too, so the pointer is saved first.
  versit = VERSIT_DATA{};
  if (text != nullptr) ::operator delete(text);
  return ResultOk;
}

int32_t FreeLoadedConverterData(uint32_t kind, void* record) {
  return static_cast<int32_t>(core::ConverterLibrary::Instance().Use([&](const core::ConverterFunctions& converter) {
    return static_cast<uint32_t>(converter.freeConverterData(kind, record));
  }));
}

}  // namespace pim
