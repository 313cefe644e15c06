// The XPath that finds a "file" element by its "source-name".
#pragma once

#include <cstdint>

#include "platform/Owners.h"

class CXPathQuery {
 public:
  // The query "file".
  CXPathQuery();
  // Appends [@source-name=<literal>], where the literal matches exactly
  // `name`, whatever quotes it holds; ErrorBadArgument on an empty query.
  uint32_t AddPredicate(const char16_t* name);
  // The text itself, not a copy.
  const char16_t* GetText() const { return text_.get(); }

 private:
  platform::BstrOwner text_;
};
