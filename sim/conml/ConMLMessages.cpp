#include "sim/conml/ConMLMessages.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlCodecEntry.h"
#include "core/wbxml/WbxmlDecoder.h"
#include "core/wbxml/WbxmlEncoder.h"
#include "core/xml/XMLParser.h"
#include "platform/Owners.h"
#include "platform/Text.h"

namespace sim::conml {

namespace {

using core::wbxml::DomRef;
using Document = DomRef<IXMLDOMDocument2>;
using Node = DomRef<IXMLDOMNode>;

// Thrown inside this file and answered by Answered().
struct Refused {
  HRESULT answer;
};

[[noreturn]] void Refuse(HRESULT answer = E_INVALIDARG) { throw Refused{answer}; }

template <class Body>
HRESULT Answered(Body&& body) noexcept {
  try {
    body();
    return S_OK;
  } catch (const Refused& refused) {
    return refused.answer;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

Document NewDocument() {
  IXMLDOMDocument2* created = nullptr;
  if (NewDomDocument(&created) != ResultOk) Refuse(E_OUTOFMEMORY);
  return Document(created);
}

Document Parsed(std::u16string_view xml) {
  Document document = NewDocument();
  const std::u16string text(xml);
  bool loaded = false;
  if (FAILED(document->loadXML(text.c_str(), &loaded)) || !loaded) Refuse();
  return document;
}

Node RootOf(IXMLDOMDocument2* document) {
  IXMLDOMNode* root = nullptr;
  if (FAILED(document->get_documentElement(&root)) || root == nullptr) Refuse();
  return Node(root);
}

std::u16string NameOf(IXMLDOMNode* node) {
  BSTR name = nullptr;
  node->get_nodeName(&name);
  platform::BstrOwner held(name);
  return name == nullptr ? std::u16string() : std::u16string(name, platform::WideLength(name));
}

std::u16string TextOf(IXMLDOMNode* node) {
  BSTR text = nullptr;
  node->get_text(&text);
  platform::BstrOwner held(text);
  return text == nullptr ? std::u16string() : std::u16string(text, platform::WideLength(text));
}

std::u16string XmlOf(IXMLDOMNode* node) {
  BSTR xml = nullptr;
  if (FAILED(node->get_xml(&xml))) Refuse(E_OUTOFMEMORY);
  platform::BstrOwner held(xml);
  return xml == nullptr ? std::u16string() : std::u16string(xml, platform::WideLength(xml));
}

// The nodes a path selects; more than `most` of them is no message of ours.
std::vector<Node> Selected(IXMLDOMNode* context, const char16_t* path, LONG most) {
  IXMLDOMNodeList* raw = nullptr;
  if (FAILED(context->selectNodes(path, &raw)) || raw == nullptr) Refuse();
  DomRef<IXMLDOMNodeList> list(raw);
  LONG length = 0;
  list->get_length(&length);
  if (length > most) Refuse();
  std::vector<Node> nodes;
  for (LONG index = 0; index < length; ++index) {
    IXMLDOMNode* item = nullptr;
    if (SUCCEEDED(list->get_item(index, &item)) && item != nullptr) nodes.emplace_back(item);
  }
  return nodes;
}

Node Appended(IXMLDOMDocument2* document, IXMLDOMNode* parent, const char16_t* name,
              std::u16string_view text = {}) {
  IXMLDOMNode* created = nullptr;
  if (FAILED(document->createElement(name, &created)) || created == nullptr) Refuse(E_OUTOFMEMORY);
  Node element(created);
  if (!text.empty() && FAILED(created->put_text(std::u16string(text).c_str()))) Refuse(E_OUTOFMEMORY);
  if (FAILED(parent->appendChild(created, nullptr))) Refuse();
  return element;
}

std::u16string Decimal(uint32_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

std::optional<uint32_t> NumberOf(std::u16string_view text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::string digits;
  for (char16_t unit : text) {
    if (unit < u'0' || unit > u'9') return std::nullopt;
    digits.push_back(static_cast<char>(unit));
  }
  uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::u16string Hex(std::span<const uint8_t> bytes) {
  static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

int HexDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  if (unit >= u'a' && unit <= u'f') return unit - u'a' + 10;
  Refuse();
}

Bytes FromHex(std::u16string_view text) {
  if (text.size() % 2 != 0) Refuse();
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (size_t at = 0; at < text.size(); at += 2) {
    bytes.push_back(static_cast<uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1])));
  }
  return bytes;
}

Bytes Encoded(IXMLDOMDocument2* document) {
  WbxmlEncoder* encoder = nullptr;
  const uint32_t created = WbxmlEncoderCreate(&encoder);
  std::unique_ptr<WbxmlEncoder, decltype(&WbxmlEncoderDestroy)> held(encoder, &WbxmlEncoderDestroy);
  uint8_t* output = nullptr;
  uint32_t length = 0;
  uint32_t result = created;
  if (result == ResultOk) result = WbxmlEncoderSetSource(encoder, document);
  if (result == ResultOk) result = WbxmlEncoderEncode(encoder);
  if (result == ResultOk) result = WbxmlEncoderGetOutput(encoder, &output, &length);
  if (result == ErrorOutOfMemory) Refuse(E_OUTOFMEMORY);
  if (result != ResultOk) Refuse();
  Bytes bytes(output, output + length);
  SafeHeapFree(output, false);
  return bytes;
}

Document Decoded(std::span<const uint8_t> bytes) {
  if (bytes.empty()) Refuse();
  WbxmlDecoder* decoder = nullptr;
  const uint32_t created = WbxmlDecoderCreate(&decoder);
  std::unique_ptr<WbxmlDecoder, decltype(&WbxmlDecoderDestroy)> held(decoder, &WbxmlDecoderDestroy);
  IXMLDOMDocument2* document = nullptr;
  uint32_t result = created;
  if (result == ResultOk) result = WbxmlDecoderSetInput(decoder, bytes.data(), bytes.size());
  if (result == ResultOk) result = WbxmlDecoderDecode(decoder);
  if (result == ResultOk) result = WbxmlDecoderGetDocument(decoder, &document);
  Document decoded(document);
  if (result == ErrorOutOfMemory) Refuse(E_OUTOFMEMORY);
  if (result != ResultOk) Refuse();
  return decoded;
}

// "<ConML><kind>" with the id when there is one; answers the kind's element.
Node Envelope(IXMLDOMDocument2* document, const char16_t* kind, std::optional<uint32_t> taskId) {
  Node root = Appended(document, document, u"ConML");
  Node body = Appended(document, root.get(), kind);
  if (taskId) Appended(document, body.get(), u"ID", Decimal(*taskId));
  return body;
}

// The root element of `xml`, moved under `parent`.
Node AppendedDocument(IXMLDOMNode* parent, std::u16string_view xml) {
  Document taken = Parsed(xml);
  Node root = RootOf(taken.get());
  if (FAILED(parent->appendChild(root.get(), nullptr))) Refuse();
  return root;
}

// Splits "<ID>n</ID>\n" off the front of a task request.
std::optional<uint32_t> TakeIdPrefix(std::u16string_view& taskXml) {
  constexpr std::u16string_view kOpen = u"<ID>";
  constexpr std::u16string_view kClose = u"</ID>";
  if (!taskXml.starts_with(kOpen)) return std::nullopt;
  const size_t close = taskXml.find(kClose);
  if (close == std::u16string_view::npos) Refuse();
  const std::optional<uint32_t> id = NumberOf(taskXml.substr(kOpen.size(), close - kOpen.size()));
  if (!id) Refuse();
  taskXml.remove_prefix(close + kClose.size());
  if (taskXml.starts_with(u'\n')) taskXml.remove_prefix(1);
  return id;
}

std::optional<uint32_t> NumberAt(IXMLDOMNode* root, const char16_t* path) {
  const std::vector<Node> found = Selected(root, path, 1);
  if (found.empty()) return std::nullopt;
  const std::optional<uint32_t> value = NumberOf(TextOf(found.front().get()));
  if (!value) Refuse();
  return value;
}

}  // namespace

HRESULT EncodeTaskRequest(std::u16string_view taskXml, Bytes& message) {
  return Answered([&] {
    const std::optional<uint32_t> taskId = TakeIdPrefix(taskXml);
    Document document = NewDocument();
    Node body = Envelope(document.get(), u"Execute", taskId);
    AppendedDocument(body.get(), taskXml);
    message = Encoded(document.get());
  });
}

HRESULT EncodeStatusQuery(uint32_t taskId, Bytes& message) {
  return Answered([&] {
    Document document = NewDocument();
    Envelope(document.get(), u"GetStatus", taskId);
    message = Encoded(document.get());
  });
}

HRESULT EncodeSupplyRequest(std::u16string_view ownerXml, uint32_t taskId, uint32_t maxObjectSize,
                            std::span<const uint8_t> data, size_t& taken, Bytes& message) {
  return Answered([&] {
    Document document = NewDocument();
    Node body = Envelope(document.get(), u"Execute", taskId);
    Node supply = Appended(document.get(), body.get(), u"SupplyData");
    Node owner = AppendedDocument(supply.get(), ownerXml);
    std::vector<Node> found = Selected(owner.get(), u"Data", 1);
    Node dataElement = found.empty() ? Appended(document.get(), owner.get(), u"Data") : std::move(found.front());
    size_t count = data.size();
    if (maxObjectSize != 0 && count > 1) {
      // Each byte takes two digits of text, so the size of a message with one
      // byte tells how many fit.
      dataElement->put_text(Hex(data.first(1)).c_str());
      const size_t frame = Encoded(document.get()).size() - 2;
      const size_t fitting = maxObjectSize > frame ? (maxObjectSize - frame) / 2 : 0;
      count = std::clamp<size_t>(fitting, 1, count);
    }
    dataElement->put_text(Hex(data.first(count)).c_str());
    message = Encoded(document.get());
    taken = count;
  });
}

HRESULT EncodeWholeDocument(std::u16string_view documentXml, Bytes& message) {
  return Answered([&] { message = Encoded(Parsed(documentXml).get()); });
}

HRESULT EncodeReply(uint32_t taskId, uint32_t status, std::u16string_view taskXml,
                    std::span<const uint8_t> data, Bytes& message) {
  return Answered([&] {
    Document document = NewDocument();
    Node statusElement = Envelope(document.get(), u"Status", std::nullopt);
    Node task = Appended(document.get(), statusElement.get(), u"Task");
    Appended(document.get(), task.get(), u"ID", Decimal(taskId));
    Appended(document.get(), task.get(), u"Status", Decimal(status));
    if (!taskXml.empty()) AppendedDocument(task.get(), taskXml);
    if (!data.empty()) Appended(document.get(), task.get(), u"Data", Hex(data));
    message = Encoded(document.get());
  });
}

HRESULT DecodeMessage(std::span<const uint8_t> bytes, Message& message) {
  return Answered([&] {
    Document document = Decoded(bytes);
    Node root = RootOf(document.get());
    if (NameOf(root.get()) != u"ConML") Refuse();
    Message decoded;
    decoded.taskId = NumberAt(root.get(), u"/ConML/Status/Task/ID | /ConML/Execute/ID | /ConML/GetStatus/ID");
    decoded.status = NumberAt(root.get(), u"/ConML/Status/Task/Status");
    const std::vector<Node> data =
        Selected(root.get(), u"/ConML/Status/Task/Data | /ConML/Execute/SupplyData/SID/Data", 1);
    if (!data.empty()) {
      decoded.data = FromHex(TextOf(data.front().get()));
      data.front()->put_text(u"");
    }
    decoded.document = XmlOf(document.get());
    message = std::move(decoded);
  });
}

}  // namespace sim::conml
