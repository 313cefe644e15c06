// ConML XML text and the elements of the WBXML form (sim/conml/ConMLWbxml.h).
#pragma once

#include <string>
#include <string_view>

#include "sim/conml/ConMLWbxml.h"

namespace sim::conml {

// The one element of `xml` (an XML declaration, comments and white space
// around it are passed over), to sit at level `level` of a message (1 for
// its root). False for text that is no element, and for anything the form
// cannot carry: a name outside the code page, an attribute, a "Data" element
// with content (its bytes never come as text), nesting below kMostNesting.
bool ElementOfXml(std::u16string_view xml, size_t level, Node& element);

// The XML text of an element, without declaration; empty elements as "<Name/>".
// False when the tree holds an opaque run, which no text can stand for.
bool XmlOfElement(const Node& element, std::u16string& xml);

}  // namespace sim::conml
