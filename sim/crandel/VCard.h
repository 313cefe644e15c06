// Contacts (CA_CONTACT_DATA) to and from vCard text: written as vCard 2.1,
// read from 2.1 and 3.0.
//
// Kind 1: subtype 1 FN, subtypes 2 and 4 the given and family names of one N,
// 9 BDAY (year, month and day, with hour and minute when not 0), 10 PHOTO
// (BASE64, its TYPE from the bytes). Kind 2: TEL, its types by the subtype
// (0x20 VOICE, 0x21 HOME, 0x22 WORK, 0x23 CELL;HOME, 0x24 CELL;WORK, 0x30
// FAX, 0x40 CELL, 0x42 FAX;WORK, 0x50 PAGER, 0x60 MSG). Kind 3: 0x100 ADR
// from the seven texts of the address record, 0x103 EMAIL;INTERNET, 0x110
// URL. Kind 4: 0x200 NOTE. Every other field is X-CRANDEL-FIELD with the
// parameters X-CRANDEL-KIND and X-CRANDEL-SUBTYPE. A field's id travels in
// X-CRANDEL-ID (for N: the family's and the given name's), a field size
// other than 24 in X-CRANDEL-SIZE, a TEL's subtype in X-CRANDEL-SUBTYPE, so
// that a round trip keeps every field in its group's order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "include/RuvContentAccess.h"
#include "outside/Crandel.h"

namespace sim::crandel {

// 0, or CrandelStatusBadArgument for a record of the wrong size.
int32_t WriteVCard(const CA_CONTACT_DATA& record, std::string& text);

// Fills the groups of a record of size 64 (process-heap arrays and blocks,
// BSTRs), released with FreeContactRecord. 0, CrandelStatusBadArgument for a
// record whose size is wrong, CrandelStatusMalformedText for text that is not
// one vCard 2.1 or 3.0.
int32_t ReadVCard(std::string_view text, CA_CONTACT_DATA& record);

// Frees every field's value and the group arrays; 0, or
// CrandelStatusBadArgument for a record whose size is wrong.
int32_t FreeContactRecord(CA_CONTACT_DATA& record);

// The contact kind of the converter's functions.
int32_t ContactToVersit(const void* record, VERSIT_DATA* out);
int32_t ContactFromVersit(const VERSIT_DATA* text, void* record);
int32_t FreeContactData(void* record);

}  // namespace sim::crandel
