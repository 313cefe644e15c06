/*
 * Turns WBXML tag and attribute tokens into names and back, and public identifiers into code page
 * numbers and back. Constant rows, ended by a null name, are indexed into one WbxmlPageTables per
 * page, a process-wide static built when LoadCodePage first asks for it. LoadCodePage puts the
 * address of those tables in the codec's list, and the tag and attribute look-ups walk that list
 * through FirstAnswer, so they miss until a page is loaded. Failures are thrown as uint32_t codes
 * under core::Guarded, while a tag or attribute that is not found is no failure.
 */
#include "core/wbxml/WbxmlCodePages.h"

#include <array>
#include <new>
#include <unordered_map>

#include "core/Guarded.h"
#include "core/wbxml/WbxmlNameTables.h"

namespace {

constexpr uint32_t kMapEnd = 0xFFFFFFFF;

const WbxmlTagRow kPage2Tags[] = {
    {u"CHARACTERISTIC-LIST", 0x05},
    {u"CHARACTERISTIC", 0x06},
    {u"PARM", 0x07},
    {nullptr, 0},
};

// A row with a value prefix stands for name and value together: 0x06 decodes to TYPE="ADDRESS"
// with no value read after it, while 0x10 gives only NAME and its value follows. Rows need not be
// in token order, but the null name must come last.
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

// These tokens overlap those of page 2, so the load order decides: 0x05 is CHARACTERISTIC-LIST
// when page 2 was loaded first, ASSEMBLY when page 3 was.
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

// {attribute name, value prefix or none} as CBYTEAttributeVector matched
// them: names and prefixes ignoring letter case, a key with a prefix never
// equal to one without.
struct AttributeKeyHash {
  size_t operator()(const WBXML_ATTRIBUTE_INFO& key) const {
    const size_t name = core::wbxml::FoldedNameHash()(key.name);
    // Keys that compare equal must hash equal, hence the folded hash for both parts. Multiplying
    // the prefix's hash keeps the parts from cancelling out: a plain XOR would give 0 for {NAME,
    // NAME}, the row of 0x15.
    return key.valuePrefix ? name ^ (core::wbxml::FoldedNameHash()(key.valuePrefix) * 31 + 1) : name;
  }
};

struct AttributeKeyEqual {
  // The token takes no part in the comparison, so a caller's key matches whatever its token field
  // holds.
  bool operator()(const WBXML_ATTRIBUTE_INFO& left, const WBXML_ATTRIBUTE_INFO& right) const {
    const core::wbxml::FoldedNameEqual equal;
    if (!equal(left.name, right.name) || !left.valuePrefix != !right.valuePrefix) return false;
    // Both prefixes are present or both are null by now, so testing the left one is enough.
    return !left.valuePrefix || equal(left.valuePrefix, right.valuePrefix);
  }
};

}  // namespace

// One page's rows, indexed by token and by name. Every pointer points into the
// constant rows; where a page lists a token or a key twice, its first row wins.
class WbxmlPageTables {
 public:
  WbxmlPageTables(const WbxmlTagRow* tags, const WBXML_ATTRIBUTE_INFO* attributes) {
    for (const WbxmlTagRow* row = tags; row->name; ++row) {
      const uint8_t token = row->token & 0xFF;
      // The null test keeps the first row of a token; emplace below does the same for names, since
      // it leaves an existing entry alone.
      if (!tagNames_[token]) tagNames_[token] = row->name;
      tagTokens_.emplace(row->name, token);
    }
    for (const WBXML_ATTRIBUTE_INFO* row = attributes; row->name; ++row) {
      const uint8_t token = row->token & 0xFF;
      if (!attributes_[token]) attributes_[token] = row;
      // The key borrows the row's strings and sets its token to 0, which neither hash nor
      // comparison reads.
      attributeTokens_.emplace(WBXML_ATTRIBUTE_INFO{row->name, row->valuePrefix, 0}, token);
    }
  }
  WbxmlPageTables(const WbxmlPageTables&) = delete;
  WbxmlPageTables& operator=(const WbxmlPageTables&) = delete;

  // The bound keeps a token above 0xFF from indexing past the 256 slots; such a token is a miss
  // and is not cut to its low byte as the rows' tokens are.
  const WCHAR* TagName(uint32_t token) const { return token <= 0xFF ? tagNames_[token] : nullptr; }
  // Answers a pointer so that null can mean a miss whatever the token's value. It stays valid
  // because the map is not changed after construction.
  const uint32_t* TagToken(const WCHAR* name) const {
    const auto found = tagTokens_.find(name);
    return found == tagTokens_.end() ? nullptr : &found->second;
  }
  const WBXML_ATTRIBUTE_INFO* Attribute(uint32_t token) const { return token <= 0xFF ? attributes_[token] : nullptr; }
  const uint32_t* AttributeToken(const WBXML_ATTRIBUTE_INFO& key) const {
    const auto found = attributeTokens_.find(key);
    return found == attributeTokens_.end() ? nullptr : &found->second;
  }

 private:
  std::array<const WCHAR*, 256> tagNames_{};
  std::array<const WBXML_ATTRIBUTE_INFO*, 256> attributes_{};
  core::wbxml::FoldedNameMap<uint32_t> tagTokens_;
  std::unordered_map<WBXML_ATTRIBUTE_INFO, uint32_t, AttributeKeyHash, AttributeKeyEqual> attributeTokens_;
};

namespace {

// Built on first use; a build that runs out of memory is tried again next time.
const WbxmlPageTables* SharedPageTables(uint32_t page) {
  try {
    if (page == WbxmlCharacteristicPage) {
      // The language lets one thread build a local static while others wait, and leaves it unbuilt
      // if the constructor throws, which is what makes the next call try again.
      static const WbxmlPageTables characteristic(kPage2Tags, kPage2Attributes);
      return &characteristic;
    }
    if (page == WbxmlAssemblyPage) {
      static const WbxmlPageTables assembly(kPage3Tags, kPage3Attributes);
      return &assembly;
    }
  } catch (const std::bad_alloc&) {
    throw uint32_t{ErrorOutOfMemory};
  }
  throw uint32_t{ErrorNotFound};
}

// The first answer of the loaded pages, in load order.
template <class Answer, class Ask>
Answer FirstAnswer(const WbxmlCodePages* pages, Ask&& ask) {
  // A null list counts as one with nothing loaded, so the look-ups miss instead of failing.
  if (!pages) return nullptr;
  for (uint32_t i = 0; i < pages->loadedCount; ++i) {
    if (Answer answer = ask(*pages->loaded[i])) return answer;
  }
  return nullptr;
}

}  // namespace

// Both entries carry identifier 1, which CodePageFromPublicId answers before it scans, so they
// serve the opposite direction: pages 2 and 0 give identifier 1, and page 3 gives ErrorNotFound.
const WbxmlPublicIdEntry kWbxmlPublicIdMap[] = {{2, 1}, {0, 1}, {kMapEnd, 0}};

uint32_t CreateCodePages(WbxmlCodePages* pages) {
  return core::Guarded([&] {
    core::CheckPointer(pages);
    *pages = {kWbxmlPublicIdMap, {}, 0};
  });
}

uint32_t FreeCodePages(WbxmlCodePages* pages) {
  // The tables are shared statics and must not be deleted here; resetting the count is enough to
  // hide them, and pages can be loaded again afterwards.
  if (pages) pages->loadedCount = 0;
  return ResultOk;
}

uint32_t LoadCodePage(WbxmlCodePages* pages, uint32_t page) {
  return core::Guarded([&] {
    core::CheckPointer(pages);
    // Finding the tables comes before any change to the list, so an unknown page or a failed build
    // leaves the list as it was.
    const WbxmlPageTables* tables = SharedPageTables(page);
    for (uint32_t i = 0; i < pages->loadedCount; ++i) {
      // Each page has a single set of tables, so comparing addresses tells whether it is already
      // loaded.
      if (pages->loaded[i] == tables) return;
    }
    // Two pages exist, so the list never overflows.
    pages->loaded[pages->loadedCount++] = tables;
  });
}

uint32_t CodePageFromPublicId(const WbxmlPublicIdEntry* map, uint32_t publicId, uint32_t* page) {
  return core::Guarded([&] {
    core::CheckPointer(page);
    // Answered before the map is checked, so identifier 1 works even with a null map. For other
    // identifiers a failure leaves *page untouched.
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
    // A miss overwrites *name with null, unlike TagTokenByName, whose caller must preset *token to
    // recognise one.
    core::CheckPointer(name);
    *name = FirstAnswer<const WCHAR*>(pages, [&](const WbxmlPageTables& page) { return page.TagName(token); });
  });
}

uint32_t TagTokenByName(WbxmlCodePages* pages, const WCHAR* name, uint32_t* token) {
  return core::Guarded([&] {
    core::CheckPointer(token);
    if (!name) return;
    const auto* found =
        FirstAnswer<const uint32_t*>(pages, [&](const WbxmlPageTables& page) { return page.TagToken(name); });
    if (found) *token = *found;
  });
}

uint32_t AttributeByToken(WbxmlCodePages* pages, uint32_t token, const WBXML_ATTRIBUTE_INFO** attribute) {
  return core::Guarded([&] {
    core::CheckPointer(attribute);
    *attribute = FirstAnswer<const WBXML_ATTRIBUTE_INFO*>(
        pages, [&](const WbxmlPageTables& page) { return page.Attribute(token); });
  });
}

uint32_t AttributeTokenByKey(WbxmlCodePages* pages, const WBXML_ATTRIBUTE_INFO* key, uint32_t* token) {
  return core::Guarded([&] {
    core::CheckPointer(token);
    *token = WbxmlNoToken;
    // The answer is already WbxmlNoToken here, so a null key or a key without a name is an
    // ordinary miss and never reaches the hash.
    if (!key || !key->name) return;
    // Only the exact pair matches, with no fallback to the bare name: on page 2 {VALUE, "PAP"}
    // gives 0x70 and {VALUE, none} gives 0x11, but {VALUE, "OTHER"} gives WbxmlNoToken.
    const auto* found =
        FirstAnswer<const uint32_t*>(pages, [&](const WbxmlPageTables& page) { return page.AttributeToken(*key); });
    if (found) *token = *found;
  });
}
