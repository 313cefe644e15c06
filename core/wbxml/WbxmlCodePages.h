// The WBXML code pages the library knows, and the run-time token tables that
// the decoder and encoder build from them. Every codec object owns its own
// tables; nothing here is shared between objects or threads.
#pragma once

#include <cstdint>

#include "core/WbxmlAttributeInfo.h"
#include "core/WbxmlVectors.h"
#include "platform/Types.h"

// Code page numbers as the codec keeps them.
inline constexpr uint32_t WbxmlNoCodePage = 0;
// The document's public identifier is 1, WBXML's "unknown": no tables apply.
inline constexpr uint32_t WbxmlUnknownCodePage = 1;
inline constexpr uint32_t WbxmlCharacteristicPage = 2;  // root "CHARACTERISTIC-LIST"
inline constexpr uint32_t WbxmlAssemblyPage = 3;        // root "ASSEMBLY"

// AttributeTokenByKey's answer when no row matches.
inline constexpr uint32_t WbxmlNoToken = 0xFFFFFFFF;

struct WbxmlTagRow {
  const WCHAR* name;
  uint32_t token;  // only the low byte is used
};

struct WbxmlPublicIdEntry {
  uint32_t codePage;  // 0xFFFFFFFF ends the map
  uint32_t publicId;
};

extern const WbxmlPublicIdEntry kWbxmlPublicIdMap[];

// Number -> name (owns the names as BSTRs) and name -> number (points at the
// same names, owns its number cells). For a code page the number is the tag
// token; the encoder's string table uses it with string-table offsets.
struct WbxmlNameTables {
  CStringVector* numberToName;
  CBYTEStringVector* nameToNumber;
};

// Token -> attribute record (owns the records and their strings) and
// {name, value prefix} -> token (points at the same strings).
struct WbxmlAttributeTables {
  CAttributeByteVector* tokenToAttribute;
  CBYTEAttributeVector* attributeToToken;
};

struct WbxmlTablePair {
  WbxmlAttributeTables* attributes;
  WbxmlNameTables* tags;
};

struct WbxmlCodePages {
  const WbxmlPublicIdEntry* publicIds;
  WbxmlTablePair* tables;
};

uint32_t CreateCodePages(WbxmlCodePages* pages);
uint32_t FreeCodePages(WbxmlCodePages* pages);
uint32_t CreateNameTables(WbxmlNameTables* tables);
uint32_t FreeNameTables(WbxmlNameTables* tables);
// Appends the rows of page 2 or 3; rows loaded earlier win every look-up.
// 0x80100025 for any other page, with nothing added.
uint32_t LoadCodePage(WbxmlCodePages* pages, uint32_t page);

uint32_t CodePageFromPublicId(const WbxmlPublicIdEntry* map, uint32_t publicId, uint32_t* page);
uint32_t PublicIdFromCodePage(const WbxmlPublicIdEntry* map, uint32_t page, uint32_t* publicId);

// Look-ups; misses are not errors. Names and records stay owned by the tables.
uint32_t TagNameByToken(WbxmlCodePages* pages, uint32_t token, const WCHAR** name);
// Tag names compare ignoring case; a miss leaves *token as it was.
uint32_t TagTokenByName(WbxmlCodePages* pages, const WCHAR* name, uint32_t* token);
uint32_t AttributeByToken(WbxmlCodePages* pages, uint32_t token, const WBXML_ATTRIBUTE_INFO** attribute);
// WbxmlNoToken when no row has this name and value prefix (or lack of one).
uint32_t AttributeTokenByKey(WbxmlCodePages* pages, const WBXML_ATTRIBUTE_INFO* key, uint32_t* token);

// Both take ownership of what they are given, also when they fail (a null name
// or record answers 0x80100015 like a failed allocation).
uint32_t AddNameRow(WbxmlNameTables* tables, uint32_t number, BSTR name);
// `attribute` is a `new` record whose strings are BSTRs.
uint32_t AddAttributeRow(WbxmlAttributeTables* tables, uint32_t token, WBXML_ATTRIBUTE_INFO* attribute);
uint32_t NameTablesCount(WbxmlNameTables* tables);
uint32_t NameTablesNameAt(WbxmlNameTables* tables, uint32_t index, const WCHAR** name);
