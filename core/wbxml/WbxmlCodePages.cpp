#include "core/wbxml/WbxmlCodePages.h"

#include <memory>
#include <new>

#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/Text.h"

namespace {

constexpr uint32_t kMapEnd = 0xFFFFFFFF;

const WbxmlTagRow kPage2Tags[] = {
    {u"CHARACTERISTIC-LIST", 0x05},
    {u"CHARACTERISTIC", 0x06},
    {u"PARM", 0x07},
    {nullptr, 0},
};

const WBXML_ATTRIBUTE_INFO kPage2Attributes[] = {
    {u"TYPE", u"ADDRESS", 0x06},
    {u"TYPE", u"URL", 0x07},
    {u"TYPE", u"NAME", 0x08},
    {u"NAME", nullptr, 0x10},
    {u"VALUE", nullptr, 0x11},
    {u"NAME", u"BEARER", 0x12},
    {u"NAME", u"PROXY", 0x13},
    {u"NAME", u"PORT", 0x14},
    {u"NAME", u"NAME", 0x15},
    {u"NAME", u"PROXY_TYPE", 0x16},
    {u"NAME", u"URL", 0x17},
    {u"NAME", u"PROXY_AUTHNAME", 0x18},
    {u"NAME", u"PROXY_AUTHSECRET", 0x19},
    {u"NAME", u"SMS_SMSC_ADDRESS", 0x1A},
    {u"NAME", u"USSD_SERVICE_CODE", 0x1B},
    {u"NAME", u"GPRS_ACCESSPOINTNAME", 0x1C},
    {u"NAME", u"PPP_LOGINTYPE", 0x1D},
    {u"NAME", u"PROXY_LOGINTYPE", 0x1E},
    {u"NAME", u"CSD_DIALSTRING", 0x21},
    {u"NAME", u"CSD_CALLTYPE", 0x28},
    {u"NAME", u"CSD_CALLSPEED", 0x29},
    {u"NAME", u"PPP_AUTHTYPE", 0x22},
    {u"NAME", u"PPP_AUTHNAME", 0x23},
    {u"NAME", u"PPP_AUTHSECRET", 0x24},
    {u"VALUE", u"GSM/CSD", 0x45},
    {u"VALUE", u"GSM/SMS", 0x46},
    {u"VALUE", u"GSM/USSD", 0x47},
    {u"VALUE", u"IS-136/CSD", 0x48},
    {u"VALUE", u"GPRS", 0x49},
    {u"VALUE", u"9200", 0x60},
    {u"VALUE", u"9201", 0x61},
    {u"VALUE", u"9202", 0x62},
    {u"VALUE", u"9203", 0x63},
    {u"VALUE", u"AUTOMATIC", 0x64},
    {u"VALUE", u"MANUAL", 0x65},
    {u"VALUE", u"AUTO", 0x6A},
    {u"VALUE", u"9600", 0x6B},
    {u"VALUE", u"14400", 0x6C},
    {u"VALUE", u"19200", 0x6D},
    {u"VALUE", u"28800", 0x6E},
    {u"VALUE", u"38400", 0x6F},
    {u"VALUE", u"PAP", 0x70},
    {u"VALUE", u"CHAP", 0x71},
    {u"VALUE", u"ANALOGUE", 0x72},
    {u"VALUE", u"ISDN", 0x73},
    {u"VALUE", u"43200", 0x74},
    {u"VALUE", u"57600", 0x75},
    {u"VALUE", u"MSISDN_NO", 0x76},
    {u"VALUE", u"IPV4", 0x77},
    {u"VALUE", u"MS_CHAP", 0x78},
    {u"TYPE", u"MMSURL", 0x7C},
    {u"TYPE", u"ID", 0x7D},
    {u"NAME", u"ISP_NAME", 0x7E},
    {u"TYPE", u"BOOKMARK", 0x7F},
    {nullptr, nullptr, 0},
};

const WbxmlTagRow kPage3Tags[] = {
    {u"ASSEMBLY", 0x05},      {u"TYPE", 0x06},          {u"NAMESPACE", 0x07}, {u"METHOD", 0x08},
    {u"LINKDEMAND", 0x09},    {u"PERMISSIONSET", 0x0A}, {u"IPERMISSION", 0x0B}, {nullptr, 0},
};

const WBXML_ATTRIBUTE_INFO kPage3Attributes[] = {
    {u"SIG", nullptr, 0x06},
    {u"NAME", nullptr, 0x07},
    {u"VERSION", nullptr, 0x08},
    {u"FLAGS", nullptr, 0x09},
    {u"UnresTRICted", u"True", 0x0A},
    {u"PathDiscovery", u"*AllFiles*", 0x0B},
    {u"PathDiscovery", nullptr, 0x0C},
    {nullptr, nullptr, 0},
};

BSTR CopyString(const WCHAR* text) {
  BSTR copy = SysAllocString(text);
  if (!copy) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

template <class T>
T* Allocate() {
  T* created = new (std::nothrow) T();
  if (!created) throw uint32_t{ErrorOutOfMemory};
  return created;
}

// Clears a table (releasing every value once) and deletes it.
template <class Table>
void Discard(Table*& table) {
  if (!table) return;
  table->Clear();
  delete table;
  table = nullptr;
}

struct RecordDeleter {
  void operator()(WBXML_ATTRIBUTE_INFO* record) const {
    SysFreeString(const_cast<WCHAR*>(record->name));
    SysFreeString(const_cast<WCHAR*>(record->valuePrefix));
    delete record;
  }
};

uint32_t BuildTagTables(WbxmlNameTables* tables, const WbxmlTagRow* rows) {
  return core::Guarded([&] {
    core::CheckPointer(rows);
    for (const WbxmlTagRow* row = rows; row->name; ++row) {
      core::ThrowIfFailed(AddNameRow(tables, row->token & 0xFF, CopyString(row->name)));
    }
  });
}

uint32_t BuildAttributeTables(WbxmlAttributeTables* tables, const WBXML_ATTRIBUTE_INFO* rows) {
  return core::Guarded([&] {
    core::CheckPointer(rows);
    for (const WBXML_ATTRIBUTE_INFO* row = rows; row->name; ++row) {
      std::unique_ptr<WBXML_ATTRIBUTE_INFO, RecordDeleter> record(Allocate<WBXML_ATTRIBUTE_INFO>());
      record->name = CopyString(row->name);
      if (row->valuePrefix) record->valuePrefix = CopyString(row->valuePrefix);
      record->token = row->token & 0xFF;
      core::ThrowIfFailed(AddAttributeRow(tables, row->token & 0xFF, record.release()));
    }
  });
}

}  // namespace

const WbxmlPublicIdEntry kWbxmlPublicIdMap[] = {{2, 1}, {0, 1}, {kMapEnd, 0}};

uint32_t CreateNameTables(WbxmlNameTables* tables) {
  return core::Guarded([&] {
    core::CheckPointer(tables);
    *tables = {};
    tables->nameToNumber = Allocate<CBYTEStringVector>();
    tables->numberToName = Allocate<CStringVector>();
  });
}

uint32_t FreeNameTables(WbxmlNameTables* tables) {
  if (!tables) return ResultOk;
  Discard(tables->nameToNumber);
  Discard(tables->numberToName);
  return ResultOk;
}

uint32_t CreateCodePages(WbxmlCodePages* pages) {
  return core::Guarded([&] {
    core::CheckPointer(pages);
    pages->publicIds = kWbxmlPublicIdMap;
    pages->tables = Allocate<WbxmlTablePair>();
    pages->tables->attributes = Allocate<WbxmlAttributeTables>();
    pages->tables->attributes->attributeToToken = Allocate<CBYTEAttributeVector>();
    pages->tables->attributes->tokenToAttribute = Allocate<CAttributeByteVector>();
    pages->tables->tags = Allocate<WbxmlNameTables>();
    core::ThrowIfFailed(CreateNameTables(pages->tables->tags));
  });
}

uint32_t FreeCodePages(WbxmlCodePages* pages) {
  if (!pages || !pages->tables) return ResultOk;
  if (WbxmlAttributeTables* attributes = pages->tables->attributes) {
    // The token -> attribute side owns the strings the other side points at,
    // yet nothing reads them while the other side is cleared.
    Discard(attributes->tokenToAttribute);
    Discard(attributes->attributeToToken);
    delete attributes;
  }
  if (WbxmlNameTables* tags = pages->tables->tags) {
    FreeNameTables(tags);
    delete tags;
  }
  delete pages->tables;
  pages->tables = nullptr;
  return ResultOk;
}

uint32_t LoadCodePage(WbxmlCodePages* pages, uint32_t page) {
  return core::Guarded([&] {
    core::CheckPointer(pages);
    core::CheckPointer(pages->tables);
    const WbxmlTagRow* tags = nullptr;
    const WBXML_ATTRIBUTE_INFO* attributes = nullptr;
    if (page == WbxmlCharacteristicPage) {
      tags = kPage2Tags;
      attributes = kPage2Attributes;
    } else if (page == WbxmlAssemblyPage) {
      tags = kPage3Tags;
      attributes = kPage3Attributes;
    } else {
      throw uint32_t{ErrorNotFound};
    }
    core::ThrowIfFailed(BuildTagTables(pages->tables->tags, tags));
    core::ThrowIfFailed(BuildAttributeTables(pages->tables->attributes, attributes));
  });
}

uint32_t CodePageFromPublicId(const WbxmlPublicIdEntry* map, uint32_t publicId, uint32_t* page) {
  return core::Guarded([&] {
    core::CheckPointer(page);
    if (publicId == 1) {
      *page = WbxmlUnknownCodePage;
      return;
    }
    core::CheckPointer(map);
    for (const WbxmlPublicIdEntry* entry = map; entry->codePage != kMapEnd; ++entry) {
      if (entry->publicId == publicId) {
        *page = entry->codePage;
        return;
      }
    }
    throw uint32_t{ErrorNotFound};
  });
}

uint32_t PublicIdFromCodePage(const WbxmlPublicIdEntry* map, uint32_t page, uint32_t* publicId) {
  return core::Guarded([&] {
    core::CheckPointer(map);
    core::CheckPointer(publicId);
    for (const WbxmlPublicIdEntry* entry = map; entry->codePage != kMapEnd; ++entry) {
      if (entry->codePage == page) {
        *publicId = entry->publicId;
        return;
      }
    }
    throw uint32_t{ErrorNotFound};
  });
}

uint32_t TagNameByToken(WbxmlCodePages* pages, uint32_t token, const WCHAR** name) {
  return core::Guarded([&] {
    core::CheckPointer(name);
    *name = nullptr;
    if (pages && pages->tables && pages->tables->tags) *name = pages->tables->tags->numberToName->FindByKey(&token);
  });
}

uint32_t TagTokenByName(WbxmlCodePages* pages, const WCHAR* name, uint32_t* token) {
  return core::Guarded([&] {
    core::CheckPointer(token);
    if (!name || !pages || !pages->tables || !pages->tables->tags) return;
    if (const uint32_t* found = pages->tables->tags->nameToNumber->FindByKey(&name)) *token = *found;
  });
}

uint32_t AttributeByToken(WbxmlCodePages* pages, uint32_t token, const WBXML_ATTRIBUTE_INFO** attribute) {
  return core::Guarded([&] {
    core::CheckPointer(attribute);
    *attribute = nullptr;
    if (pages && pages->tables && pages->tables->attributes) {
      *attribute = pages->tables->attributes->tokenToAttribute->FindByKey(&token);
    }
  });
}

uint32_t AttributeTokenByKey(WbxmlCodePages* pages, const WBXML_ATTRIBUTE_INFO* key, uint32_t* token) {
  return core::Guarded([&] {
    core::CheckPointer(token);
    *token = WbxmlNoToken;
    if (!key || !key->name || !pages || !pages->tables || !pages->tables->attributes) return;
    if (const uint32_t* found = pages->tables->attributes->attributeToToken->FindByKey(key)) *token = *found;
  });
}

// The owning number -> name side takes the name first, so that the other side
// never points at a string that nobody owns, whatever fails.
uint32_t AddNameRow(WbxmlNameTables* tables, uint32_t number, BSTR name) {
  return core::Guarded([&] {
    if (!tables || !tables->numberToName || tables->numberToName->Add(&number, name) != ResultOk) {
      SysFreeString(name);
      throw uint32_t{ErrorOutOfMemory};
    }
    std::unique_ptr<uint32_t> cell(new (std::nothrow) uint32_t(number));
    const WCHAR* key = name;
    if (!cell || tables->nameToNumber->Add(&key, cell.get()) != ResultOk) throw uint32_t{ErrorOutOfMemory};
    cell.release();
  });
}

uint32_t AddAttributeRow(WbxmlAttributeTables* tables, uint32_t token, WBXML_ATTRIBUTE_INFO* attribute) {
  return core::Guarded([&] {
    if (!tables || !tables->tokenToAttribute || tables->tokenToAttribute->Add(&token, attribute) != ResultOk) {
      if (attribute) RecordDeleter()(attribute);
      throw uint32_t{ErrorOutOfMemory};
    }
    std::unique_ptr<uint32_t> cell(new (std::nothrow) uint32_t(token));
    const WBXML_ATTRIBUTE_INFO key{attribute->name, attribute->valuePrefix, token};
    if (!cell || tables->attributeToToken->Add(&key, cell.get()) != ResultOk) throw uint32_t{ErrorOutOfMemory};
    cell.release();
  });
}

uint32_t NameTablesCount(WbxmlNameTables* tables) {
  return tables && tables->numberToName ? tables->numberToName->GetCount() : 0;
}

uint32_t NameTablesNameAt(WbxmlNameTables* tables, uint32_t index, const WCHAR** name) {
  return core::Guarded([&] {
    core::CheckPointer(tables);
    core::CheckPointer(name);
    *name = tables->numberToName->GetValueAt(index);
  });
}
