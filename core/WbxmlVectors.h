// The keyed lists the WBXML code-page tables and string tables are built from.
//
// The number -> name side owns the strings (BSTRs); the name -> number side
// points at the same strings and owns its number cells, each a `new uint32_t`.
#pragma once

#include <cstdint>

#include "core/VeskSecureVector.h"
#include "core/WbxmlAttributeInfo.h"

// Number -> UTF-16 string; the value is a BSTR, freed by SysFreeString.
class CStringVector : public CVeskSecureVector<uint32_t, OLECHAR> {
 protected:
  bool IsKeyEqual(const uint32_t* wanted, const uint32_t* candidate) override;
  void FreeValue(Entry* entry, OLECHAR* value) override;
};

// UTF-16 name -> number, names compared without regard to letter case; the
// names are not owned.
class CBYTEStringVector : public CVeskSecureVector<const WCHAR*, uint32_t> {
 protected:
  bool IsKeyEqual(const WCHAR* const* wanted, const WCHAR* const* candidate) override;
  void FreeValue(Entry* entry, uint32_t* value) override;
};

// {attribute name, value prefix} -> token. The names match without regard to
// letter case, and so do the prefixes, where both are present; a key with a
// prefix never matches one without. The token field is not part of the key.
class CBYTEAttributeVector : public CVeskSecureVector<WBXML_ATTRIBUTE_INFO, uint32_t> {
 protected:
  bool IsKeyEqual(const WBXML_ATTRIBUTE_INFO* wanted, const WBXML_ATTRIBUTE_INFO* candidate) override;
  void FreeValue(Entry* entry, uint32_t* value) override;
};

// Token -> attribute record. The record is a `new WBXML_ATTRIBUTE_INFO`
// whose name and value prefix are BSTRs; all three are freed with it.
class CAttributeByteVector : public CVeskSecureVector<uint32_t, WBXML_ATTRIBUTE_INFO> {
 protected:
  bool IsKeyEqual(const uint32_t* wanted, const uint32_t* candidate) override;
  void FreeValue(Entry* entry, WBXML_ATTRIBUTE_INFO* value) override;
};
