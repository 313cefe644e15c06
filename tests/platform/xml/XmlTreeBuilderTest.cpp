/*
 * Exercises the XML tree builder and the document copier through the DOM documents they fill. The
 * builder tests drive one XmlTreeBuilder through opens, attributes, texts, closes and discards,
 * then compare the document's serialized text with a literal. The copy tests build a source
 * document, take its text with get_xml, and hold the result of CopyXmlDocument against a second
 * document loaded from that text.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/PlatformTestSupport.h"
#include "platform/Text.h"
#include "platform/xml/XmlDom.h"

namespace {

// Gives the COM reference back with Release instead of delete, since a COM object counts its own
// references and frees itself.
struct Releaser {
  void operator()(IXMLDOMDocument2* document) const {
    if (document) document->Release();
  }
};
using DocumentRef = std::unique_ptr<IXMLDOMDocument2, Releaser>;

DocumentRef NewDocument() {
  IXMLDOMDocument2* created = nullptr;
  EXPECT_EQ(platform::CreateXmlDocument(&created), S_OK);
  return DocumentRef(created);
}

// get_xml hands over a BSTR that the caller must free, so the text is copied out first. A null
// BSTR reads as an empty string, and SysFreeString accepts null.
std::u16string XmlOf(IXMLDOMDocument2* document) {
  BSTR xml = nullptr;
  document->get_xml(&xml);
  std::u16string text = xml ? std::u16string(xml) : u"";
  SysFreeString(xml);
  return text;
}

TEST(XmlTreeBuilder, BuildsInDocumentOrderAsCreatingAndAppendingWould) {
  DocumentRef document = NewDocument();
  {
    platform::XmlTreeBuilder tree(document.get());
    EXPECT_EQ(tree.AddAttribute("early"), E_FAIL);  // no element open
    ASSERT_EQ(tree.OpenElement("root"), S_OK);
    ASSERT_EQ(tree.AddAttribute("a"), S_OK);
    ASSERT_EQ(tree.SetAttributeValue("1"), S_OK);
    ASSERT_EQ(tree.AddAttribute("b"), S_OK);
    // An attribute of a name already there replaces it in its place; one
    // given no value is empty.
    ASSERT_EQ(tree.AddAttribute("a"), S_OK);
    // The value goes to the attribute named last in AddAttribute, so 2 lands on a although b
    // stands after it, and b stays empty.
    ASSERT_EQ(tree.SetAttributeValue("2"), S_OK);
    // An XML name cannot start with a digit. The refusal leaves root open, so the text that
    // follows still goes into it.
    EXPECT_EQ(tree.AddAttribute("1a"), E_INVALIDARG);
    ASSERT_EQ(tree.SetText("t & u"), S_OK);
    ASSERT_EQ(tree.OpenElement("child"), S_OK);
    tree.CloseElement();
    // A discarded element goes with everything below it.
    ASSERT_EQ(tree.OpenElement("gone"), S_OK);
    ASSERT_EQ(tree.OpenElement("below"), S_OK);
    tree.CloseElement();
    tree.DiscardElement();
    // A refused open puts nothing on the stack of open elements, so the two closes at the end
    // belong to the next element and to root.
    EXPECT_EQ(tree.OpenElement("bad name"), E_INVALIDARG);
    ASSERT_EQ(tree.OpenElement("\xC3\xBC"), S_OK);
    ASSERT_EQ(tree.SetText(""), S_OK);
    tree.CloseElement();
    tree.CloseElement();
    EXPECT_EQ(tree.OpenElement("second"), E_FAIL);  // one root
  }
  EXPECT_EQ(XmlOf(document.get()), u"<root a=\"2\" b=\"\">t &amp; u<child/><ü/></root>");
}

// Discarding the root makes room for another one, unlike closing it, after which a second root is
// refused with E_FAIL.
TEST(XmlTreeBuilder, DiscardedRootLeavesTheDocumentEmpty) {
  DocumentRef document = NewDocument();
  platform::XmlTreeBuilder tree(document.get());
  ASSERT_EQ(tree.OpenElement("root"), S_OK);
  ASSERT_EQ(tree.AddAttribute("a"), S_OK);
  tree.DiscardElement();
  EXPECT_EQ(XmlOf(document.get()), u"");
  ASSERT_EQ(tree.OpenElement("other"), S_OK);
  tree.CloseElement();
  EXPECT_EQ(XmlOf(document.get()), u"<other/>");
}

class CopyXmlDocumentTest : public platform_test::FreshRoot {
 protected:
  // The bytes the document saves.
  std::string Saved(IXMLDOMDocument2* document, const std::string& name) {
    const std::string path = Path(name);
    EXPECT_EQ(document->save(platform_test::Wide(path).c_str()), S_OK);
    return platform_test::ReadText(path);
  }
};

struct CopyCase {
  const char* what;
  std::function<void(IXMLDOMDocument2*)> build;
};

// Neither element is closed here, yet "c" and "x" give <r a="v"><c>x</c></r>. Statuses go
// unchecked because some cases pass ill-formed UTF-8; the comparison takes whatever tree results.
void BuildWithText(IXMLDOMDocument2* document, const char* name, const char* text) {
  platform::XmlTreeBuilder tree(document);
  tree.OpenElement("r");
  tree.AddAttribute("a");
  tree.SetAttributeValue("v");
  tree.OpenElement(name);
  tree.SetText(text);
}

void BuildWithAttribute(IXMLDOMDocument2* document, const char* value) {
  platform::XmlTreeBuilder tree(document);
  tree.OpenElement("r");
  tree.AddAttribute("a");
  tree.SetAttributeValue(value);
}

// Whatever the tree holds, the copy is what loading the source's text gives:
// copied node for node where that is the same tree, through the text where
// parsing would change it.
TEST_F(CopyXmlDocumentTest, GivesWhatLoadingTheTextGives) {
  const CopyCase cases[] = {
      {"elements, attributes and text", [](IXMLDOMDocument2* d) { BuildWithText(d, "c", "x < y \xC3\xBC"); }},
      {"text of white space only, which parsing drops", [](IXMLDOMDocument2* d) { BuildWithText(d, "c", " \t\n"); }},
      {"carriage returns, which parsing makes line feeds",
       [](IXMLDOMDocument2* d) { BuildWithText(d, "c", "a\r\nb\rc"); }},
      {"ill-formed UTF-8 in a text", [](IXMLDOMDocument2* d) { BuildWithText(d, "c", "a\xC3(b"); }},
      {"ill-formed UTF-8 in a name", [](IXMLDOMDocument2* d) { BuildWithText(d, "\xFF" "c", "x"); }},
      {"line breaks and tabs in an attribute", [](IXMLDOMDocument2* d) { BuildWithAttribute(d, "a\r\n\tb"); }},
      {"ill-formed UTF-8 in an attribute", [](IXMLDOMDocument2* d) { BuildWithAttribute(d, "\xE2\x82"); }},
      {"no root", [](IXMLDOMDocument2*) {}},
      {"a declaration and a comment",
       [](IXMLDOMDocument2* d) {
         bool loaded = false;
         d->loadXML(u"<?xml version=\"1.0\"?><r><!--c--><e>x</e></r>", &loaded);
       }},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.what);
    DocumentRef source = NewDocument();
    c.build(source.get());
    DocumentRef loaded = NewDocument();
    BSTR xml = nullptr;
    source->get_xml(&xml);
    bool wellFormed = false;
    // This document is the yardstick for the copy. Where the parser refuses the text, wellFormed
    // is false and the copy has to answer S_FALSE, yet still match this document.
    loaded->loadXML(xml ? xml : u"", &wellFormed);
    SysFreeString(xml);
    DocumentRef copy = NewDocument();
    EXPECT_EQ(platform::CopyXmlDocument(source.get(), copy.get()), wellFormed ? S_OK : S_FALSE);
    EXPECT_EQ(XmlOf(copy.get()), XmlOf(loaded.get()));
    EXPECT_EQ(Saved(copy.get(), "copy.xml"), Saved(loaded.get(), "loaded.xml"));
  }
}

TEST_F(CopyXmlDocumentTest, CopyIsIndependentOfItsSource) {
  DocumentRef source = NewDocument();
  BuildWithText(source.get(), "c", "x");
  DocumentRef copy = NewDocument();
  ASSERT_EQ(platform::CopyXmlDocument(source.get(), copy.get()), S_OK);
  // Drops the test's reference to the source before the copy is read, so the copy cannot lean on
  // the source's lifetime.
  source.reset();
  EXPECT_EQ(XmlOf(copy.get()), u"<r a=\"v\"><c>x</c></r>");
}

}  // namespace
