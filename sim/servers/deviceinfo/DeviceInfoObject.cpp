/*
 * Answers questions about the world's phones through two COM interfaces on one object. Each call
 * checks its arguments, looks the phone up afresh, and copies what it finds into strings or arrays
 * the caller then owns. The work runs inside a wrapper that turns exceptions into result codes,
 * and an unknown phone is told apart from a known phone without the value.
 */
#include "sim/servers/deviceinfo/DeviceInfoObject.h"

#include <new>
#include <string_view>

#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/servers/deviceinfo/PhoneLookup.h"

namespace sim::servers {

namespace {

std::u16string_view TextOf(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

// The server's answer when its own work fails: a phone that left the world
// while it was read, or memory that ran out.
template <class Body>
HRESULT Answer(Body&& body) noexcept {
  // No exception may cross a COM call. The last handler also takes thrown values that are not
  // exception classes, such as plain result codes.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// "Yerl\Ext\XNam\Phone\XVal" from the parts of a settings query.
std::u16string SettingName(std::initializer_list<BSTR> pathParts, BSTR valueName) {
  std::u16string name;
  for (BSTR part : pathParts) {
    // A null part drops out together with its backslash: "A", null, "B" and the value "V" give
    // "A\B\V". An empty part that isn't null still adds its backslash.
    if (part == nullptr) continue;
    name.append(TextOf(part));
    name.push_back(u'\\');
  }
  name.append(TextOf(valueName));
  return name;
}

HRESULT NewStringArray(const std::vector<std::string>& values, SAFEARRAY** array) {
  // The owner frees the array, with the strings stored so far, if a later element fails.
  platform::SafeArrayOwner made(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(values.size())));
  if (!made) return E_OUTOFMEMORY;
  for (LONG index = 0; index < static_cast<LONG>(values.size()); ++index) {
    platform::BstrOwner element(platform::AllocBstrUtf8(values[static_cast<size_t>(index)]));
    if (!element) return E_OUTOFMEMORY;
    // SafeArrayPutElement stores a copy of the string, so `element` frees its own at the end of
    // each round.
    const HRESULT put = SafeArrayPutElement(made.get(), &index, element.get());
    if (FAILED(put)) return put;
  }
  *array = made.release();
  return S_OK;
}

}  // namespace

HRESULT DeviceInfoObject::QueryInterface(const IID& interfaceId, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // IUnknown is answered through the same base each time, as COM tells whether two pointers mean
  // one object by comparing their IUnknown pointers.
  if (interfaceId == IID_IUnknown || interfaceId == IID_IDeviceInfoServer) {
    *object = static_cast<IDeviceInfoServer*>(this);
  } else if (interfaceId == IID_IDeviceInfoSettings) {
    *object = static_cast<IDeviceInfoSettings*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG DeviceInfoObject::AddRef() { return ++references_; }

ULONG DeviceInfoObject::Release() {
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

HRESULT DeviceInfoObject::GetCapability(BSTR deviceIdentity, BSTR capabilityName, BSTR* value) {
  if (value == nullptr) return E_POINTER;
  *value = nullptr;
  if (deviceIdentity == nullptr || capabilityName == nullptr) return E_INVALIDARG;
  return Answer([&] {
    const auto phone = PhoneByIdentity(TextOf(deviceIdentity));
    if (!phone) return DeviceInfoUnknownDevice;
    // The lookup takes UTF-8 while the caller passes UTF-16, hence the conversion here and the one
    // back below.
    const std::string* found = phone->Capability(platform::ToUtf8(capabilityName));
    if (found == nullptr) return DeviceInfoValueNotFound;
    *value = platform::AllocBstrUtf8(*found);
    return *value == nullptr ? E_OUTOFMEMORY : S_OK;
  });
}

HRESULT DeviceInfoObject::QuerySetting(BSTR serial, BSTR s2, BSTR s3, BSTR s4, BSTR s5, BSTR s6, BSTR s7,
                                       SAFEARRAY** values) {
  if (values == nullptr) return E_POINTER;
  *values = nullptr;
  // Only the first and last texts are required; SettingName skips those between when they are
  // null.
  if (serial == nullptr || s7 == nullptr) return E_INVALIDARG;
  return Answer([&] {
    const auto phone = PhoneBySerial(TextOf(serial));
    if (!phone) return DeviceInfoUnknownDevice;
    const std::vector<std::string> found = SettingValues(*phone, SettingName({s2, s3, s4, s5, s6}, s7));
    if (found.empty()) return DeviceInfoValueNotFound;
    return NewStringArray(found, values);
  });
}

HRESULT DeviceInfoObject::SelectDevice(BSTR deviceString4) {
  if (deviceString4 == nullptr) return E_INVALIDARG;
  // Nothing is remembered: the call only tells whether such a phone exists, and the other methods
  // name their phone themselves.
  return Answer([&] { return PhoneByString4(TextOf(deviceString4)) ? S_OK : DeviceInfoUnknownDevice; });
}

}  // namespace sim::servers
