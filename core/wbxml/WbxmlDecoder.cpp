#include "core/wbxml/WbxmlDecoder.h"

#include <new>
#include <utility>
#include <string>
#include <string_view>

#include "core/Guarded.h"
#include "core/wbxml/WbxmlCodecEntry.h"
#include "core/wbxml/WbxmlCodePages.h"
#include "core/wbxml/WbxmlStringTable.h"
#include "core/xml/XMLParser.h"
#include "platform/Text.h"

using namespace core::wbxml;

namespace {

constexpr uint8_t kTagIdMask = 0x3F;

// Statuses of ParseElement besides ErrorNotFound.
enum class ElementStatus { End, ChildrenFollow, Complete };

// A string item as read: inline bytes converted and held here, or a string
// that the string table keeps. An empty string is no string.
class StringItem {
 public:
  StringItem() = default;
  explicit StringItem(std::string_view bytes) : converted_(platform::Utf8ToUtf16(bytes)) {}
  explicit StringItem(const WCHAR* kept) : kept_(kept) {}

  // Null for no string.
  const WCHAR* Text() const { return kept_ ? kept_ : converted_.empty() ? nullptr : converted_.c_str(); }

 private:
  std::u16string converted_;
  const WCHAR* kept_ = nullptr;
};

[[noreturn]] void Malformed() { throw uint32_t{ErrorBadArgument}; }

}  // namespace

struct WbxmlDecoder {
  WbxmlStringTable stringTable;
  WbxmlCodePages codePages{};
  uint32_t charset = 0;
  uint32_t codePage = WbxmlNoCodePage;
  IXMLDOMDocument2* document = nullptr;
  uint64_t inputLength = 0;
  const uint8_t* readPosition = nullptr;
  const uint8_t* inputStart = nullptr;

  uint32_t Initialise();
  void Release();
  uint32_t DecodeDocument();

 private:
  uint64_t Remaining() const { return inputLength - static_cast<uint64_t>(readPosition - inputStart); }
  uint8_t ReadByte();
  uint8_t PeekByte();
  void PutBack() { --readPosition; }
  uint32_t ReadMbUInt32();
  StringItem ReadInlineString();
  StringItem ReadStringItem(uint8_t kind, uint32_t* result);
  void ReadStringTable();
  void ParseHeader();
  uint32_t ParseElement(uint8_t tag, DomRef<IXMLDOMNode>& element, ElementStatus& status);
  uint32_t ParseAttribute(uint8_t start, DomRef<IXMLDOMNode>& attribute);
  void ReadAttributeValue(IXMLDOMNode* attribute);
  uint32_t ParseContent(IXMLDOMNode* parent, uint32_t depth);
};

uint32_t WbxmlDecoder::Initialise() {
  codePage = WbxmlNoCodePage;
  return CreateCodePages(&codePages);
}

void WbxmlDecoder::Release() {
  FreeCodePages(&codePages);
  stringTable.Clear();
  if (document) document->Release();
}

uint8_t WbxmlDecoder::ReadByte() {
  if (Remaining() == 0) Malformed();
  return *readPosition++;
}

uint8_t WbxmlDecoder::PeekByte() {
  if (Remaining() == 0) Malformed();
  return *readPosition;
}

uint32_t WbxmlDecoder::ReadMbUInt32() {
  uint32_t value = 0;
  for (int count = 0; count < 5; ++count) {
    const uint8_t byte = ReadByte();
    value = (value << 7) | (byte & 0x7F);
    if ((byte & 0x80) == 0) break;
  }
  return value;
}

StringItem WbxmlDecoder::ReadInlineString() {
  const std::string_view rest(reinterpret_cast<const char*>(readPosition), static_cast<size_t>(Remaining()));
  const size_t terminator = rest.find('\0');
  if (terminator == std::string_view::npos) Malformed();
  readPosition += terminator + 1;
  return StringItem(rest.substr(0, terminator));
}

// `result` is ErrorNotFound, with nothing read, for a byte that starts no
// string item.
StringItem WbxmlDecoder::ReadStringItem(uint8_t kind, uint32_t* result) {
  *result = ResultOk;
  if (kind == kInlineString) return ReadInlineString();
  if (kind == kLiteral) return StringItem(stringTable.Find(ReadMbUInt32()));
  *result = ErrorNotFound;
  return {};
}

void WbxmlDecoder::ReadStringTable() {
  const uint32_t length = ReadMbUInt32();
  if (length > Remaining()) Malformed();
  const std::string_view table(reinterpret_cast<const char*>(readPosition), length);
  readPosition += length;
  // Offsets address this document's table only: a second document read by
  // the same decoder must not find the strings of the first.
  stringTable.Clear();
  // A string has no more UTF-16 units than bytes.
  stringTable.Reserve(table.size(), table.size());
  size_t offset = 0;
  while (offset < table.size()) {
    const size_t terminator = table.find('\0', offset);
    const size_t end = terminator == std::string_view::npos ? table.size() : terminator;
    if (end > offset) {
      stringTable.Add(static_cast<uint32_t>(offset), platform::Utf8ToUtf16(table.substr(offset, end - offset)));
    }
    offset = end + 1;
  }
}

void WbxmlDecoder::ParseHeader() {
  ReadMbUInt32();  // the version tells nothing the body does not
  if (codePage != WbxmlNoCodePage) {
    ReadMbUInt32();
  } else {
    const uint32_t publicId = ReadMbUInt32();
    uint32_t page = WbxmlNoCodePage;
    if (CodePageFromPublicId(codePages.publicIds, publicId, &page) == ResultOk) {
      codePage = page;
      if (page != WbxmlUnknownCodePage) LoadCodePage(&codePages, page);
    }
  }
  charset = ReadMbUInt32();
  ReadStringTable();
}

void WbxmlDecoder::ReadAttributeValue(IXMLDOMNode* attribute) {
  const uint8_t kind = ReadByte();
  uint32_t result = ResultOk;
  const StringItem value = ReadStringItem(kind, &result);
  if (result == ErrorNotFound) {
    PutBack();  // no value: the byte starts the next attribute
    return;
  }
  attribute->put_nodeValue(value.Text() ? value.Text() : u"");
}

uint32_t WbxmlDecoder::ParseAttribute(uint8_t start, DomRef<IXMLDOMNode>& attribute) {
  IXMLDOMNode* created = nullptr;
  if (start == kInlineString || start == kLiteral) {
    uint32_t result = ResultOk;
    const StringItem name = ReadStringItem(start, &result);
    if (!name.Text() || FAILED(document->createAttribute(name.Text(), &created)) || !created) return ErrorNotFound;
    attribute.reset(created);
    ReadAttributeValue(created);
    return ResultOk;
  }
  const WBXML_ATTRIBUTE_INFO* record = nullptr;
  AttributeByToken(&codePages, start, &record);
  if (!record || FAILED(document->createAttribute(record->name, &created)) || !created) return ErrorNotFound;
  attribute.reset(created);
  if (record->valuePrefix) {
    created->put_nodeValue(record->valuePrefix);
  } else {
    ReadAttributeValue(created);
  }
  return ResultOk;
}

uint32_t WbxmlDecoder::ParseElement(uint8_t tag, DomRef<IXMLDOMNode>& element, ElementStatus& status) {
  if (tag == kEnd) {
    status = ElementStatus::End;
    return ResultOk;
  }
  const uint8_t id = tag & kTagIdMask;
  const bool literal = id == kInlineString || id == kLiteral;
  if (!literal && codePage == WbxmlUnknownCodePage) return ErrorNotFound;
  StringItem name;
  if (literal) {
    uint32_t result = ResultOk;
    name = ReadStringItem(id, &result);
  } else {
    const WCHAR* tagName = nullptr;
    TagNameByToken(&codePages, id, &tagName);
    name = StringItem(tagName);
  }
  IXMLDOMNode* created = nullptr;
  if (!name.Text() || FAILED(document->createElement(name.Text(), &created)) || !created) return ErrorNotFound;
  element.reset(created);
  if (tag & kHasAttributes) {
    for (uint8_t start = ReadByte(); start != kEnd; start = ReadByte()) {
      DomRef<IXMLDOMNode> attribute;
      if (const uint32_t result = ParseAttribute(start, attribute); result != ResultOk) return result;
      created->setAttributeNode(attribute.get(), nullptr);
    }
  }
  if (!(tag & kHasContent)) {
    status = ElementStatus::Complete;
    return ResultOk;
  }
  if (ReadByte() != kInlineString) {
    PutBack();
    status = ElementStatus::ChildrenFollow;
    return ResultOk;
  }
  const StringItem text = ReadInlineString();
  created->put_text(text.Text() ? text.Text() : u"");
  if (PeekByte() == kEnd) {
    ++readPosition;
    status = ElementStatus::Complete;
  } else {
    status = ElementStatus::ChildrenFollow;
  }
  return ResultOk;
}

uint32_t WbxmlDecoder::ParseContent(IXMLDOMNode* parent, uint32_t depth) {
  if (depth > kWbxmlMaxDepth) Malformed();
  for (;;) {
    DomRef<IXMLDOMNode> child;
    ElementStatus status = ElementStatus::End;
    if (const uint32_t result = ParseElement(ReadByte(), child, status); result != ResultOk) return result;
    if (status == ElementStatus::End) return ResultOk;
    parent->appendChild(child.get(), nullptr);
    if (status == ElementStatus::ChildrenFollow) {
      if (const uint32_t result = ParseContent(child.get(), depth + 1); result != ResultOk) return result;
    }
  }
}

uint32_t WbxmlDecoder::DecodeDocument() {
  IXMLDOMDocument2* fresh = nullptr;
  if (const uint32_t result = NewDomDocument(&fresh); result != ResultOk) return result;
  if (document) document->Release();
  document = fresh;
  if (!readPosition) return ErrorNotInitialized;
  ParseHeader();
  DomRef<IXMLDOMNode> root;
  ElementStatus status = ElementStatus::End;
  if (const uint32_t result = ParseElement(ReadByte(), root, status); result != ResultOk) return result;
  if (status == ElementStatus::End) Malformed();  // no root element
  document->appendChild(root.get(), nullptr);
  return status == ElementStatus::ChildrenFollow ? ParseContent(root.get(), 1) : ResultOk;
}

uint32_t WbxmlDecoderCreate(WbxmlDecoder** decoder) { return core::CreateCodec(decoder); }

uint32_t WbxmlDecoderDestroy(WbxmlDecoder* decoder) { return core::DestroyCodec(decoder); }

uint32_t WbxmlDecoderSetCodePage(WbxmlDecoder* decoder, uint32_t page) { return core::SelectCodePage(decoder, page); }

uint32_t WbxmlDecoderSetInput(WbxmlDecoder* decoder, const uint8_t* data, uint64_t length) {
  return core::GuardedCodec(decoder, [&](WbxmlDecoder& target) {
    core::CheckPointer(data);
    target.inputStart = data;
    target.readPosition = data;
    target.inputLength = length;
  });
}

uint32_t WbxmlDecoderDecode(WbxmlDecoder* decoder) {
  return core::GuardedCodec(decoder, [](WbxmlDecoder& target) { return target.DecodeDocument(); });
}

uint32_t WbxmlDecoderGetDocument(WbxmlDecoder* decoder, IXMLDOMDocument2** document) {
  return core::GuardedCodec(decoder, [&](WbxmlDecoder& source) {
    core::CheckPointer(document);
    *document = nullptr;
    if (!source.document) throw uint32_t{ErrorNotInitialized};
    IXMLDOMDocument2* created = nullptr;
    core::ThrowIfFailed(NewDomDocument(&created));
    DomRef<IXMLDOMDocument2> copy(created);
    BSTR xml = nullptr;
    source.document->get_xml(&xml);
    bool loaded = false;
    copy->loadXML(xml ? xml : u"", &loaded);
    SysFreeString(xml);
    *document = copy.release();
  });
}
