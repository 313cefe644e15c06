/*
 * Supplies the key comparison and the value release of four keyed lists. Names and their attribute
 * records are freed on the number-to-name side, while the name-to-number side frees only its
 * number cells. A list keyed by names must therefore not be searched after the list that owns
 * those strings has freed them.
 */
#include "core/WbxmlVectors.h"

#include "core/MemoryHelpers.h"
#include "platform/CodePages.h"

namespace {

// A null on either side means no match, so two null names are not equal either.
bool NamesEqual(const WCHAR* left, const WCHAR* right) {
  return !IsBadCodePtr(left) && !IsBadCodePtr(right) && _wcsicmp(left, right) == 0;
}

}  // namespace

bool CStringVector::IsKeyEqual(const uint32_t* wanted, const uint32_t* candidate) { return *wanted == *candidate; }

void CStringVector::FreeValue(Entry*, OLECHAR* value) { SafeSysFreeString(value); }

bool CBYTEStringVector::IsKeyEqual(const WCHAR* const* wanted, const WCHAR* const* candidate) {
  return NamesEqual(*wanted, *candidate);
}

void CBYTEStringVector::FreeValue(Entry*, uint32_t* value) { delete value; }

bool CBYTEAttributeVector::IsKeyEqual(const WBXML_ATTRIBUTE_INFO* wanted, const WBXML_ATTRIBUTE_INFO* candidate) {
  if (!NamesEqual(wanted->name, candidate->name)) return false;
  const bool wantedHasPrefix = !IsBadCodePtr(wanted->valuePrefix);
  const bool candidateHasPrefix = !IsBadCodePtr(candidate->valuePrefix);
  if (wantedHasPrefix != candidateHasPrefix) return false;
  // With both prefixes absent the name alone decides. {type, null} matches {TYPE, null}, but not
  // {type, a}.
  return !wantedHasPrefix || NamesEqual(wanted->valuePrefix, candidate->valuePrefix);
}

void CBYTEAttributeVector::FreeValue(Entry*, uint32_t* value) { delete value; }

bool CAttributeByteVector::IsKeyEqual(const uint32_t* wanted, const uint32_t* candidate) { return *wanted == *candidate; }

void CAttributeByteVector::FreeValue(Entry*, WBXML_ATTRIBUTE_INFO* value) {
  if (IsBadCodePtr(value)) return;
  // The strings go first, because their pointers are kept in the record deleted last.
  SafeSysFreeString(const_cast<BSTR>(value->name));
  SafeSysFreeString(const_cast<BSTR>(value->valuePrefix));
  delete value;
}
