// The wrappers of the layer's functions. They keep no address themselves:
// the layer may be unloaded and loaded again at any time, and only the
// loader knows which module an address it found belongs to.
#include "core/vesk/VeskApi.h"

#include "core/vesk/NotifyRelays.h"

using core::vesk::CallLayer;

// The wrapper's own declaration gives the type through which the found address is called, so its
// signature has to match the layer's export. The compiler does not check the string: with a layer
// loaded, a misspelt name shows only at run time, as ErrorVeskFunctionMissing.
uint32_t VeskGetAPIVersion(uint32_t* version) {
  return CallLayer<decltype(&VeskGetAPIVersion)>("VeskGetAPIVersion", version);
}

uint32_t VeskOpenConnection(uint32_t connectionId, VeskConnection* connection) {
  return CallLayer<decltype(&VeskOpenConnection)>("VeskOpenConnection", connectionId, connection);
}

uint32_t VeskOpenConnectionUsingSN(const WCHAR* serialNumber, uint32_t* media, VeskConnection* connection) {
  return CallLayer<decltype(&VeskOpenConnectionUsingSN)>("VeskOpenConnectionUsingSN", serialNumber, media,
                                                         connection);
}

// Drops no relay: a listener registered with VeskRegisterNotificationIF is unregistered before its
// connection closes, since relays are kept per connection and listener.
uint32_t VeskCloseConnection(VeskConnection connection) {
  return CallLayer<decltype(&VeskCloseConnection)>("VeskCloseConnection", connection);
}

uint32_t VeskRegisterNotification(VeskConnection connection, uint32_t onOff, uint32_t notificationId) {
  return CallLayer<decltype(&VeskRegisterNotification)>("VeskRegisterNotification", connection, onOff,
                                                        notificationId);
}

uint32_t VeskSendMessage(VeskConnection connection, uint32_t messageId, void* record) {
  return CallLayer<decltype(&VeskSendMessage)>("VeskSendMessage", connection, messageId, record);
}

uint32_t VeskMsgSupportQuery(VeskConnection connection, uint32_t serviceGroup, uint32_t* reply) {
  return CallLayer<decltype(&VeskMsgSupportQuery)>("VeskMsgSupportQuery", connection, serviceGroup, reply);
}

// The callback reaches the layer without a relay, so running it does not by itself make
// InsideLayerCall true.
uint32_t VeskRegisterCallback(VeskConnection connection, uint32_t onOff, VESK_CALLBACK callback) {
  return CallLayer<decltype(&VeskRegisterCallback)>("VeskRegisterCallback", connection, onOff, callback);
}

uint32_t VeskRegisterNotificationIF(VeskConnection connection, uint32_t onOff, IVeskNotify* listener) {
  // Making a relay allocates memory before the layer is called, so the whole registration runs
  // inside Guarded.
  return core::Guarded([&] {
    return core::vesk::RegisterListener(connection, onOff, listener, [&](IVeskNotify* given) {
      // Passes `given`, not `listener`: switching off must hand the layer the same relay pointer
      // that switching on gave it.
      return CallLayer<decltype(&VeskRegisterNotificationIF)>("VeskRegisterNotificationIF", connection, onOff,
                                                              given);
    });
  });
}
