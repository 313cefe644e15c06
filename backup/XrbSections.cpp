/*
 * Translates a section's GUID into its category and content bits by searching a fixed table, and
 * adds those bits to the header masks. FoldSectionIntoMasks relies on SectionKindOf for the lookup
 * and only ever sets bits, so sections can be folded in whatever order and more than once with the
 * same result.
 */
#include "backup/XrbSections.h"

#include <iterator>

namespace backup {

namespace {

struct KnownSection {
  // A reference, so the GUID it is bound to must live as long as the table.
  const GUID& guid;
  XrbSectionKind kind;
};

// Sections that share a content bit are told apart by the sub bits: vCalendar and notes both carry
// BackupCalendarBit. For user files the sub bits name the memory instead.
const KnownSection kKnownSections[] = {
    {XrbSectionFull, {SectionCategoryDeviceContent, BackupFullBit, 0}},
    {XrbSectionContacts, {SectionCategoryDeviceContent, BackupContactsBit, 0}},
    {XrbSectionCalendar, {SectionCategoryDeviceContent, BackupCalendarBit, 0}},
    {XrbSectionSettings, {SectionCategoryDeviceContent, BackupSettingsBit, 0}},
    {XrbSectionMessages, {SectionCategoryDeviceContent, BackupMessagesBit, 0}},
    {XrbSectionBookmarks, {SectionCategoryDeviceContent, BackupBookmarksBit, 0}},
    {XrbSectionVCard, {SectionCategoryContentTransfer, BackupContactsBit, 0}},
    {XrbSectionVCalendar, {SectionCategoryContentTransfer, BackupCalendarBit, BackupSubCalendar}},
    {XrbSectionNotes, {SectionCategoryContentTransfer, BackupCalendarBit, BackupSubNotes}},
    {XrbSectionVMsg, {SectionCategoryContentTransfer, BackupMessagesBit, BackupSubSms}},
    {XrbSectionMms, {SectionCategoryContentTransfer, BackupMessagesBit, BackupSubMms}},
    {XrbSectionCtBookmarks, {SectionCategoryContentTransfer, BackupBookmarksBit, 0}},
    {XrbSectionPhoneFiles, {SectionCategoryUserFiles, BackupUserFilesBit, MemoryPhoneBit}},
    {XrbSectionCardFiles, {SectionCategoryUserFiles, BackupUserFilesBit, MemoryCardBit}},
    {XrbSectionDiskFiles, {SectionCategoryUserFiles, BackupUserFilesBit, MemoryDiskBit}},
};

}  // namespace

XrbSectionKind SectionKindOf(const GUID& guid) {
  for (const KnownSection& known : kKnownSections) {
    if (known.guid == guid) return known.kind;
  }
  // An unknown GUID is no error; its zero bits leave the masks unchanged.
  return {SectionCategoryOther, 0, 0};
}

void FoldSectionIntoMasks(const GUID& guid, XrbMasks& masks) {
  const XrbSectionKind kind = SectionKindOf(guid);
  switch (kind.category) {
    case SectionCategoryDeviceContent:
      masks.deviceContent |= kind.contentBits;
      masks.deviceSub |= kind.subBits;
      break;
    case SectionCategoryContentTransfer:
      masks.contentTransfer |= kind.contentBits;
      masks.contentTransferSub |= kind.subBits;
      break;
    // User files count on both sides. A card section sets BackupUserFilesBit in both content masks
    // and MemoryCardBit in both sub masks.
    case SectionCategoryUserFiles:
      masks.deviceContent |= kind.contentBits;
      masks.contentTransfer |= kind.contentBits;
      masks.deviceSub |= kind.subBits;
      masks.contentTransferSub |= kind.subBits;
      break;
    default:
      break;
  }
}

}  // namespace backup
