/*
 * Turns a bookmark's title and URL into WBXML bytes and back, with an XML document as the step
 * between. Encode builds the document in a parser, hands it to the encoder and copies the output;
 * Decode runs the decoder, wraps its document in a parser and walks the bookmark's children.
 * Helpers throw uint32_t codes, which core::Guarded turns into the returned result. Decode leaves
 * its findings in the object, from where the release methods hand them out.
 */
#include "content/qel/BookmarkFile.h"

#include <array>

#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "core/wbxml/WbxmlCodePages.h"
#include "core/wbxml/WbxmlDecoder.h"
#include "core/wbxml/WbxmlEncoder.h"
#include "core/xml/XMLParser.h"
#include "platform/CodePages.h"

namespace {

using NodeRef = platform::ComRef<IXMLDOMNode>;

// XPath compares the TYPE value with letter case, whereas Decode compares the NAME values of the
// children without it.
constexpr const WCHAR* kBookmarkExpression = u"/CHARACTERISTIC-LIST/CHARACTERISTIC[@TYPE='BOOKMARK']";

// The codec objects, destroyed on every way out.
struct EncoderOwner {
  WbxmlEncoder* encoder = nullptr;
  ~EncoderOwner() { WbxmlEncoderDestroy(encoder); }
};
struct DecoderOwner {
  WbxmlDecoder* decoder = nullptr;
  ~DecoderOwner() { WbxmlDecoderDestroy(decoder); }
};
struct OutputOwner {
  uint8_t* bytes = nullptr;
  ~OutputOwner() { SafeHeapFree(bytes, false); }
};

void SetParm(CXMLParser& parser, IXMLDOMNode* parm, const WCHAR* name, const WCHAR* value) {
  // NAME before VALUE: the encoder writes attributes in the order they were set.
  if (parser.SetAttribute(parm, u"NAME", name) != ResultOk || parser.SetAttribute(parm, u"VALUE", value) != ResultOk) {
    throw uint32_t{ErrorOutOfMemory};
  }
}

// Treats any failed append as out of memory, so that BuildDocument can place nodes without testing
// each result.
void Place(uint32_t appended) {
  if (appended != ResultOk) throw uint32_t{ErrorOutOfMemory};
}

// The bookmark's document in the parser.
void BuildDocument(CXMLParser& parser, const WCHAR* title, const WCHAR* url) {
  if (parser.CreateDocument() != ResultOk) throw uint32_t{ErrorUnexpected};
  // Adopt takes over the reference that CreateElement returns. All five elements are made before
  // any is placed, so the one test below covers them.
  const NodeRef list = NodeRef::Adopt(parser.CreateElement(u"CHARACTERISTIC-LIST"));
  const NodeRef characteristic = NodeRef::Adopt(parser.CreateElement(u"CHARACTERISTIC"));
  const std::array parms{NodeRef::Adopt(parser.CreateElement(u"PARM")), NodeRef::Adopt(parser.CreateElement(u"PARM")),
                         NodeRef::Adopt(parser.CreateElement(u"PARM"))};
  if (!list || !characteristic || !parms[0] || !parms[1] || !parms[2]) throw uint32_t{ErrorOutOfMemory};
  Place(parser.AppendToDocument(list.Get()));
  if (parser.SetAttribute(characteristic.Get(), u"TYPE", u"BOOKMARK") != ResultOk) throw uint32_t{ErrorOutOfMemory};
  Place(parser.AppendChild(nullptr, list.Get(), characteristic.Get()));
  SetParm(parser, parms[0].Get(), u"NAME", title);
  SetParm(parser, parms[1].Get(), u"URL", url);
  // ICON is written with an empty value, and Decode passes over it when reading.
  SetParm(parser, parms[2].Get(), u"ICON", u"");
  // Appending in array order fixes the order of the children in the file: NAME, URL, ICON.
  for (const NodeRef& parm : parms) Place(parser.AppendChild(nullptr, characteristic.Get(), parm.Get()));
}

// The attribute's text, or null when the node has no such attribute.
platform::BstrOwner AttributeText(CXMLParser& parser, IXMLDOMNode* node, const WCHAR* name) {
  BSTR text = nullptr;
  if (parser.GetAttributeText(&text, node, name) != ResultOk) return nullptr;
  return platform::BstrOwner(text);
}

}  // namespace

uint32_t BookmarkFile::Encode(const WCHAR* title, const WCHAR* url, std::vector<uint8_t>& bytes) {
  // Cleared before anything can fail and filled only by the last step, so a failure at any point
  // leaves the vector empty.
  bytes.clear();
  return core::Guarded([&] {
    CXMLParser parser;
    BuildDocument(parser, title, url);
    IXMLDOMDocument2* document = nullptr;
    core::ThrowIfFailed(parser.GetDocument(&document));

    EncoderOwner encoding;
    core::ThrowIfFailed(WbxmlEncoderCreate(&encoding.encoder));
    WbxmlEncoderSetCodePage(encoding.encoder, WbxmlCharacteristicPage);
    // What decides is the output: an encode that fails keeps none.
    WbxmlEncoderSetSource(encoding.encoder, document);
    WbxmlEncoderEncode(encoding.encoder);
    OutputOwner output;
    uint32_t length = 0;
    WbxmlEncoderGetOutput(encoding.encoder, &output.bytes, &length);
    if (output.bytes == nullptr || length == 0) throw uint32_t{ErrorBadArgument};
    // Copies the bytes out, because OutputOwner frees the encoder's buffer when this block ends.
    bytes.assign(output.bytes, output.bytes + length);
  });
}

uint32_t BookmarkFile::Decode(const uint8_t* bytes, uint64_t length) {
  // The old result is dropped before decoding starts, so an object used a second time does not
  // show its previous bookmark after a failure.
  hasBookmark_ = false;
  title_.reset();
  url_.reset();
  return core::Guarded([&] {
    DecoderOwner decoding;
    core::ThrowIfFailed(WbxmlDecoderCreate(&decoding.decoder));
    core::ThrowIfFailed(WbxmlDecoderSetInput(decoding.decoder, bytes, length));
    WbxmlDecoderSetCodePage(decoding.decoder, WbxmlCharacteristicPage);
    core::ThrowIfFailed(WbxmlDecoderDecode(decoding.decoder));
    IXMLDOMDocument2* document = nullptr;
    core::ThrowIfFailed(WbxmlDecoderGetDocument(decoding.decoder, &document));

    // Declared after the decoder's owner, so the parser and the nodes below are destroyed before
    // the decoder whose document they use.
    CXMLParser parser(document);
    const NodeRef bookmark = NodeRef::Adopt(parser.FindNodeByAttribute(kBookmarkExpression, nullptr, nullptr));
    if (!bookmark) return;
    platform::ComRef<IXMLDOMNodeList> children =
        platform::ComRef<IXMLDOMNodeList>::Adopt(parser.GetChildNodes(bookmark.Get()));
    // Collected in locals and moved to the members only after the walk, so an exception on the way
    // leaves the object without a bookmark.
    platform::BstrOwner title;
    platform::BstrOwner url;
    while (children) {
      const NodeRef child = NodeRef::Adopt(parser.NextNode(children.Get()));
      if (!child) break;
      const platform::BstrOwner name = AttributeText(parser, child.Get(), u"NAME");
      // NextNode has already moved on, so a child without a NAME attribute is simply passed over.
      if (!name) continue;
      if (_wcsicmp(name.get(), u"NAME") == 0) {
        // A later match replaces the earlier value even when it has no VALUE attribute: the title
        // then becomes null again.
        title = AttributeText(parser, child.Get(), u"VALUE");
      } else if (_wcsicmp(name.get(), u"URL") == 0) {
        url = AttributeText(parser, child.Get(), u"VALUE");
      }
    }
    // Set once the characteristic is found, even if it held neither title nor URL; both are then
    // null.
    hasBookmark_ = true;
    title_ = std::move(title);
    url_ = std::move(url);
  });
}
