// A contact between the PIM family's native record (PIM_CONTACT_DATA) and
// the fields of the phonebook message group, the phone memory's identifier
// of an entry, and the map of the group's statuses for the PIM family.
//
// The PIM fields are those of the content-access contacts with other type
// numbers and task memory: one PIM type per content-access kind and subtype,
// so that both read and write through the phonebook code they share.
#pragma once

#include <cstdint>

#include "RuvPIM.h"
#include "content/qel/PhoneBookFields.h"
#include "outside/VeskPhonebook.h"

// The result of a phonebook message for a PIM handle. It differs from the
// content-access map at 829, which is unexpected here.
uint32_t MapPhonebookResult(uint32_t status);

// The record a read reply's fields make, group by group in reply order: task
// memory arrays and addresses, new BSTR texts. Fields the record has no type
// for are left out. Throws ErrorOutOfMemory, leaving what was made for
// FreePimContactRecordFields.
void PimContactFromEntryFields(const PHONEBOOK_ENTRY_MSG& reply, PIM_CONTACT_DATA& record);

// Fills a write request with the fields the memory takes, groups in order,
// with a combined name in place of the first name part it does not take when
// the record has no full name; answers the count, 0 with nothing made.
// Released with FreePhoneBookWriteMessage. Throws ErrorBadArgument for more
// fields than the request's u8 count holds.
uint32_t BuildPimContactFields(const PIM_CONTACT_DATA& record, const PhonebookMemoryRules& rules,
                               PHONEBOOK_WRITE_MSG& request);

// Frees every field's text or address (its seven slots and block) and the
// arrays, leaving counts 0 and arrays null.
void FreePimContactRecordFields(PIM_CONTACT_DATA& record);

// Offsets of the contact identifier's trailer.
inline constexpr size_t ContactUidSignatureOffset = 243;
inline constexpr size_t ContactUidMemoryOffset = 248;
inline constexpr size_t ContactUidLocationOffset = 249;
inline constexpr size_t ContactUidValueOffset = 251;

// The identifier of the entry a read reply holds: its texts as the
// fingerprint, then PimUidSignature, 0, the phone memory 5, the location and the
// entry's value, most significant bytes first.
PIM_UID BuildContactUid(const PHONEBOOK_ENTRY_MSG& reply);
uint16_t ContactUidLocation(const PIM_UID& uid);
