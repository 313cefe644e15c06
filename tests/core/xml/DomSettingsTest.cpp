// The settings every new document gets, against a document that refuses one
// of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "core/xml/XMLParser.h"
#include "platform/Text.h"

namespace {

// Records the settings asked for and refuses the one named; everything else
// is not there.
class RefusingDocument final : public IXMLDOMDocument2 {
 public:
  // The name must be spelled exactly as the setters below pass it. An empty string equals none of
  // them, so nothing is refused.
  explicit RefusingDocument(std::string refused) : refused_(std::move(refused)) {}

  HRESULT put_async(bool value) override { return Asked("async", value); }
  HRESULT put_validateOnParse(bool value) override { return Asked("validateOnParse", value); }
  HRESULT put_resolveExternals(bool value) override { return Asked("resolveExternals", value); }
  // Records the property name and value as given, and records them even when the call is refused.
  // The refusal depends on refused_ alone and answers E_NOTIMPL, where the switches answer E_FAIL.
  HRESULT setProperty(const OLECHAR* name, const OLECHAR* value) override {
    asked.push_back(platform::ToUtf8(name) + "=" + platform::ToUtf8(value));
    return refused_ == "SelectionLanguage" ? E_NOTIMPL : S_OK;
  }

  // The test keeps the document on its stack, so reference counting must never delete it; both
  // calls just answer a constant.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  // The interface's remaining methods have to be defined before the class can be instantiated.
  // None of them writes to its out parameters.
  HRESULT get_nodeType(DOMNodeType*) override { return E_NOTIMPL; }
  HRESULT get_nodeName(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_nodeValue(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_nodeValue(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT get_text(BSTR*) override { return E_NOTIMPL; }
  HRESULT put_text(const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT get_xml(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_parentNode(IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT get_firstChild(IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT get_nextSibling(IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT get_childNodes(IXMLDOMNodeList**) override { return E_NOTIMPL; }
  HRESULT hasChildNodes(bool*) override { return E_NOTIMPL; }
  HRESULT get_attributes(IXMLDOMNamedNodeMap**) override { return E_NOTIMPL; }
  HRESULT appendChild(IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT removeChild(IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT selectNodes(const OLECHAR*, IXMLDOMNodeList**) override { return E_NOTIMPL; }
  HRESULT setAttribute(const OLECHAR*, const OLECHAR*) override { return E_NOTIMPL; }
  HRESULT getAttributeNode(const OLECHAR*, IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT setAttributeNode(IXMLDOMNode*, IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT get_documentElement(IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT createElement(const OLECHAR*, IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT createAttribute(const OLECHAR*, IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT createProcessingInstruction(const OLECHAR*, const OLECHAR*, IXMLDOMNode**) override { return E_NOTIMPL; }
  HRESULT load(const OLECHAR*, bool*) override { return E_NOTIMPL; }
  HRESULT loadXML(const OLECHAR*, bool*) override { return E_NOTIMPL; }
  HRESULT save(const OLECHAR*) override { return E_NOTIMPL; }

  // Public so that the test can read it afterwards; entries are in call order.
  std::vector<std::string> asked;

 private:
  // Records first and answers second, so the refused setting is the last entry when the caller
  // stops there. Refusing validateOnParse leaves "async=false" and "validateOnParse=false".
  HRESULT Asked(const std::string& setting, bool value) {
    asked.push_back(setting + "=" + (value ? "true" : "false"));
    return setting == refused_ ? E_FAIL : S_OK;
  }

  const std::string refused_;
};

// The expected list is compared as a whole, so a setting that is missing, extra or out of order
// fails the case.
struct SettingCase {
  const char* refused;
  uint32_t result;
  std::vector<std::string> asked;
};

// Each of the three switches is required: the first refusal ends the sequence with
// ErrorUnexpected, and later settings are not tried. The selection language comes last, and
// refusing it still answers ResultOk with all four settings asked for.
TEST(DomSettings, AFailingSwitchAnswersUnexpectedAndAFailingXPathIsIgnored) {
  const std::vector<std::string> all{"async=false", "validateOnParse=false", "resolveExternals=false",
                                     "SelectionLanguage=XPath"};
  const SettingCase cases[] = {
      {"", ResultOk, all},
      {"SelectionLanguage", ResultOk, all},
      {"async", ErrorUnexpected, {"async=false"}},
      {"validateOnParse", ErrorUnexpected, {"async=false", "validateOnParse=false"}},
      {"resolveExternals", ErrorUnexpected, {"async=false", "validateOnParse=false", "resolveExternals=false"}},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.refused);
    // A new document for each case starts with an empty record.
    RefusingDocument document(c.refused);
    EXPECT_EQ(ApplyDomSettings(&document), c.result);
    EXPECT_EQ(document.asked, c.asked);
  }
}

}  // namespace
