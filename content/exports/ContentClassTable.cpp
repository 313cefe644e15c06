/*
 * Creates the content object that serves one type of phone content over one access method.
 * AccessMethodOf picks the method word for a content type out of the device's access record, and
 * NewContentClass takes such a word with the type and searches a constant table of type, method
 * and construct function. The two are separate steps, and no state is kept between calls.
 * NewContentClass reports failure by throwing a uint32_t result code, so it does not return null.
 */
#include "content/exports/ContentClassTable.h"

#include <new>

#include "RuvContentAccess.h"
#include "RuvResultCodes.h"
#include "content/qel/QelBookmarkContent.h"
#include "content/qel/QelCalendarContent.h"
#include "content/qel/QelFtMmsContent.h"
#include "content/qel/QelFtSmsContent.h"
#include "content/qel/QelNotesContent.h"
#include "content/qel/QelPhoneBookContent.h"
#include "content/qel/QelVeskSmsContent.h"
#include "content/vor/VorCalendarContent.h"
#include "content/vor/VorNotesContent.h"
#include "content/vor/VorPhoneBookContent.h"
#include "content/vor/VorBookmarkContent.h"
#include "content/vor/VorMmsContent.h"
#include "content/vor/VorSmsContent.h"

namespace content {

namespace {

struct ContentClass {
  uint32_t contentType;
  uint16_t accessMethod;
  CContentConnectionBase* (*construct)();
};

// Gives each class a plain function pointer for the table. The non-throwing new answers null when
// memory runs out, which NewContentClass turns into ErrorOutOfMemory.
template <class Content>
CContentConnectionBase* Construct() {
  return new (std::nothrow) Content();
}

// The classes built so far; a content and method without one is refused.
const ContentClass kContentClasses[] = {
    {ContentCalendar, AccessMethodVesk, &Construct<CQelCalendarContent>},
    {ContentSms, AccessMethodVesk, &Construct<CQelVeskSMSContent>},
    {ContentBookmarks, AccessMethodFiles, &Construct<CQelBookmarkContent>},
    {ContentSms, AccessMethodFiles, &Construct<CQelFtSMSContent>},
    {ContentMms, AccessMethodFiles, &Construct<CQelFtMMSContent>},
    {ContentContacts, AccessMethodVesk, &Construct<CQelPhoneBookContent>},
    {ContentNotes, AccessMethodVesk, &Construct<CQelNotesContent>},
    {ContentContacts, AccessMethodPIMSync, &Construct<CVorPhoneBookContent>},
    {ContentCalendar, AccessMethodPIMSync, &Construct<CVorCalendarContent>},
    {ContentNotes, AccessMethodPIMSync, &Construct<CVorNotesContent>},
    {ContentSms, AccessMethodPIMSync, &Construct<CVorSmsContent>},
    {ContentMms, AccessMethodPIMSync, &Construct<CVorMmsContent>},
    {ContentBookmarks, AccessMethodPIMSync, &Construct<CVorBookmarkContent>},
};

}  // namespace

uint16_t AccessMethodOf(const DEVICE_ACCESS_INFO& access, uint32_t contentType) {
  switch (contentType) {
    case ContentContacts: return access.contacts;
    case ContentCalendar: return access.calendar;
    case ContentNotes: return access.notes;
    case ContentSms: return access.textMessages;
    case ContentMms: return access.multimediaMessages;
    case ContentBookmarks: return access.bookmarks;
    default: return AccessMethodNone;
  }
}

CContentConnectionBase* NewContentClass(uint32_t contentType, uint16_t accessMethod) {
  // Tells a bad type from a valid type without a row: ContentContacts with AccessMethodFiles
  // passes here, matches nothing below and ends in ErrorNotSupported. The test relies on
  // ContentContacts and ContentBookmarks being the lowest and highest type values.
  if (contentType < ContentContacts || contentType > ContentBookmarks) throw uint32_t{ErrorBadArgument};
  for (const ContentClass& candidate : kContentClasses) {
    if (candidate.contentType != contentType || candidate.accessMethod != accessMethod) continue;
    CContentConnectionBase* object = candidate.construct();
    if (object == nullptr) throw uint32_t{ErrorOutOfMemory};
    // The object comes from new and nothing here keeps it, so the caller owns it.
    return object;
  }
  throw uint32_t{ErrorNotSupported};
}

}  // namespace content
