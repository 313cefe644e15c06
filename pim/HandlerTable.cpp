/*
 * Picks and builds the handler for a content type from a fixed table, keyed by that type and the
 * access method the phone uses for it. One class may fill several rows, as CPIMSyncHandler does.
 */
#include "pim/HandlerTable.h"

#include "RuvContentAccess.h"
#include "RuvResultCodes.h"
#include "content/exports/ContentClassTable.h"
#include "pim/FtMmsHandler.h"
#include "pim/FtSmsHandler.h"
#include "pim/PIMSyncHandler.h"
#include "pim/VeskCalendarHandler.h"
#include "pim/VeskPndHandler.h"
#include "pim/VeskSmsHandler.h"

namespace pim {

namespace {

struct PimHandlerClass {
  uint32_t contentType;
  uint16_t accessMethod;
  CBaseHandler* (*construct)();
};

// Gives each class a plain function of the same type, so that a table row can hold it. A handler
// listed there needs a default constructor.
template <class Handler>
CBaseHandler* Construct() {
  return new Handler();
}

// The handlers built so far; a content and method without one is refused,
// and so are the contents the family does not serve (3, 6 and 7).
const PimHandlerClass kPimHandlers[] = {
    {ContentContacts, AccessMethodVesk, &Construct<CVeskPndHandler>},
    {ContentCalendar, AccessMethodVesk, &Construct<CVeskCalendarHandler>},
    {ContentContacts, AccessMethodPIMSync, &Construct<CPIMSyncHandler>},
    {ContentCalendar, AccessMethodPIMSync, &Construct<CPIMSyncHandler>},
    {ContentSms, AccessMethodPIMSync, &Construct<CPIMSyncHandler>},
    {ContentSms, AccessMethodVesk, &Construct<CVeskSmsHandler>},
    {ContentSms, AccessMethodFiles, &Construct<CFTSmsHandler>},
    {ContentMms, AccessMethodFiles, &Construct<CFTMmsHandler>},
};

}  // namespace

// ContentSms with AccessMethodFiles gives a CFTSmsHandler and sets bySerial to false. When nothing
// matches, the throw leaves bySerial unwritten.
std::unique_ptr<CBaseHandler> NewPimHandler(uint32_t contentType, const DEVICE_ACCESS_INFO& access, bool& bySerial) {
  const uint16_t method = content::AccessMethodOf(access, contentType);
  for (const PimHandlerClass& candidate : kPimHandlers) {
    if (candidate.contentType != contentType || candidate.accessMethod != method) continue;
    std::unique_ptr<CBaseHandler> handler(candidate.construct());
    bySerial = method == AccessMethodPIMSync;
    return handler;
  }
  throw uint32_t{ErrorNotSupported};
}

}  // namespace pim
