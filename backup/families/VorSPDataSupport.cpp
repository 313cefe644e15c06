/*
 * Converts between the texts and byte arrays of COM and plain C++ values, for steps that run under
 * Guarded. A failure leaves as a thrown uint32_t result code, which Guarded turns back into the
 * step's result, so callers need such a guard above them. Both number readers share one digit loop
 * that saturates instead of wrapping. Memory stays with owner objects, except for the VARIANT of
 * NewByteArray, which its caller clears.
 */
#include "backup/families/VorSPDataSupport.h"

#include <limits>
#include <string>

namespace backup::vorsp {

platform::BstrOwner NewText(std::u16string_view text) {
  platform::BstrOwner made(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!made) throw uint32_t{ErrorOutOfMemory};
  return made;
}

platform::BstrOwner CopyText(BSTR text) {
  if (text == nullptr) return {};
  return NewText(std::u16string_view(text, SysStringLen(text)));
}

platform::BstrOwner DecimalText(int64_t value) {
  const std::string digits = std::to_string(value);
  return NewText(std::u16string(digits.begin(), digits.end()));
}

namespace {

// Digits from `at` on, stopping at the first other character; whether any came.
template <class Number>
bool ReadDigits(std::u16string_view text, size_t& at, Number most, Number& value) {
  const size_t first = at;
  value = 0;
  for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
    const auto digit = static_cast<Number>(text[at] - u'0');
    // The test comes before the multiplication, so the product cannot wrap. With a limit of
    // 4294967295, 429496729 followed by 5 still fits, while a following 6 gives the limit, and
    // further digits leave it there.
    value = value > (most - digit) / 10 ? most : static_cast<Number>(value * 10 + digit);
  }
  return at != first;
}

std::u16string_view View(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

}  // namespace

int32_t IntegerOf(BSTR text) {
  const std::u16string_view view = View(text);
  size_t at = 0;
  while (at < view.size() && (view[at] == u' ' || (view[at] >= u'\t' && view[at] <= u'\r'))) ++at;
  const bool negative = at < view.size() && view[at] == u'-';
  if (at < view.size() && (view[at] == u'-' || view[at] == u'+')) ++at;
  int64_t magnitude = 0;
  // The limit is 2147483648, one above the largest int32_t, so that "-2147483648" is read exactly.
  // Without the minus sign the same digits are clamped to 2147483647 below.
  if (!ReadDigits<int64_t>(view, at, int64_t{std::numeric_limits<int32_t>::max()} + 1, magnitude)) return 0;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}

uint32_t SaturatedUnsignedOf(BSTR text) {
  size_t at = 0;
  uint32_t value = 0;
  ReadDigits<uint32_t>(View(text), at, std::numeric_limits<uint32_t>::max(), value);
  return value;
}

platform::ComRef<IXMLDOMNode> AddElement(ConMLTaskDocument& document, IXMLDOMNode* parent, const WCHAR* name,
                                         const WCHAR* text) {
  platform::ComRef<IXMLDOMNode> added;
  if (const uint32_t result = document.Add(parent, name, text, &added); result != ResultOk) throw result;
  return added;
}

platform::BstrOwner TaskText(const ConMLTaskDocument& document) {
  platform::BstrOwner text;
  if (const uint32_t result = document.Text(&text); result != ResultOk) throw result;
  return text;
}

ByteArrayView::ByteArrayView(const VARIANT& value) {
  if (value.vt != (VT_ARRAY | VT_UI1) || value.parray == nullptr) return;
  LONG lower = 0;
  LONG upper = -1;
  if (SafeArrayGetDim(value.parray) == 0) return;
  if (FAILED(SafeArrayGetLBound(value.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(value.parray, 1, &upper))) {
    throw uint32_t{ErrorBadHandle};
  }
  if (upper < lower) return;
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(value.parray, &data)) || data == nullptr) throw uint32_t{ErrorBadHandle};
  // Set only once the data is locked, so that the destructor unlocks just what was locked; the
  // earlier returns leave an empty view.
  array_ = value.parray;
  data_ = static_cast<uint8_t*>(data);
  // Both bounds are inclusive: 0 to 9 gives 10 bytes. The subtraction runs in 64 bits because the
  // distance between two LONG values can exceed a LONG.
  size_ = static_cast<uint32_t>(static_cast<int64_t>(upper) - lower + 1);
}

ByteArrayView::~ByteArrayView() {
  if (array_ != nullptr) SafeArrayUnaccessData(array_);
}

VARIANT NewByteArray(uint32_t size) {
  VARIANT value;
  VariantInit(&value);
  if (size == 0) return value;
  value.parray = SafeArrayCreateVector(VT_UI1, 0, size);
  if (value.parray == nullptr) throw uint32_t{ErrorOutOfMemory};
  value.vt = VT_ARRAY | VT_UI1;
  return value;
}

}  // namespace backup::vorsp
