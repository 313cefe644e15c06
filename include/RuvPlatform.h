// The platform functions and types a caller of the library's families uses:
// the basic types, COM apartments, task memory, BSTRs, VARIANT and SAFEARRAY,
// and the process heap. They live in libRuvPlatform.so, the one copy of the
// platform in a process: a BSTR, a block of task memory or a heap block made
// by the caller, the library or a server is freed by any of them, and a
// thread's apartment looks the same from all of them.
//
// Layouts are those of the 64-bit platform. Text is UTF-16 (char16_t).
#pragma once

#include <cstddef>
#include <cstdint>

#define RUV_PLATFORM_EXPORT extern "C" __attribute__((visibility("default")))

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using LONG = int32_t;
using INT = int32_t;
using BOOL = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using SIZE_T = size_t;
using HRESULT = int32_t;

using WCHAR = char16_t;
using OLECHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
// UTF-16 text whose byte length is stored in the four bytes before it.
using BSTR = OLECHAR*;

using HANDLE = void*;
using LPVOID = void*;
using LPCVOID = const void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
inline constexpr HRESULT RPC_S_CALLPENDING = static_cast<HRESULT>(0x80010115);
inline constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008);
inline constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000B);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = static_cast<HRESULT>(0x8002000D);

inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// ---- Apartments -------------------------------------------------------------

inline constexpr DWORD COINIT_MULTITHREADED = 0x0;
inline constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
inline constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// The apartment of the calling thread. The first call of a thread answers
// S_OK; later calls of the same kind answer S_FALSE and are counted, one of
// the other kind answers RPC_E_CHANGED_MODE. Each S_OK or S_FALSE is undone by
// one CoUninitialize. A thread that has not joined an apartment belongs to the
// multithreaded one while any thread of the process has joined it.
RUV_PLATFORM_EXPORT HRESULT CoInitializeEx(LPVOID reserved, DWORD flags);
RUV_PLATFORM_EXPORT void CoUninitialize();

enum APTTYPE : int32_t { APTTYPE_CURRENT = -1, APTTYPE_STA = 0, APTTYPE_MTA = 1, APTTYPE_NA = 2, APTTYPE_MAINSTA = 3 };
enum APTTYPEQUALIFIER : int32_t { APTTYPEQUALIFIER_NONE = 0, APTTYPEQUALIFIER_IMPLICIT_MTA = 1 };
// The calling thread's apartment: APTTYPE_STA or APTTYPE_MTA for a thread that
// joined one; APTTYPE_MTA with APTTYPEQUALIFIER_IMPLICIT_MTA for a thread that
// joined none while the multithreaded apartment exists; CO_E_NOTINITIALIZED
// (both outs APTTYPE_CURRENT and 0) when the thread is in no apartment, and
// E_INVALIDARG for a null out.
RUV_PLATFORM_EXPORT HRESULT CoGetApartmentType(APTTYPE* type, APTTYPEQUALIFIER* qualifier);

// ---- Task memory ------------------------------------------------------------

RUV_PLATFORM_EXPORT LPVOID CoTaskMemAlloc(SIZE_T size);
// A null block allocates; a size of 0 frees the block and answers null.
RUV_PLATFORM_EXPORT LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
RUV_PLATFORM_EXPORT void CoTaskMemFree(LPVOID block);

// ---- The process heap -------------------------------------------------------

// Failures raise std::bad_alloc instead of answering null.
inline constexpr DWORD HEAP_GENERATE_EXCEPTIONS = 0x00000004;
inline constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;

// The same handle value in every module; it is never dereferenced.
RUV_PLATFORM_EXPORT HANDLE GetProcessHeap();
// A size of 0 gives a valid, empty block. Answers null when the block cannot be
// had, unless HEAP_GENERATE_EXCEPTIONS asks for std::bad_alloc instead.
RUV_PLATFORM_EXPORT LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T size);
// With HEAP_ZERO_MEMORY the bytes beyond the old size are zero. On failure the
// old block stays valid and unchanged.
RUV_PLATFORM_EXPORT LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size);
// Exactly the size last asked for; (SIZE_T)-1 for a null block or one of another heap.
RUV_PLATFORM_EXPORT SIZE_T HeapSize(HANDLE heap, DWORD flags, LPCVOID block);
// FALSE when the block belongs to another heap (it then stays allocated); TRUE for null.
RUV_PLATFORM_EXPORT BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID block);

// ---- BSTR -------------------------------------------------------------------

RUV_PLATFORM_EXPORT BSTR SysAllocString(const OLECHAR* text);
// Null when the byte length (2 x length) does not fit the prefix.
RUV_PLATFORM_EXPORT BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
// `bytes` may be null: the string is then allocated zero-filled.
RUV_PLATFORM_EXPORT BSTR SysAllocStringByteLen(LPCSTR bytes, UINT byteLength);
RUV_PLATFORM_EXPORT void SysFreeString(BSTR text);
RUV_PLATFORM_EXPORT UINT SysStringLen(BSTR text);
RUV_PLATFORM_EXPORT UINT SysStringByteLen(BSTR text);

// ---- VARIANT and SAFEARRAY --------------------------------------------------

struct IUnknown;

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

// FILETIME: 100-nanosecond intervals since 1 January 1601 (UTC), split into two
// 32-bit halves as the records that carry it lay it out.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
static_assert(sizeof(FILETIME) == 8);
using LPFILETIME = FILETIME*;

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

RUV_PLATFORM_EXPORT void VariantInit(VARIANT* variant);
// Frees an owned string or array, releases an object, and leaves VT_EMPTY.
// DISP_E_BADVARTYPE (and nothing changed) for a type this layer does not know.
RUV_PLATFORM_EXPORT HRESULT VariantClear(VARIANT* variant);

// Element types: the integer types above, VT_BOOL, VT_ERROR, VT_BSTR and
// VT_UNKNOWN. Elements start zeroed (null strings, null objects). The caller
// destroys the array with SafeArrayDestroy. Null for zero dimensions, an
// unknown type or a size that cannot be allocated.
RUV_PLATFORM_EXPORT SAFEARRAY* SafeArrayCreate(VARTYPE type, UINT dimensions, const SAFEARRAYBOUND* bounds);
RUV_PLATFORM_EXPORT SAFEARRAY* SafeArrayCreateVector(VARTYPE type, LONG lowerBound, ULONG elements);
// Frees string elements and releases objects; refused while the data is
// accessed (DISP_E_ARRAYISLOCKED). S_OK for null.
RUV_PLATFORM_EXPORT HRESULT SafeArrayDestroy(SAFEARRAY* array);

// Each access is matched by one unaccess; the data stays put meanwhile.
RUV_PLATFORM_EXPORT HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);
RUV_PLATFORM_EXPORT HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

RUV_PLATFORM_EXPORT UINT SafeArrayGetDim(SAFEARRAY* array);
// `dimension` counts from 1, the first dimension given to SafeArrayCreate.
RUV_PLATFORM_EXPORT HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dimension, LONG* lowerBound);
// One below the lower bound for an empty dimension.
RUV_PLATFORM_EXPORT HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dimension, LONG* upperBound);

// `indices[k]` indexes stored bound k (indices[0] the last dimension), and
// varies fastest in memory. An index out of its bounds: DISP_E_BADINDEX.
// GetElement writes through `value`: a new copy of a string element (the caller
// frees it), an object element with a reference added, other elements copied.
RUV_PLATFORM_EXPORT HRESULT SafeArrayGetElement(SAFEARRAY* array, const LONG* indices, void* value);
// `value` is the BSTR itself for strings (copied in), the IUnknown* itself for
// objects (a reference is added), and points at the value otherwise. The old
// element is freed or released.
RUV_PLATFORM_EXPORT HRESULT SafeArrayPutElement(SAFEARRAY* array, const LONG* indices, void* value);

inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

inline constexpr HRESULT VARCMP_LT = 0;
inline constexpr HRESULT VARCMP_EQ = 1;
inline constexpr HRESULT VARCMP_GT = 2;

// Case-sensitive comparison of the two strings' UTF-16 code units over their
// whole length (embedded zeros included; a null string equals the empty one).
// The user's locale orders text by code unit here, so every locale gives this
// order. Flags other than 0 are refused with E_INVALIDARG.
RUV_PLATFORM_EXPORT HRESULT VarBstrCmp(BSTR left, BSTR right, LCID locale, ULONG flags);
