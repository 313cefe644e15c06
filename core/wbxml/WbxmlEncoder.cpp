/*
 * Writes a DOM document as WBXML. The walk over the tree comes first and fills the body; names
 * without a token enter the string table as the walk meets them, so the header and the table bytes
 * are written after it. Output then joins the parts in the order a reader needs them: header,
 * table length, table, body. The parts stay in the encoder between Encode and GetOutput, and an
 * encode that finds a root element clears them before it starts.
 */
#include "core/wbxml/WbxmlEncoder.h"

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "core/Guarded.h"
#include "core/wbxml/WbxmlCodecEntry.h"
#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlCodePages.h"
#include "core/wbxml/WbxmlNameTables.h"
#include "platform/Text.h"

using namespace core::wbxml;

namespace {

constexpr uint8_t kVersion = 0x03;
constexpr uint8_t kCharsetUtf8 = 0x6A;

// Owns a BSTR that a DOM getter writes through &text. It must stay in its scope: a copy would free
// the same string twice.
struct HeldString {
  BSTR text = nullptr;
  ~HeldString() { SysFreeString(text); }
};

}  // namespace

struct WbxmlBuffer {
  std::vector<uint8_t> data;
};

// Never throws: a failure is the answer.
uint32_t BufferAppend(WbxmlBuffer* buffer, size_t count, const uint8_t* bytes) {
  // Null bytes are accepted with a count of 0, because the data() of an empty vector may be null;
  // Output appends an empty string table this way.
  if (!buffer || (!bytes && count != 0)) return ErrorBadPointer;
  try {
    buffer->data.insert(buffer->data.end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    return ErrorOutOfMemory;
  } catch (const std::length_error&) {
    return ErrorOutOfMemory;
  }
  return ResultOk;
}

struct WbxmlEncoder {
  // Borrowed: no reference is added when it is set or released at the end.
  IXMLDOMDocument2* source = nullptr;
  // Where the next new name will start in the string table, counted in UTF-8 bytes with each
  // name's NUL.
  uint32_t nextStringOffset = 0;
  // While this is WbxmlUnknownCodePage, every tag is written as a literal.
  uint32_t codePage = WbxmlUnknownCodePage;
  WbxmlNameTables stringTable;  // name -> offset
  WbxmlBuffer body;
  WbxmlBuffer stringTableBytes;
  WbxmlBuffer header;
  WbxmlCodePages codePages{};

  uint32_t Initialise();
  void Release();
  uint32_t EncodeDocument();
  std::vector<uint8_t> Output();

 private:
  // A failed append ends the encode: incomplete bytes are never handed out.
  static void Append(WbxmlBuffer& buffer, const uint8_t* bytes, size_t count) {
    core::ThrowIfFailed(BufferAppend(&buffer, count, bytes));
  }
  static void AppendByte(WbxmlBuffer& buffer, uint8_t byte) { Append(buffer, &byte, 1); }
  static void WriteMbUInt32(uint32_t value, WbxmlBuffer& buffer);
  void WriteInlineString(const WCHAR* text);
  uint32_t StringTableIndex(const WCHAR* name);
  void WriteLiteral(uint8_t lead, const WCHAR* name);
  static uint8_t ContentAttributeFlags(IXMLDOMNode* element, LONG* attributeCount);
  void EncodeNode(IXMLDOMNode* node, DOMNodeType type);
  void EncodeTree(IXMLDOMNode* root);
  void WriteHeader();
  void WriteStringTable();
  void Reset();
};

uint32_t WbxmlEncoder::Initialise() {
  nextStringOffset = 0;
  codePage = WbxmlUnknownCodePage;
  return CreateCodePages(&codePages);
}

void WbxmlEncoder::Release() {
  stringTable.Clear();
  FreeCodePages(&codePages);
}

// Seven bits go in each byte, the highest group first, and every byte but the last carries 0x80.
// 300 leaves 0x2C in the last byte and 2 above it, so it is written as 0x82 0x2C; 0 is the single
// byte 0x00. Five bytes hold 35 bits, enough for any value.
void WbxmlEncoder::WriteMbUInt32(uint32_t value, WbxmlBuffer& buffer) {
  uint8_t scratch[5];
  size_t first = sizeof scratch - 1;
  scratch[first] = value & 0x7F;
  while (value >> 7) {
    value >>= 7;
    scratch[--first] = static_cast<uint8_t>((value & 0x7F) | 0x80);
  }
  Append(buffer, scratch + first, sizeof scratch - first);
}

void WbxmlEncoder::WriteInlineString(const WCHAR* text) {
  const std::string bytes = platform::ToUtf8(text);
  AppendByte(body, kInlineString);
  Append(body, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  AppendByte(body, 0x00);
}

// Gives the offset of a name, adding the name on first use. With an empty table, "Foo" gets 0 and
// moves the next offset to 4, so "Bar" gets 4. The length counted here must equal what
// WriteStringTable writes later, or the offsets already in the body would point into the wrong
// names.
uint32_t WbxmlEncoder::StringTableIndex(const WCHAR* name) {
  if (const uint32_t* found = stringTable.NumberOf(name)) return *found;
  const uint32_t offset = nextStringOffset;
  const size_t length = platform::ToUtf8(name).size() + 1;
  stringTable.Add(offset, name);
  nextStringOffset += static_cast<uint32_t>(length);
  return offset;
}

void WbxmlEncoder::WriteLiteral(uint8_t lead, const WCHAR* name) {
  AppendByte(body, lead);
  WriteMbUInt32(StringTableIndex(name), body);
}

// The flags promise what follows the tag: attributes up to an END, then content up to another END.
// EncodeTree writes the second END when it finds a first child, so hasChildNodes and
// get_firstChild must agree. A query that fails counts as nothing there.
uint8_t WbxmlEncoder::ContentAttributeFlags(IXMLDOMNode* element, LONG* attributeCount) {
  uint8_t flags = 0;
  bool hasChildren = false;
  if (SUCCEEDED(element->hasChildNodes(&hasChildren)) && hasChildren) flags |= kHasContent;
  *attributeCount = 0;
  IXMLDOMNamedNodeMap* map = nullptr;
  if (SUCCEEDED(element->get_attributes(&map)) && map) {
    map->get_length(attributeCount);
    map->Release();
  }
  if (*attributeCount > 0) flags |= kHasAttributes;
  return flags;
}

void WbxmlEncoder::EncodeNode(IXMLDOMNode* node, DOMNodeType type) {
  // Whatever is not an element is written as its value alone, and a node without a value writes
  // nothing.
  if (type != NODE_ELEMENT) {
    HeldString value;
    if (SUCCEEDED(node->get_nodeValue(&value.text)) && value.text) WriteInlineString(value.text);
    return;
  }
  HeldString name;
  node->get_nodeName(&name.text);
  LONG attributeCount = 0;
  const uint8_t flags = ContentAttributeFlags(node, &attributeCount);
  // 0 means no token: it stays so when no code page is selected, and the tag then becomes a
  // literal.
  uint32_t token = 0;
  if (codePage != WbxmlUnknownCodePage) TagTokenByName(&codePages, name.text, &token);
  if (token == 0) {
    WriteLiteral(kLiteral + flags, name.text);
  } else {
    // WBXML keeps bits 6 (content) and 7 (attributes) of a tag byte for the flags, so adding them
    // leaves the token intact: 0x05 with both becomes 0xC5.
    AppendByte(body, static_cast<uint8_t>(token + flags));
  }
  if (attributeCount <= 0) return;
  IXMLDOMNamedNodeMap* rawMap = nullptr;
  node->get_attributes(&rawMap);
  DomRef<IXMLDOMNamedNodeMap> map(rawMap);
  for (LONG index = 0; map && index < attributeCount; ++index) {
    IXMLDOMNode* rawAttribute = nullptr;
    // The list ends with END and carries no count, so an attribute that cannot be read may be left
    // out.
    if (FAILED(map->get_item(index, &rawAttribute)) || !rawAttribute) continue;
    DomRef<IXMLDOMNode> attribute(rawAttribute);
    HeldString attributeName;
    HeldString value;
    attribute->get_nodeName(&attributeName.text);
    attribute->get_nodeValue(&value.text);
    // The pair of name and value is looked up first, since one token can then stand for both.
    // Failing that, the name alone is looked up, or written as a literal, and the value follows
    // inline.
    const WBXML_ATTRIBUTE_INFO withValue{attributeName.text, value.text ? value.text : u"", 0};
    const WBXML_ATTRIBUTE_INFO withoutValue{attributeName.text, nullptr, 0};
    AttributeTokenByKey(&codePages, &withValue, &token);
    if (token != WbxmlNoToken) {
      AppendByte(body, static_cast<uint8_t>(token));
      continue;
    }
    AttributeTokenByKey(&codePages, &withoutValue, &token);
    if (token != WbxmlNoToken) {
      AppendByte(body, static_cast<uint8_t>(token));
    } else {
      WriteLiteral(kLiteral, attributeName.text);
    }
    WriteInlineString(value.text);
  }
  // Closes the attribute list only; the element's own END comes from EncodeTree.
  AppendByte(body, kEnd);
}

// Walks the tree without recursion, so that no document is too deep to encode.
void WbxmlEncoder::EncodeTree(IXMLDOMNode* root) {
  struct Level {
    DomRef<IXMLDOMNode> node;
    bool hadChildren;
  };
  std::vector<Level> path;
  // DomRef releases what it holds, while the caller keeps its own reference to the root.
  root->AddRef();
  DomRef<IXMLDOMNode> current(root);
  // Goes down through first children, then back up through the siblings. For a root a with
  // children b and c it writes a, b, c and then one END for a: b and c have no children and get
  // none.
  while (current || !path.empty()) {
    if (current) {
      DOMNodeType type = NODE_INVALID;
      current->get_nodeType(&type);
      EncodeNode(current.get(), type);
      IXMLDOMNode* child = nullptr;
      current->get_firstChild(&child);
      path.push_back({std::move(current), child != nullptr});
      current.reset(child);
      continue;
    }
    // Taken out before the pop, because the node is still needed to reach its sibling.
    Level finished = std::move(path.back());
    path.pop_back();
    if (finished.hadChildren) AppendByte(body, kEnd);
    // Stops at the root, so that comments or instructions after it in the document are not
    // encoded.
    if (path.empty()) break;
    IXMLDOMNode* sibling = nullptr;
    finished.node->get_nextSibling(&sibling);
    current.reset(sibling);
  }
}

void WbxmlEncoder::WriteHeader() {
  AppendByte(header, kVersion);
  // 1 is WBXML's number for an unknown public identifier, and stands when no page is selected.
  uint32_t publicId = 1;
  if (codePage != WbxmlUnknownCodePage) PublicIdFromCodePage(codePages.publicIds, codePage, &publicId);
  WriteMbUInt32(publicId, header);
  AppendByte(header, kCharsetUtf8);
}

// Keeps the order in which the names were added, so that each lands at the offset StringTableIndex
// gave it.
void WbxmlEncoder::WriteStringTable() {
  for (size_t index = 0; index < stringTable.Count(); ++index) {
    const std::string bytes = platform::Utf16ToUtf8(stringTable.NameAt(index));
    Append(stringTableBytes, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    AppendByte(stringTableBytes, 0x00);
  }
}

// Source and code page are kept, so the same encoder can encode again.
void WbxmlEncoder::Reset() {
  body.data.clear();
  stringTableBytes.data.clear();
  header.data.clear();
  stringTable.Clear();
  nextStringOffset = 0;
}

uint32_t WbxmlEncoder::EncodeDocument() {
  if (!source) return ErrorNotInitialized;
  IXMLDOMNode* rawRoot = nullptr;
  if (FAILED(source->get_documentElement(&rawRoot)) || !rawRoot) return ErrorUnexpected;
  DomRef<IXMLDOMNode> root(rawRoot);
  Reset();
  const uint32_t result = core::Guarded([&] {
    EncodeTree(root.get());
    WriteHeader();
    WriteStringTable();
  });
  // A walk that stopped half-way leaves partial bytes, which GetOutput must not find.
  if (result != ResultOk) Reset();
  return result;
}

std::vector<uint8_t> WbxmlEncoder::Output() {
  WbxmlBuffer scratch;
  Append(scratch, header.data.data(), header.data.size());
  // The length counts bytes, not names.
  WriteMbUInt32(static_cast<uint32_t>(stringTableBytes.data.size()), scratch);
  Append(scratch, stringTableBytes.data.data(), stringTableBytes.data.size());
  Append(scratch, body.data.data(), body.data.size());
  return std::move(scratch.data);
}

uint32_t WbxmlEncoderCreate(WbxmlEncoder** encoder) { return core::CreateCodec(encoder); }

uint32_t WbxmlEncoderDestroy(WbxmlEncoder* encoder) { return core::DestroyCodec(encoder); }

uint32_t WbxmlEncoderSetCodePage(WbxmlEncoder* encoder, uint32_t page) { return core::SelectCodePage(encoder, page); }

uint32_t WbxmlEncoderSetSource(WbxmlEncoder* encoder, IXMLDOMDocument2* document) {
  return core::GuardedCodec(encoder, [&](WbxmlEncoder& target) { target.source = document; });
}

uint32_t WbxmlEncoderEncode(WbxmlEncoder* encoder) {
  return core::GuardedCodec(encoder, [](WbxmlEncoder& target) { return target.EncodeDocument(); });
}

uint32_t WbxmlEncoderGetOutput(WbxmlEncoder* encoder, uint8_t** bytes, uint32_t* length) {
  return core::GuardedCodec(encoder, [&](WbxmlEncoder& source) {
    core::CheckPointer(bytes);
    core::CheckPointer(length);
    // Joined and copied anew on each call, so each caller owns a separate block. The out
    // parameters are written only after the allocation has succeeded.
    const std::vector<uint8_t> output = source.Output();
    void* block = HeapAllocCopy(static_cast<uint32_t>(output.size()), output.data());
    if (!block) throw uint32_t{ErrorOutOfMemory};
    *bytes = static_cast<uint8_t*>(block);
    *length = static_cast<uint32_t>(output.size());
  });
}
