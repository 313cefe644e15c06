// Small pieces that the task-protocol smartphone handler's owner-data steps
// share: texts as the phone's documents hold them, the bytes of a byte
// array, and the guard that turns what a step throws into its result.
#pragma once

#include <cstdint>
#include <new>
#include <string_view>

#include "RuvResultCodes.h"
#include "backup/families/ConMLTaskDocument.h"
#include "platform/Owners.h"

namespace backup::vorsp {

// A new BSTR of the text; thrown ErrorOutOfMemory when none can be had.
platform::BstrOwner NewText(std::u16string_view text);
// A copy of a BSTR; null stays null.
platform::BstrOwner CopyText(BSTR text);
platform::BstrOwner DecimalText(int64_t value);
// The integer a text starts with, as a C library's conversion reads it: white
// space, a sign and digits; 0 for none; clamped to the 32-bit range.
int32_t IntegerOf(BSTR text);
// A decimal text as an unsigned 32-bit number; larger values read as the
// largest one.
uint32_t SaturatedUnsignedOf(BSTR text);

// The task document's steps for a step run under Guarded: a failure is thrown.
platform::ComRef<IXMLDOMNode> AddElement(ConMLTaskDocument& document, IXMLDOMNode* parent, const WCHAR* name,
                                         const WCHAR* text = nullptr);
platform::BstrOwner TaskText(const ConMLTaskDocument& document);

// The bytes of a VT_ARRAY | VT_UI1 value, reachable while the view lives; no
// bytes for any other value. Thrown ErrorBadHandle when the data cannot be reached.
class ByteArrayView {
 public:
  explicit ByteArrayView(const VARIANT& value);
  ~ByteArrayView();
  ByteArrayView(const ByteArrayView&) = delete;
  ByteArrayView& operator=(const ByteArrayView&) = delete;
  uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }

 private:
  SAFEARRAY* array_ = nullptr;
  uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
};

// A new zero-based byte array of `size` bytes (VT_EMPTY for none) in a
// VARIANT the caller clears; thrown ErrorOutOfMemory when none can be had.
VARIANT NewByteArray(uint32_t size);

// Runs a step: a result code thrown comes back as it is, a heap that cannot
// give a block is ErrorOutOfMemory, anything else ErrorUnexpected.
template <class Body>
uint32_t Guarded(Body&& body) noexcept {
  try {
    return body();
  } catch (uint32_t code) {
    return code;
  } catch (const std::bad_alloc&) {
    return ErrorOutOfMemory;
  } catch (...) {
    return ErrorUnexpected;
  }
}

}  // namespace backup::vorsp
