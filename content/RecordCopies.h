// Deep copies of the family's records, in memory that the copy owns
// (process-heap blocks and BSTRs), and the frees that match them, so that a
// queued change outlives the caller's buffers.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "platform/Types.h"

// A new BSTR of a given source, else null. Throws E_OUTOFMEMORY.
void CopyStringValue(BSTR* destination, const WCHAR* source);

// A new identifier with a copy of the key; freed with FreeItemIdCopy.
CA_ITEM_ID* CopyItemId(const CA_ITEM_ID& source);
void FreeItemIdCopy(CA_ITEM_ID* id);

// Whether a contact field of this kind and subtype holds its value as a BSTR.
bool IsContactTextField(uint32_t kind, uint32_t subtype);

// The value of a contact field by its kind and subtype; the field record
// itself is not touched by the free.
// A picture (kind 1, subtype 10) is copied and freed as its block and bytes.
void* CopyContactField(const CA_CONTACT_FIELD& source);
void FreeContactField(CA_CONTACT_FIELD* field);
// The block and its bytes; nothing for null or a block of another size.
void FreeContactPicture(CA_CONTACT_PICTURE* picture);

// The copies throw ErrorOutOfMemory or E_OUTOFMEMORY and leave nothing
// allocated when they do. The source's size field has been checked.
CA_CONTACT_DATA* CopyContactRecord(const CA_CONTACT_DATA& source);
CA_CALENDAR_DATA* CopyCalendarRecord(const CA_CALENDAR_DATA& source);
CA_NOTE_DATA* CopyNoteRecord(const CA_NOTE_DATA& source);
CA_SMS_DATA* CopySmsRecord(const CA_SMS_DATA& source);
CA_MMS_DATA* CopyMmsRecord(const CA_MMS_DATA& source);
CA_BOOKMARK_DATA* CopyBookmarkRecord(const CA_BOOKMARK_DATA& source);
VERSIT_DATA* CopyVersitRecord(const VERSIT_DATA& source);

// Each frees what its copy made, then the record block.
void FreeContactRecord(CA_CONTACT_DATA* record);
// The values and arrays of every group, leaving counts 0 and arrays null; the
// record block stays.
void FreeContactRecordFields(CA_CONTACT_DATA& record);
void FreeCalendarRecord(CA_CALENDAR_DATA* record);
void FreeNoteRecord(CA_NOTE_DATA* record);
void FreeSmsRecord(CA_SMS_DATA* record);
void FreeMmsRecord(CA_MMS_DATA* record);
void FreeBookmarkRecord(CA_BOOKMARK_DATA* record);
void FreeVersitRecord(VERSIT_DATA* record);
