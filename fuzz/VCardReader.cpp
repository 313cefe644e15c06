// The converter's vCard reader on arbitrary text. Whatever it reads must
// write back and read again to the same record, so that a contact copied
// through vCard text loses nothing.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/Memory.h"
#include "platform/Text.h"
#include "VersitRoundTrip.h"
#include "sim/crandel/VCard.h"

namespace {

// Compares two contact records field by field, as the check that ReadWriteReadAgain runs after the
// second read. SameRecord walks the field groups in step, and SameValue picks the comparison by
// kind and subtype, because one untyped pointer leads to a block, a picture, a set of texts or a
// single text. Texts end in SameText, which takes null and empty as equal.
bool SameText(const WCHAR* left, const WCHAR* right) {
  const uint32_t leftBytes = left == nullptr ? 0 : SysStringByteLen(const_cast<BSTR>(left));
  const uint32_t rightBytes = right == nullptr ? 0 : SysStringByteLen(const_cast<BSTR>(right));
  return leftBytes == rightBytes && (leftBytes == 0 || std::memcmp(left, right, leftBytes) == 0);
}

bool SameValue(const CA_CONTACT_FIELD& a, const CA_CONTACT_FIELD& b) {
  // A block field read from a field of no property of its own keeps no value.
  const bool block = (a.kind == 1 && (a.subtype == 9 || a.subtype == 10)) || (a.kind == 3 && a.subtype == 0x100);
  // Settles the null cases before the casts below follow the pointers: two nulls match, and null
  // against a block differs.
  if (block && (a.value == nullptr || b.value == nullptr)) return a.value == b.value;
  if (a.kind == 1 && a.subtype == 9) return std::memcmp(a.value, b.value, ContactBlockSize) == 0;
  if (a.kind == 1 && a.subtype == 10) {
    const auto* left = static_cast<const CA_CONTACT_PICTURE*>(a.value);
    const auto* right = static_cast<const CA_CONTACT_PICTURE*>(b.value);
    return left->byteCount == right->byteCount &&
           (left->byteCount == 0 || std::memcmp(left->bytes, right->bytes, left->byteCount) == 0);
  }
  if (a.kind == 3 && a.subtype == 0x100) {
    const auto* left = static_cast<const CA_CONTACT_STRUCTURED*>(a.value);
    const auto* right = static_cast<const CA_CONTACT_STRUCTURED*>(b.value);
    for (int i = 0; i < 7; ++i) {
      if (!SameText(left->texts[i], right->texts[i])) return false;
    }
    return true;
  }
  // Kinds outside 1 to 4 match only if both values are null; two non-null pointers count as a
  // difference.
  if (a.kind < 1 || a.kind > 4) return a.value == nullptr && b.value == nullptr;
  return SameText(static_cast<const WCHAR*>(a.value), static_cast<const WCHAR*>(b.value));
}

bool SameRecord(CA_CONTACT_DATA& left, CA_CONTACT_DATA& right) {
  const auto leftGroups = ContactGroups(left);
  const auto rightGroups = ContactGroups(right);
  for (size_t g = 0; g < leftGroups.size(); ++g) {
    // Compared before the fields, so that i stays within both arrays.
    if (*leftGroups[g].count != *rightGroups[g].count) return false;
    for (uint8_t i = 0; i < *leftGroups[g].count; ++i) {
      const CA_CONTACT_FIELD& a = (*leftGroups[g].fields)[i];
      const CA_CONTACT_FIELD& b = (*rightGroups[g].fields)[i];
      if (a.size != b.size || a.fieldId != b.fieldId || a.kind != b.kind || a.subtype != b.subtype || !SameValue(a, b)) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  // The true makes a failed write abort: each contact that could be read must also be writable.
  static const fuzz::VersitKind kContact{sim::crandel::ContactFromVersit, sim::crandel::ContactToVersit,
                                         sim::crandel::FreeContactData, true};
  return fuzz::ReadWriteReadAgain<CA_CONTACT_DATA>(kContact, bytes, size, SameRecord);
}
