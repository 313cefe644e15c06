// The maker's connectivity layer: connections to a feature phone, request and
// response messages, and the phone's notifications.
//
// The library loads the layer at run time and finds each function by the name
// it has here, so these declarations are both the layer's exports and the
// signatures the library's wrappers share with them. Results are 32-bit codes:
// 0 success, a device status in the message group's own range (a positive
// value) when the phone refused a request, a value with the top bit set when
// the layer failed (0x80200002 connection failed, 0x80200005 busy, 0x80200006
// connection lost).
//
// A message travels in one record owned by the caller: the caller fills the
// request fields, the layer writes the response fields into the same record.
// Arrays the layer hands out in a record are COM task memory (`CoTaskMemFree`),
// strings are `BSTR`s (`SysFreeString`); the receiver frees them.
#pragma once

#include <cstdint>

#include "platform/Types.h"

#if defined(VESK_BUILDING)
#define VESK_API extern "C" __attribute__((visibility("default")))
#else
#define VESK_API extern "C"
#endif

// A connection to one device; only the layer interprets it.
struct VeskConnectionTag;
using VeskConnection = VeskConnectionTag*;

// The version this layer answers in `VeskGetAPIVersion`; `VeskAPI_Initialize`
// accepts it and every earlier one from 1.
inline constexpr uint32_t VeskLayerVersion = 10;

// The on/off argument of the registrations.
inline constexpr uint32_t VeskRegisterOn = 16;
inline constexpr uint32_t VeskRegisterOff = 32;

// Called on a thread of the layer, never on the thread of a call into it. The
// destructor takes no slot: the layer never deletes a listener.
struct IVeskNotify {
  // The connection to the device is gone (unplugged, or lost in an exchange);
  // `event` is VeskConnectionEventLost. Every later call on the connection
  // answers 0x80200006.
  virtual void OnConnectionEvent(VeskConnection connection, uint32_t event) = 0;
  // One device notification the connection subscribed to; `payload` (or null)
  // is valid for the length of the call.
  virtual void OnNotification(uint32_t notificationId, const void* payload) = 0;

 protected:
  ~IVeskNotify() = default;
};

inline constexpr uint32_t VeskConnectionEventLost = 1;

// The plain-function form of `IVeskNotify::OnNotification`, registered with
// `VeskRegisterCallback`; called on the same thread, with the connection.
using VESK_CALLBACK = void (*)(VeskConnection connection, uint32_t notificationId, const void* payload);

// Starts the layer for this process; versions 1 to VeskLayerVersion. Calls
// are counted: the layer stops on the matching number of `VeskAPI_Terminate`.
VESK_API uint32_t VeskAPI_Initialize(uint32_t version, uint32_t argument);
// Closes every connection still open when the last user stops.
VESK_API uint32_t VeskAPI_Terminate(uint32_t argument);
VESK_API uint32_t VeskGetAPIVersion(uint32_t* version);
// By the device manager's connection id.
VESK_API uint32_t VeskOpenConnection(uint32_t connectionId, VeskConnection* connection);
// `media` in: 1 for the automatic choice (0x10, 2, 4, 8 in that order) or one
// medium; out: the medium of the connection opened.
VESK_API uint32_t VeskOpenConnectionUsingSN(const WCHAR* serialNumber, uint32_t* media,
                                            VeskConnection* connection);
VESK_API uint32_t VeskCloseConnection(VeskConnection connection);
VESK_API uint32_t VeskRegisterNotification(VeskConnection connection, uint32_t onOff, uint32_t notificationId);
// `record` may be null for a message without payload.
VESK_API uint32_t VeskSendMessage(VeskConnection connection, uint32_t messageId, void* record);
// 0 when the device serves the message group `serviceGroup` (a message id with
// bits 0 to 7 clear), with *reply the group; otherwise the status 0xFF of the
// group and *reply 0.
VESK_API uint32_t VeskMsgSupportQuery(VeskConnection connection, uint32_t serviceGroup, uint32_t* reply);
VESK_API uint32_t VeskRegisterCallback(VeskConnection connection, uint32_t onOff, VESK_CALLBACK callback);
VESK_API uint32_t VeskRegisterNotificationIF(VeskConnection connection, uint32_t onOff, IVeskNotify* listener);
