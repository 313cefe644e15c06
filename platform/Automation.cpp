/*
 * Implements variants, safe arrays and string comparison for a small set of value types. Creating
 * an array records in fFeatures whether its elements are strings or interface pointers, and
 * reading, writing and destroying branch on that, so an array owns its strings and holds
 * references on its objects. Bounds are kept in reverse order of the dimensions, which creation,
 * lookup and the bound queries must agree on. Data access raises cLocks, and an array with a count
 * above 0 refuses destruction, so accesses must be undone before SafeArrayDestroy or VariantClear
 * can free it.
 */
#include "platform/Automation.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

namespace {

// The answer 0 means an unsupported type, and callers rely on it: arrays of such a type are not
// created and variants holding one are not cleared. A type combined with further flag bits matches
// no case and also gives 0.
ULONG ElementSize(VARTYPE type) {
  switch (type) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
      return sizeof(IUnknown*);
    default:
      return 0;
  }
}

USHORT FeaturesOf(VARTYPE type) {
  if (type == VT_BSTR) return FADF_BSTR;
  if (type == VT_UNKNOWN) return FADF_UNKNOWN;
  return 0;
}

// The bounds as stored: the last dimension first. The descriptor is allocated
// with room for all of them behind the declared one.
SAFEARRAYBOUND* BoundsOf(SAFEARRAY* array) { return array->rgsabound; }

std::optional<size_t> ElementCount(SAFEARRAY* array) {
  size_t count = 1;
  for (UINT k = 0; k < array->cDims; ++k) {
    // Refuses a product that does not fit, so that a wrapped, too small count never sizes the data
    // block. A dimension of 0 elements gives 0.
    if (__builtin_mul_overflow(count, size_t{BoundsOf(array)[k].cElements}, &count)) return std::nullopt;
  }
  return count;
}

// The address of the element at `indices`, or null when an index is out of its bounds.
char* ElementAt(SAFEARRAY* array, const LONG* indices) {
  size_t position = 0;
  size_t stride = 1;
  for (UINT k = 0; k < array->cDims; ++k) {
    const SAFEARRAYBOUND& bound = BoundsOf(array)[k];
    // Computed in 64 bits so the subtraction cannot wrap: index 2147483647 with lower bound -1
    // gives 2147483648, not a negative offset.
    const int64_t offset = int64_t{indices[k]} - bound.lLbound;
    if (offset < 0 || offset >= int64_t{bound.cElements}) return nullptr;
    // Stored bound 0 varies fastest. With stored bounds of 3 and 2 elements from 0, the indices
    // {1, 1} give 1 + 1 * 3 = element 4.
    position += static_cast<size_t>(offset) * stride;
    stride *= bound.cElements;
  }
  return static_cast<char*>(array->pvData) + position * array->cbElements;
}

// A byte-exact copy; null stays null.
std::optional<BSTR> CopyString(BSTR source) {
  // The optional separates a null source, which is a valid result, from a failed allocation, which
  // is nullopt.
  if (source == nullptr) return BSTR{nullptr};
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(source), SysStringByteLen(source));
  if (copy == nullptr) return std::nullopt;
  return copy;
}

void ReleaseElements(SAFEARRAY* array) {
  if ((array->fFeatures & (FADF_BSTR | FADF_UNKNOWN)) == 0) return;
  const size_t count = ElementCount(array).value_or(0);
  for (size_t i = 0; i < count; ++i) {
    void* element = static_cast<char*>(array->pvData) + i * array->cbElements;
    if ((array->fFeatures & FADF_BSTR) != 0) {
      SysFreeString(*static_cast<BSTR*>(element));
    } else if (IUnknown* object = *static_cast<IUnknown**>(element)) {
      object->Release();
    }
  }
}

HRESULT GetBound(SAFEARRAY* array, UINT dimension, LONG* out, bool upper) {
  if (array == nullptr || out == nullptr) return E_INVALIDARG;
  if (dimension < 1 || dimension > array->cDims) return DISP_E_BADINDEX;
  // Dimensions count from 1 while storage is reversed: of two dimensions, dimension 1 is at index
  // 1. An empty dimension has an upper bound one below its lower, such as -1 for 0.
  const SAFEARRAYBOUND& bound = BoundsOf(array)[array->cDims - dimension];
  *out = upper ? static_cast<LONG>(int64_t{bound.lLbound} + bound.cElements - 1) : bound.lLbound;
  return S_OK;
}

bool IsPlainValue(VARTYPE type) { return type == VT_EMPTY || type == VT_NULL || ElementSize(type) != 0; }

}  // namespace

void VariantInit(VARIANT* variant) { std::memset(variant, 0, sizeof(VARIANT)); }

HRESULT VariantClear(VARIANT* variant) {
  if (variant == nullptr) return E_INVALIDARG;
  const VARTYPE type = variant->vt;
  if ((type & VT_ARRAY) != 0) {
    if (ElementSize(static_cast<VARTYPE>(type & ~VT_ARRAY)) == 0) return DISP_E_BADVARTYPE;
    // A locked array stops the clearing with the variant unchanged, so the caller can clear it
    // again after unlocking.
    if (const HRESULT destroyed = SafeArrayDestroy(variant->parray); FAILED(destroyed)) return destroyed;
  } else if (type == VT_BSTR) {
    SysFreeString(variant->bstrVal);
  } else if (type == VT_UNKNOWN) {
    if (variant->punkVal != nullptr) variant->punkVal->Release();
  } else if (!IsPlainValue(type)) {
    return DISP_E_BADVARTYPE;
  }
  // Leaves the variant empty, so clearing it twice does not free its content twice.
  VariantInit(variant);
  return S_OK;
}

SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, const SAFEARRAYBOUND* bounds) {
  const ULONG elementSize = ElementSize(type);
  if (elementSize == 0 || dimensions == 0 || dimensions > 0xFFFF || bounds == nullptr) return nullptr;
  const size_t descriptorSize = offsetof(SAFEARRAY, rgsabound) + dimensions * sizeof(SAFEARRAYBOUND);
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, descriptorSize));
  if (array == nullptr) return nullptr;
  array->cDims = static_cast<USHORT>(dimensions);
  array->fFeatures = FeaturesOf(type);
  array->cbElements = elementSize;
  // Bounds of 2 and 3 elements from the caller are stored as 3 and 2.
  for (UINT k = 0; k < dimensions; ++k) BoundsOf(array)[k] = bounds[dimensions - 1 - k];
  const std::optional<size_t> count = ElementCount(array);
  size_t dataSize = 0;
  if (count && !__builtin_mul_overflow(*count, size_t{elementSize}, &dataSize)) {
    // At least one byte is requested, so a null pvData means failure even for an empty array. The
    // zero fill makes string and interface elements start as null, which releasing accepts.
    array->pvData = std::calloc(dataSize == 0 ? 1 : dataSize, 1);
  }
  if (array->pvData == nullptr) {
    std::free(array);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements) {
  const SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(type, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // Tested before anything is released, so a refused array stays whole.
  if (std::atomic_ref<ULONG>(array->cLocks).load() != 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(array);
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  std::atomic_ref<ULONG>(array->cLocks).fetch_add(1);
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  std::atomic_ref<ULONG> locks(array->cLocks);
  ULONG current = locks.load();
  // A failed exchange reloads current, and the test for 0 runs again, so concurrent calls cannot
  // take the count below 0.
  do {
    if (current == 0) return E_UNEXPECTED;
  } while (!locks.compare_exchange_weak(current, current - 1));
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* lowerBound) {
  return GetBound(array, dimension, lowerBound, false);
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* upperBound) {
  return GetBound(array, dimension, upperBound, true);
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr || value == nullptr) return E_INVALIDARG;
  char* element = ElementAt(array, indices);
  if (element == nullptr) return DISP_E_BADINDEX;
  // The caller receives its own string copy or its own reference and has to free or release it;
  // other types are copied as bytes.
  if ((array->fFeatures & FADF_BSTR) != 0) {
    const std::optional<BSTR> copy = CopyString(*reinterpret_cast<BSTR*>(element));
    if (!copy) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(value) = *copy;
  } else if ((array->fFeatures & FADF_UNKNOWN) != 0) {
    IUnknown* object = *reinterpret_cast<IUnknown**>(element);
    if (object != nullptr) object->AddRef();
    *static_cast<IUnknown**>(value) = object;
  } else {
    std::memcpy(value, element, array->cbElements);
  }
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  char* element = ElementAt(array, indices);
  if (element == nullptr) return DISP_E_BADINDEX;
  if ((array->fFeatures & FADF_BSTR) != 0) {
    // For strings and objects, value is the pointer itself, not its address, and null empties the
    // element. The copy is made before the old string is freed, so a failed allocation keeps the
    // element.
    const std::optional<BSTR> copy = CopyString(static_cast<BSTR>(value));
    if (!copy) return E_OUTOFMEMORY;
    SysFreeString(*reinterpret_cast<BSTR*>(element));
    *reinterpret_cast<BSTR*>(element) = *copy;
  } else if ((array->fFeatures & FADF_UNKNOWN) != 0) {
    auto* object = static_cast<IUnknown*>(value);
    // The new reference is taken before the old one is dropped, so storing the same object again
    // cannot destroy it in between.
    if (object != nullptr) object->AddRef();
    IUnknown* old = *reinterpret_cast<IUnknown**>(element);
    *reinterpret_cast<IUnknown**>(element) = object;
    if (old != nullptr) old->Release();
  } else {
    if (value == nullptr) return E_INVALIDARG;
    std::memcpy(element, value, array->cbElements);
  }
  return S_OK;
}

HRESULT VarBstrCmp(BSTR left, BSTR right, LCID, ULONG flags) {
  if (flags != 0) return E_INVALIDARG;
  // Null has length 0 and so equals an empty string. The comparison goes by 16-bit code units and
  // ignores the locale: "Z" (90) sorts before "a" (97), and "a" before "ab".
  const std::u16string_view leftText(left, SysStringLen(left));
  const std::u16string_view rightText(right, SysStringLen(right));
  const int order = leftText.compare(rightText);
  return order < 0 ? VARCMP_LT : order == 0 ? VARCMP_EQ : VARCMP_GT;
}
