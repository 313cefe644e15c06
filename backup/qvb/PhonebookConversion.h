// The phonebook item of an old content file: UTF-16LE records of tagged
// fields, each record turned into a contact record, then into vCard text by
// the converter library, and added to the contacts section.
//
// After two bytes that are not read, a field is a 3-digit tag, one separator
// character and a value of 1 to 124 characters ended by TAB (the field) or
// CR LF (the field and the record). A tag outside 200 to 299 ends the item.
#pragma once

#include <cstdint>

#include "backup/qvb/QvbRecords.h"
#include "backup/qvb/SectionVectors.h"
#include "outside/Crandel.h"

// 0 whatever the item holds; ErrorBadPointer for a null section table or
// element, ErrorBadArgument for an empty content or a type other than
// CrandelKindContact.
uint32_t ParsePhonebookItem(uint32_t type, CSectionVector* sections, QVBElement* element);

namespace backup {

// The tag at `position`: 6 bytes read as a decimal literal, 0 without digits.
uint32_t ReadTag(uint32_t position, uint32_t length, const uint8_t* content, uint32_t* size, uint32_t* tag);
// 0 for a value ended by TAB, ErrorNoMoreItems for one ended by CR LF (whose
// 4 bytes `size` then counts), ErrorNotFound for an empty value,
// ErrorShortRead when no terminator lies inside the content within 125
// characters. A terminator counts only when all of its bytes lie inside.
uint32_t ReadTagValue(uint32_t position, uint32_t length, const uint8_t* content, uint32_t* size, BSTR* value);

}  // namespace backup
