#include "core/wbxml/WbxmlDecoder.h"

#include <array>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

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

// A string item as read, in UTF-8 as the tree takes it: inline bytes used
// where they lie, or a converted copy held here. An empty string is no string.
class StringItem {
 public:
  StringItem() = default;
  // Bytes that are not well-formed UTF-8 read as their conversion to UTF-16
  // reads them (each ill-formed sequence a replacement character).
  static StringItem FromBytes(std::string_view bytes) {
    if (platform::IsUtf8(bytes)) return Borrowed(bytes);
    return Owned(platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes)));
  }
  // A string of the string table; null for none.
  static StringItem FromWide(const WCHAR* text) { return text ? Owned(platform::ToUtf8(text)) : StringItem(); }
  // Text that outlives the item.
  static StringItem Borrowed(std::string_view text) {
    StringItem item;
    item.borrowed_ = text;
    return item;
  }

  bool Present() const { return !Text().empty(); }
  std::string_view Text() const { return owns_ ? std::string_view(owned_) : borrowed_; }

 private:
  static StringItem Owned(std::string text) {
    StringItem item;
    item.owned_ = std::move(text);
    item.owns_ = true;
    return item;
  }

  std::string owned_;
  std::string_view borrowed_;
  bool owns_ = false;
};

// Takes the open element away unless kept: an element that decoding leaves
// before it would have been attached.
class UnfinishedElement {
 public:
  explicit UnfinishedElement(platform::XmlTreeBuilder& tree) : tree_(&tree) {}
  ~UnfinishedElement() {
    if (tree_) tree_->DiscardElement();
  }
  UnfinishedElement(const UnfinishedElement&) = delete;
  UnfinishedElement& operator=(const UnfinishedElement&) = delete;
  void Keep() { tree_ = nullptr; }

 private:
  platform::XmlTreeBuilder* tree_;
};

// A name of the code pages in UTF-8. The pages' strings are constant rows
// that live as long as the process, so each thread keeps their conversions,
// one slot per string address (a string that meets another's slot is
// converted again).
std::string_view Utf8Name(const WCHAR* name) {
  struct Converted {
    const WCHAR* name = nullptr;
    std::string utf8;
  };
  thread_local std::array<Converted, 256> slots;
  Converted& slot = slots[(reinterpret_cast<uintptr_t>(name) / alignof(WCHAR)) % slots.size()];
  if (slot.name != name) {
    slot.utf8 = platform::ToUtf8(name);
    slot.name = name;
  }
  return slot.utf8;
}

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
  // The tree of the last decode, built in place.
  std::unique_ptr<platform::XmlTreeBuilder> tree;
  uint64_t Remaining() const { return inputLength - static_cast<uint64_t>(readPosition - inputStart); }
  uint8_t ReadByte();
  uint8_t PeekByte();
  void PutBack() { --readPosition; }
  uint32_t ReadMbUInt32();
  StringItem ReadInlineString();
  StringItem ReadStringItem(uint8_t kind, uint32_t* result);
  void ReadStringTable();
  void ParseHeader();
  uint32_t ParseElement(uint8_t tag, ElementStatus& status);
  uint32_t ParseAttributes();
  uint32_t ParseAttribute(uint8_t start);
  void ReadAttributeValue();
  uint32_t ParseContent(uint32_t depth);
};

uint32_t WbxmlDecoder::Initialise() {
  codePage = WbxmlNoCodePage;
  return CreateCodePages(&codePages);
}

void WbxmlDecoder::Release() {
  FreeCodePages(&codePages);
  stringTable.Clear();
  tree.reset();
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
  return StringItem::FromBytes(rest.substr(0, terminator));
}

// `result` is ErrorNotFound, with nothing read, for a byte that starts no
// string item.
StringItem WbxmlDecoder::ReadStringItem(uint8_t kind, uint32_t* result) {
  *result = ResultOk;
  if (kind == kInlineString) return ReadInlineString();
  if (kind == kLiteral) return StringItem::FromWide(stringTable.Find(ReadMbUInt32()));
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

void WbxmlDecoder::ReadAttributeValue() {
  const uint8_t kind = ReadByte();
  uint32_t result = ResultOk;
  const StringItem value = ReadStringItem(kind, &result);
  if (result == ErrorNotFound) {
    PutBack();  // no value: the byte starts the next attribute
    return;
  }
  tree->SetAttributeValue(value.Text());
}

// The attribute is attached as it is made: an attribute made and then not
// attached happens only when decoding ends with an error inside its element,
// and that element is then taken away whole.
uint32_t WbxmlDecoder::ParseAttribute(uint8_t start) {
  if (start == kInlineString || start == kLiteral) {
    uint32_t result = ResultOk;
    const StringItem name = ReadStringItem(start, &result);
    if (!name.Present() || FAILED(tree->AddAttribute(name.Text()))) return ErrorNotFound;
    ReadAttributeValue();
    return ResultOk;
  }
  const WBXML_ATTRIBUTE_INFO* record = nullptr;
  AttributeByToken(&codePages, start, &record);
  if (!record || FAILED(tree->AddAttribute(Utf8Name(record->name)))) return ErrorNotFound;
  if (record->valuePrefix) {
    tree->SetAttributeValue(Utf8Name(record->valuePrefix));
  } else {
    ReadAttributeValue();
  }
  return ResultOk;
}

uint32_t WbxmlDecoder::ParseAttributes() {
  for (uint8_t start = ReadByte(); start != kEnd; start = ReadByte()) {
    if (const uint32_t result = ParseAttribute(start); result != ResultOk) return result;
  }
  return ResultOk;
}

// The element is made in its place as the last child of the open element and
// stays open while its children follow. Until it is complete or its children
// follow, it would not yet be attached: an error before then takes it away.
uint32_t WbxmlDecoder::ParseElement(uint8_t tag, ElementStatus& status) {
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
    if (tagName) name = StringItem::Borrowed(Utf8Name(tagName));
  }
  if (!name.Present() || FAILED(tree->OpenElement(name.Text()))) return ErrorNotFound;
  UnfinishedElement unfinished(*tree);
  if (tag & kHasAttributes) {
    if (const uint32_t result = ParseAttributes(); result != ResultOk) return result;
  }
  if (!(tag & kHasContent)) {
    status = ElementStatus::Complete;
  } else if (ReadByte() != kInlineString) {
    PutBack();
    status = ElementStatus::ChildrenFollow;
  } else {
    const StringItem text = ReadInlineString();
    tree->SetText(text.Text());
    if (PeekByte() == kEnd) {
      ++readPosition;
      status = ElementStatus::Complete;
    } else {
      status = ElementStatus::ChildrenFollow;
    }
  }
  unfinished.Keep();
  if (status == ElementStatus::Complete) tree->CloseElement();
  return ResultOk;
}

uint32_t WbxmlDecoder::ParseContent(uint32_t depth) {
  if (depth > kWbxmlMaxDepth) Malformed();
  for (;;) {
    ElementStatus status = ElementStatus::End;
    if (const uint32_t result = ParseElement(ReadByte(), status); result != ResultOk) return result;
    if (status == ElementStatus::End) {
      tree->CloseElement();
      return ResultOk;
    }
    if (status == ElementStatus::ChildrenFollow) {
      if (const uint32_t result = ParseContent(depth + 1); result != ResultOk) return result;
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
  tree = std::make_unique<platform::XmlTreeBuilder>(document);
  ElementStatus status = ElementStatus::End;
  if (const uint32_t result = ParseElement(ReadByte(), status); result != ResultOk) return result;
  if (status == ElementStatus::End) Malformed();  // no root element
  return status == ElementStatus::ChildrenFollow ? ParseContent(1) : ResultOk;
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
    // The tree that loading the decoded document's text gives; its answer is
    // not looked at, as a load's is not.
    platform::CopyXmlDocument(source.document, copy.get());
    *document = copy.release();
  });
}
