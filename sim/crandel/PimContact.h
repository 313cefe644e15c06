// The PIM family's contacts (PIM_CONTACT_DATA) to and from vCard text, in
// the form of VCard.h: each PIM type stands for the content-access kind and
// subtype of the same phone field (names FN and N, numbers TEL by their
// types, EMAIL, URL, ADR from the seven-slot address, NOTE); a type without
// one travels as X-CRANDEL-FIELD, so that a round trip keeps every field in
// its group's order. A vCard property the PIM record has no type for
// (a birthday, a photo) is not read.
//
// Memory as the PIM handlers free it: the text made is a block of the global
// operator new; a record read gets its arrays and addresses in COM task
// memory and its texts as BSTRs, which FreePimContactData releases.
#pragma once

#include <cstdint>

#include "outside/Crandel.h"

namespace sim::crandel {

int32_t PimContactToVersit(const void* record, VERSIT_DATA* out);
int32_t PimContactFromVersit(const VERSIT_DATA* text, void* record);
int32_t FreePimContactData(void* record);

}  // namespace sim::crandel
