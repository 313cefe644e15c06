// Helpers that every content class uses on the family's records. They keep no
// state.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "platform/Types.h"

// The 8-byte key read big-endian (first byte in bits 56-63). Throws
// ErrorBadPointer for a null key or out, or a length other than 8.
void KeyToU64(uint32_t keyLength, const uint8_t* key, uint64_t* out);

// A new BSTR with the text up to its first zero character; null for null.
// Throws E_OUTOFMEMORY when the first string cannot be made; null when the copy
// of it cannot.
BSTR CopyBstr(const WCHAR* text);

// A status of the vCard/vCalendar converter as a result code.
uint32_t MapConverterResultCA(int32_t status);

// ErrorBadArgument for a wrong size, an empty text or a null text pointer. The
// record pointer itself is the caller's to test.
uint32_t ValidateVersitData(const VERSIT_DATA* versit);

inline constexpr uint32_t PhoneNumberNumeric = 1;
inline constexpr uint32_t PhoneNumberAlphanumeric = 2;

// PhoneNumberNumeric when the address is missing or holds only digits and '+',
// PhoneNumberAlphanumeric as soon as another character occurs.
uint32_t ValidatePhoneNumber(const ITEM_ADDRESS* address);
