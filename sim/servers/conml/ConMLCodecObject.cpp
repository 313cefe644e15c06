/*
 * Translates between COM variants and the byte messages of the shared ConML library. Each encoder
 * copies its input out of the caller's types, lets the library write the message and hands it back
 * as a byte array; decoding goes the other way and splits a reply into status, task id, text and
 * data. Nothing is kept between calls, so data left over from one supply message travels back to
 * the caller for the next.
 */
#include "sim/servers/conml/ConMLCodecObject.h"

#include <cstring>
#include <string>
#include <string_view>

#include "platform/CodePages.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/conml/ConMLMessages.h"

using platform::BstrText;

namespace sim::servers {

namespace {

using conml::Bytes;

// The type must match exactly: an array passed by reference carries a further flag and is refused.
bool IsByteArray(const VARIANT& value) { return value.vt == (VT_ARRAY | VT_UI1) && value.parray != nullptr; }

// The bytes of a one-dimensional byte array; false for any other variant.
bool BytesOf(const VARIANT& value, Bytes& bytes) {
  if (!IsByteArray(value) || SafeArrayGetDim(value.parray) != 1) return false;
  void* elements = nullptr;
  if (FAILED(SafeArrayAccessData(value.parray, &elements))) return false;
  const auto* first = static_cast<const uint8_t*>(elements);
  // With one dimension, the first bound holds the whole element count. The bytes are copied, so
  // the array can be unlocked at once and the caller may change or free it later.
  bytes.assign(first, first + value.parray->rgsabound[0].cElements);
  SafeArrayUnaccessData(value.parray);
  return true;
}

// A byte-array variant of `bytes`, or VT_EMPTY for none.
HRESULT PutBytes(std::span<const uint8_t> bytes, VARIANT* out) {
  // Set first, so that the variant is a valid empty one on each failure below.
  VariantInit(out);
  if (bytes.empty()) return S_OK;
  platform::SafeArrayOwner array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size())));
  if (!array) return E_OUTOFMEMORY;
  void* elements = nullptr;
  if (FAILED(SafeArrayAccessData(array.get(), &elements))) return E_UNEXPECTED;
  std::memcpy(elements, bytes.data(), bytes.size());
  SafeArrayUnaccessData(array.get());
  // The type is set only once the array is filled, and release hands the array to the variant.
  // Until then the owner frees it on an early return.
  out->vt = VT_ARRAY | VT_UI1;
  out->parray = array.release();
  return S_OK;
}

// The message an encoder wrote, as the caller's byte array.
template <class Encode>
HRESULT EncodedInto(VARIANT* bytes, Encode&& encode) {
  if (bytes == nullptr) return E_POINTER;
  // Initialises without freeing, so a variant that still owns something must be cleared by the
  // caller beforehand.
  VariantInit(bytes);
  Bytes message;
  const HRESULT encoded = encode(message);
  return FAILED(encoded) ? encoded : PutBytes(message, bytes);
}

// The document's UTF-8 bytes, one character each through the ANSI code page,
// as the peer hands its result text out.
BSTR ByteText(std::u16string_view document) {
  // With code page 1252, for example, "é" becomes the bytes C3 A9 and leaves as the two characters
  // "Ã©", not as one.
  const std::string bytes = platform::Utf16ToUtf8(document);
  // Needs its own answer because MultiByteToWideChar fails on a length of zero, and the null that
  // follows would be reported as lack of memory.
  if (bytes.empty()) return SysAllocString(u"");
  const int length = static_cast<int>(bytes.size());
  // The first call only measures; the second fills a string of exactly that many units.
  const int units = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
  if (units <= 0) return nullptr;
  BSTR text = SysAllocStringLen(nullptr, static_cast<UINT>(units));
  if (text != nullptr) MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, text, units);
  return text;
}

}  // namespace

HRESULT ConMLCodecObject::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(interfaceId == IID_IUnknown || interfaceId == IID_IConMLCodec)) return E_NOINTERFACE;
  *object = static_cast<IConMLCodec*>(this);
  AddRef();
  return S_OK;
}

ULONG ConMLCodecObject::AddRef() { return ++references_; }

ULONG ConMLCodecObject::Release() {
  // The count is kept in a local because the member is gone after the delete.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT ConMLCodecObject::EncodeTask(BSTR taskXml, VARIANT* bytes) {
  if (taskXml == nullptr) return E_INVALIDARG;
  return EncodedInto(bytes, [&](Bytes& message) { return conml::EncodeTaskRequest(BstrText(taskXml), message); });
}

HRESULT ConMLCodecObject::EncodeStatusQuery(uint32_t taskId, VARIANT* bytes) {
  return EncodedInto(bytes, [&](Bytes& message) { return conml::EncodeStatusQuery(taskId, message); });
}

// `data` goes in as the bytes still to be sent and comes out as those that did not fit. If the
// encoder takes 4 of 10 bytes, 6 come back; if it takes all 10, `data` comes back as VT_EMPTY.
HRESULT ConMLCodecObject::EncodeSupplyData(BSTR taskXml, uint32_t taskId, uint32_t maxObjectSize, VARIANT* data,
                                           VARIANT* bytes) {
  if (data == nullptr) return E_POINTER;
  Bytes supplied;
  if (taskXml == nullptr || !BytesOf(*data, supplied)) return E_INVALIDARG;
  size_t taken = 0;
  const HRESULT encoded = EncodedInto(bytes, [&](Bytes& message) {
    return conml::EncodeSupplyRequest(BstrText(taskXml), taskId, maxObjectSize, supplied, taken, message);
  });
  if (FAILED(encoded)) return encoded;
  // The rest is built before the caller's `data` is touched. On failure the message is dropped
  // again and `data` stays whole, so the same call can be repeated.
  VARIANT rest;
  const HRESULT kept = PutBytes(std::span<const uint8_t>(supplied).subspan(taken), &rest);
  if (FAILED(kept)) {
    VariantClear(bytes);
    return kept;
  }
  VariantClear(data);
  *data = rest;
  return S_OK;
}

HRESULT ConMLCodecObject::DecodeReply(const VARIANT* reply, uint32_t* taskId, uint32_t* status, BSTR* resultXml,
                                      VARIANT* data) {
  if (reply == nullptr || taskId == nullptr || status == nullptr || resultXml == nullptr || data == nullptr) {
    return E_POINTER;
  }
  *resultXml = nullptr;
  VariantInit(data);
  Bytes bytes;
  if (!BytesOf(*reply, bytes) || bytes.empty()) return E_INVALIDARG;
  conml::Message message;
  if (const HRESULT decoded = conml::DecodeMessage(bytes, message); FAILED(decoded)) return decoded;
  // A message that decodes but carries no status is not accepted as a reply.
  if (!message.status) return E_INVALIDARG;
  // Everything that can fail comes before the outputs are set. If the data cannot be put, the
  // owner frees the text and `resultXml` stays null.
  platform::BstrOwner text(ByteText(message.document));
  if (!text) return E_OUTOFMEMORY;
  if (const HRESULT put = PutBytes(message.data, data); FAILED(put)) return put;
  // A reply without a task id leaves the caller's value untouched, so a caller who must tell the
  // two apart sets it beforehand.
  if (message.taskId) *taskId = *message.taskId;
  *status = *message.status;
  *resultXml = text.release();
  return S_OK;
}

HRESULT ConMLCodecObject::EncodeDocument(BSTR document, VARIANT* bytes) {
  if (document == nullptr) return E_INVALIDARG;
  return EncodedInto(bytes, [&](Bytes& message) { return conml::EncodeWholeDocument(BstrText(document), message); });
}

}  // namespace sim::servers
