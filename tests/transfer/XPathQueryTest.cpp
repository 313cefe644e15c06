// The query for a state-file entry finds the element of its name and no
// other, whatever characters the name holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "core/xml/XMLParser.h"
#include "platform/Text.h"
#include "transfer/XPathQuery.h"

namespace {

// Puts one element per name into a single XML list, then builds a query for each name, runs it on
// the list and reads the attribute back from the one match. A second test pins the text of the
// query for each way of quoting. The names must stay distinct, because each lookup expects exactly
// one element; a.txt and A.TXT differ only in case.
const std::u16string kNames[] = {
    u"a.txt",        u"it's.txt",       u"say \"hi\".txt", u"both ' and \".txt", u"'\"'\"", u"\"'",
    u"[1].txt",      u"a=b.txt",        u"with  spaces .txt", u"Ünïcödé ✓.txt",   u"A.TXT", u"]",
    u"concat('x')",  u"",
};

TEST(XPathQuery, EachNameFindsOnlyItsOwnElement) {
  CXMLParser document;
  ASSERT_EQ(document.CreateDocument(), 0u);
  IXMLDOMNode* listing = document.CreateElement(u"folder-listing");
  ASSERT_EQ(document.AppendToDocument(listing), 0u);
  for (const std::u16string& name : kNames) {
    IXMLDOMNode* file = document.CreateElement(u"file");
    ASSERT_EQ(document.SetAttribute(file, u"source-name", name.c_str()), 0u);
    ASSERT_EQ(document.AppendChild(nullptr, listing, file), 0u);
    // The list holds the appended element itself, so the loop gives up its own reference on each
    // pass.
    document.ReleaseNode(&file);
  }
  for (const std::u16string& name : kNames) {
    SCOPED_TRACE(platform::Utf16ToUtf8(name));
    CXPathQuery query;
    EXPECT_EQ(std::u16string(query.GetText()), u"file");
    ASSERT_EQ(query.AddPredicate(name.c_str()), 0u);
    IXMLDOMNodeList* found = nullptr;
    ASSERT_EQ(listing->selectNodes(query.GetText(), &found), S_OK) << platform::Utf16ToUtf8(query.GetText());
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(document.GetListLength(found), 1u);
    IXMLDOMNode* match = document.NextNode(found);
    BSTR text = nullptr;
    ASSERT_EQ(document.GetAttributeText(&text, match, u"source-name"), 0u);
    // The length comes from the BSTR, so the empty name compares as a string of length 0.
    EXPECT_EQ(std::u16string(text, SysStringLen(text)), name);
    document.FreeString(&text);
    document.ReleaseNode(&match);
    document.ReleaseList(&found);
  }
  document.ReleaseNode(&listing);
}

TEST(XPathQuery, PlainNamesReadAsThePredicateOfTheirKind) {
  CXPathQuery plain;
  ASSERT_EQ(plain.AddPredicate(u"a.txt"), 0u);
  EXPECT_EQ(std::u16string(plain.GetText()), u"file[@source-name='a.txt']");
  CXPathQuery apostrophe;
  ASSERT_EQ(apostrophe.AddPredicate(u"it's"), 0u);
  EXPECT_EQ(std::u16string(apostrophe.GetText()), u"file[@source-name=\"it's\"]");
  CXPathQuery both;
  ASSERT_EQ(both.AddPredicate(u"a'b\"c"), 0u);
  // XPath 1.0 literals have no escape, so a name with both quote kinds is joined from pieces: 'a',
  // then "'b", then '"c', each wrapped in the kind it does not hold.
  EXPECT_EQ(std::u16string(both.GetText()), u"file[@source-name=concat('a',\"'b\",'\"c')]");
  EXPECT_EQ(plain.AddPredicate(nullptr), ErrorBadPointer);
}

}  // namespace
