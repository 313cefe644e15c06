// The WBXML code pages the library knows, the map between code pages and
// public identifiers, and the look-ups the decoder and encoder make: each a
// direct index by token or one hash look-up by name.
#pragma once

#include <cstdint>

#include "core/WbxmlAttributeInfo.h"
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

class WbxmlPageTables;

// The pages one codec object has loaded, in load order. A page's tables are
// built from its constant rows once per process, on first use, and shared
// unchanged by every codec object and thread; loading a page only adds it to
// this list. Where two loaded pages share a token or a name, the page loaded
// first wins every look-up.
struct WbxmlCodePages {
  const WbxmlPublicIdEntry* publicIds;
  const WbxmlPageTables* loaded[2];
  uint32_t loadedCount;
};

uint32_t CreateCodePages(WbxmlCodePages* pages);
uint32_t FreeCodePages(WbxmlCodePages* pages);
// Adds page 2 or 3 after the pages already loaded (a page loaded again
// changes nothing). 0x80100025 for any other page, with nothing added.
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

