// Automation types: VARIANT, SAFEARRAY and the comparison of COM strings.
//
// Layouts are those of the 64-bit platform, since variants and arrays travel
// between the library and the servers it talks to. Array descriptors and data
// come from malloc, so any module's copy of the layer can destroy an array.
#pragma once

#include "platform/Text.h"
#include "platform/Types.h"
#include "platform/Unknown.h"

using VARTYPE = USHORT;
using VARIANT_BOOL = int16_t;
using SCODE = LONG;
using LCID = DWORD;

inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

enum : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_BSTR = 8,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_UNKNOWN = 13,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_ARRAY = 0x2000,
};

inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);

struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
static_assert(sizeof(SAFEARRAYBOUND) == 8);

inline constexpr USHORT FADF_BSTR = 0x0100;
inline constexpr USHORT FADF_UNKNOWN = 0x0200;

// rgsabound holds cDims bounds, the last dimension first.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  LPVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
};
static_assert(sizeof(SAFEARRAY) == 32);
static_assert(offsetof(SAFEARRAY, pvData) == 16);
static_assert(offsetof(SAFEARRAY, rgsabound) == 24);

struct VARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONGLONG llVal;
    LONG lVal;
    BYTE bVal;
    int16_t iVal;
    char cVal;
    USHORT uiVal;
    ULONG ulVal;
    ULONGLONG ullVal;
    INT intVal;
    UINT uintVal;
    VARIANT_BOOL boolVal;
    SCODE scode;
    BSTR bstrVal;
    IUnknown* punkVal;
    SAFEARRAY* parray;
    struct {
      LPVOID pvRecord;
      LPVOID pRecInfo;
    } record;
  };
};
static_assert(sizeof(VARIANT) == 24);
static_assert(offsetof(VARIANT, bstrVal) == 8);

void VariantInit(VARIANT* variant);
// Frees an owned string or array, releases an object, and leaves VT_EMPTY.
// DISP_E_BADVARTYPE (and nothing changed) for a type this layer does not know.
HRESULT VariantClear(VARIANT* variant);

// Element types: the integer types above, VT_BOOL, VT_ERROR, VT_BSTR and
// VT_UNKNOWN. Elements start zeroed (null strings, null objects). The caller
// destroys the array with SafeArrayDestroy. Null for zero dimensions, an
// unknown type or a size that cannot be allocated.
SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements);
// Frees string elements and releases objects; refused while the data is
// accessed (DISP_E_ARRAYISLOCKED). S_OK for null.
HRESULT SafeArrayDestroy(SAFEARRAY* array);

// Each access is matched by one unaccess; the data stays put meanwhile.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

UINT SafeArrayGetDim(SAFEARRAY* array);
// `dimension` counts from 1, the first dimension given to SafeArrayCreate.
HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* lowerBound);
// One below the lower bound for an empty dimension.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* upperBound);

// `indices[k]` indexes stored bound k (indices[0] the last dimension), and
// varies fastest in memory. An index out of its bounds: DISP_E_BADINDEX.
// GetElement writes through `value`: a new copy of a string element (the caller
// frees it), an object element with a reference added, other elements copied.
HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
// `value` is the BSTR itself for strings (copied in), the IUnknown* itself for
// objects (a reference is added), and points at the value otherwise. The old
// element is freed or released.
HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value);

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

inline constexpr HRESULT VARCMP_LT = 0;
inline constexpr HRESULT VARCMP_EQ = 1;
inline constexpr HRESULT VARCMP_GT = 2;

// Case-sensitive comparison of the two strings' UTF-16 code units over their
// whole length (embedded zeros included; a null string equals the empty one).
// The user's locale orders text by code unit here, so every locale gives this
// order. Flags other than 0 are refused with E_INVALIDARG.
HRESULT VarBstrCmp(BSTR left, BSTR right, LCID locale, ULONG flags);
