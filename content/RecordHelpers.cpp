/*
 * Checks and converts keys, strings, converter statuses, versit records and phone numbers; the key
 * and string conversions throw their failures as uint32_t result codes, while the versit check
 * returns its code.
 */
#include "content/RecordHelpers.h"

#include "RuvResultCodes.h"
#include "platform/Text.h"

void KeyToU64(uint32_t keyLength, const uint8_t* key, uint64_t* out) {
  if (IsBadCodePtr(key) || IsBadCodePtr(out) || keyLength != 8) throw uint32_t{ErrorBadPointer};
  uint64_t value = 0;
  // Earlier bytes move up 8 bits each step: six zero bytes followed by 01 02 give 0x0102, or 258.
  for (uint32_t at = 0; at < 8; ++at) value = (value << 8) | key[at];
  *out = value;
}

BSTR CopyBstr(const WCHAR* text) {
  if (IsBadCodePtr(text)) return nullptr;
  BSTR first = SysAllocString(text);
  if (first == nullptr) throw static_cast<uint32_t>(E_OUTOFMEMORY);
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(first), SysStringByteLen(first));
  SysFreeString(first);
  return copy;
}

uint32_t MapConverterResultCA(int32_t status) {
  // A negative status passes through unchanged as its own code; 7 and above end as ResultOk.
  if (status < 0) return static_cast<uint32_t>(status);
  switch (status) {
    case 0:
      return ResultOk;
    case 1:
      return ErrorConverterResult1;
    case 2:
      return ErrorConverterResult2;
    case 3:
    case 4:
    case 5:
    case 6:
      return ErrorConverterResultOther;
    default:
      return ResultOk;
  }
}

uint32_t ValidateVersitData(const VERSIT_DATA* versit) {
  if (versit->size != sizeof(VERSIT_DATA) || versit->length == 0 || IsBadCodePtr(versit->text)) {
    return ErrorBadArgument;
  }
  return ResultOk;
}

uint32_t ValidatePhoneNumber(const ITEM_ADDRESS* address) {
  if (IsBadCodePtr(address) || IsBadCodePtr(address->address)) return PhoneNumberNumeric;
  // An empty address never enters the loop and counts as numeric; "+49 1" stops at the space.
  for (const WCHAR* at = address->address; *at != 0; ++at) {
    const bool numeric = (*at >= u'0' && *at <= u'9') || *at == u'+';
    if (!numeric) return PhoneNumberAlphanumeric;
  }
  return PhoneNumberNumeric;
}
