/*
 * Decides whether two records hold equal content, following their pointers instead of comparing
 * addresses. Each record is checked from the outside in: counts and lengths first, then the fixed
 * part of each array entry, then the text or block it points at. That order is needed, because a
 * length taken from one record is used to read both. Absent and present never match, even when the
 * present side is empty.
 */
#include "content/RecordComparisons.h"

#include <cstddef>
#include <cstring>

#include "content/RecordCopies.h"

namespace {

// Both absent, or both present with the same `length` bytes.
bool SameBytes(const void* one, const void* other, size_t length) {
  // Comparing the pointers here is true only when both are null. With both present and a length of
  // 0 the result is true.
  if (one == nullptr || other == nullptr) return one == other;
  return std::memcmp(one, other, length) == 0;
}

bool SameText(BSTR one, BSTR other) {
  if (one == nullptr || other == nullptr) return one == other;
  // The stored byte length is used, not a search for a terminator, so text after an embedded zero
  // character counts too. A null text and an empty one differ.
  const uint32_t length = SysStringByteLen(one);
  return length == SysStringByteLen(other) && std::memcmp(one, other, length) == 0;
}

bool SamePicture(const CA_CONTACT_PICTURE& one, const CA_CONTACT_PICTURE& other) {
  // The comparison stops before the bytes pointer, since two equal pictures normally hold their
  // bytes at different addresses.
  return SameBytes(&one, &other, offsetof(CA_CONTACT_PICTURE, bytes)) &&
         SameBytes(one.bytes, other.bytes, one.byteCount);
}

bool SameStructured(const CA_CONTACT_STRUCTURED& one, const CA_CONTACT_STRUCTURED& other) {
  if (one.size != other.size) return false;
  for (size_t at = 0; at < std::size(one.texts); ++at) {
    if (!SameText(one.texts[at], other.texts[at])) return false;
  }
  return true;
}

// The two fields' kinds and subtypes are equal.
bool SameContactValue(const CA_CONTACT_FIELD& one, const CA_CONTACT_FIELD& other) {
  // Past this line both values are present. The form is then read from the first field alone,
  // which is valid because the caller has already matched kind and subtype.
  if (one.value == nullptr || other.value == nullptr) return one.value == other.value;
  if (one.kind == ContactFieldKind1 && one.subtype == ContactSubtypeBlock) {
    return SameBytes(one.value, other.value, ContactBlockSize);
  }
  if (one.kind == ContactFieldKind1 && one.subtype == ContactSubtypePicture) {
    return SamePicture(*static_cast<const CA_CONTACT_PICTURE*>(one.value),
                       *static_cast<const CA_CONTACT_PICTURE*>(other.value));
  }
  if (one.kind == ContactFieldKind3 && one.subtype == ContactSubtypeStructured) {
    return SameStructured(*static_cast<const CA_CONTACT_STRUCTURED*>(one.value),
                          *static_cast<const CA_CONTACT_STRUCTURED*>(other.value));
  }
  // For example, kind 3 with subtype 0x110 goes on to the text comparison, while a kind outside
  // the four known ones gives false even for identical values.
  if (!IsContactTextField(one.kind, one.subtype)) return false;
  return SameText(static_cast<BSTR>(one.value), static_cast<BSTR>(other.value));
}

bool SameContactFields(uint8_t count, const CA_CONTACT_FIELD* one, const CA_CONTACT_FIELD* other) {
  if (one == nullptr || other == nullptr) return one == other;
  for (uint32_t at = 0; at < count; ++at) {
    // This compares everything in front of value, including the kind and subtype that
    // SameContactValue relies on being equal.
    if (!SameBytes(&one[at], &other[at], offsetof(CA_CONTACT_FIELD, value))) return false;
    if (!SameContactValue(one[at], other[at])) return false;
  }
  return true;
}

bool SameAddresses(uint8_t count, const ITEM_ADDRESS* one, const ITEM_ADDRESS* other) {
  if (one == nullptr || other == nullptr) return one == other;
  for (uint32_t at = 0; at < count; ++at) {
    if (!SameBytes(&one[at], &other[at], offsetof(ITEM_ADDRESS, address))) return false;
    if (!SameText(one[at].address, other[at].address)) return false;
  }
  return true;
}

bool SameDate(const ITEM_DATE_TIME& one, const ITEM_DATE_TIME& other) {
  return SameBytes(&one, &other, sizeof(ITEM_DATE_TIME));
}

}  // namespace

bool SameContactRecord(const CA_CONTACT_DATA& one, const CA_CONTACT_DATA& other) {
  const auto ones = ContactGroups(one);
  const auto others = ContactGroups(other);
  for (size_t group = 0; group < ContactFieldGroupCount; ++group) {
    const uint8_t count = *ones[group].count;
    // One count serves both arrays from here on, so a mismatch has to end the comparison before
    // any entry is read.
    if (count != *others[group].count) return false;
    if (!SameContactFields(count, *ones[group].fields, *others[group].fields)) return false;
  }
  return true;
}

bool SameSmsRecord(const CA_SMS_DATA& one, const CA_SMS_DATA& other) {
  // The && chain guards the reads: textLength must match before it bounds the text comparison, and
  // addressCount before it bounds the address arrays.
  return one.flags == other.flags && one.textLength == other.textLength &&
         SameBytes(one.text, other.text, one.textLength) && one.addressCount == other.addressCount &&
         SameAddresses(one.addressCount, one.addresses, other.addresses) && SameDate(one.date, other.date);
}

bool SameMmsRecord(const CA_MMS_DATA& one, const CA_MMS_DATA& other) {
  // The data block, possibly the largest part, is compared last and only once dataSize is known to
  // be equal.
  return one.flags == other.flags && one.addressCount == other.addressCount &&
         SameAddresses(one.addressCount, one.addresses, other.addresses) && SameDate(one.date, other.date) &&
         one.dataSize == other.dataSize && SameBytes(one.data, other.data, one.dataSize);
}
