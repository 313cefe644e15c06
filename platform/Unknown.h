// The base interface of every COM object and the 16-byte identifiers that name
// interfaces and classes. The COM runtime builds on these; they are apart so
// that the automation types can hold objects without depending on it.
#pragma once

#include <cstring>

#include "platform/Types.h"

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;

inline bool operator==(const GUID& left, const GUID& right) { return std::memcmp(&left, &right, sizeof(GUID)) == 0; }

// Slots 0 to 2 in this order are what every peer calls through; the destructor
// is protected and not virtual so that it takes no slot and nobody deletes an
// object past its reference count.
struct IUnknown {
  virtual HRESULT QueryInterface(const IID& interfaceId, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
