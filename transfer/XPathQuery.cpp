/*
 * Builds an XPath query step by step, quoting each name so that its characters cannot end the
 * literal early.
 */
#include "transfer/XPathQuery.h"

#include <string>
#include <string_view>

#include "RuvResultCodes.h"
#include "platform/Text.h"

namespace {

// An XPath 1.0 literal cannot escape its own quote: a text holding both kinds
// becomes concat() of literals, each quoted by the kind it does not hold.
std::u16string XPathLiteral(std::u16string_view text) {
  if (text.find(u'\'') == std::u16string_view::npos) return u"'" + std::u16string(text) + u"'";
  if (text.find(u'"') == std::u16string_view::npos) return u"\"" + std::u16string(text) + u"\"";
  std::u16string literal = u"concat(";
  size_t start = 0;
  while (start < text.size()) {
    const bool quoteFirst = text[start] == u'\'';
    const char16_t quote = quoteFirst ? u'"' : u'\'';
    // Each piece runs up to the next quote of its own delimiter's kind. It never starts with that
    // kind, so it is not empty and the loop advances: a'b"c gives concat('a',"'b",'"c').
    const size_t end = std::min(text.find(quoteFirst ? u'"' : u'\'', start), text.size());
    if (start > 0) literal += u",";
    literal += quote;
    literal.append(text.substr(start, end - start));
    literal += quote;
    start = end;
  }
  return literal + u")";
}

}  // namespace

CXPathQuery::CXPathQuery() : text_(SysAllocString(u"file")) {}

uint32_t CXPathQuery::AddPredicate(const char16_t* name) {
  // Also catches a failed allocation in the constructor.
  if (text_ == nullptr || SysStringLen(text_.get()) == 0) return ErrorBadArgument;
  if (name == nullptr) return ErrorBadPointer;
  const std::u16string query = std::u16string(text_.get(), SysStringLen(text_.get())) + u"[@source-name=" +
                               XPathLiteral(std::u16string_view(name, platform::WideLength(name))) + u"]";
  platform::BstrOwner text(SysAllocStringLen(query.data(), static_cast<UINT>(query.size())));
  if (text == nullptr) return ErrorOutOfMemory;
  // Replaced only once the new text exists, so a failure keeps the old query. Pointers from an
  // earlier GetText end here, and a further call narrows the query by one more predicate.
  text_ = std::move(text);
  return ResultOk;
}
