// The layer's exported functions.
#include <optional>
#include <string>

#include "include/RuvResultCodes.h"
#include "outside/Vesk.h"
#include "platform/Text.h"
#include "sim/phone/Faults.h"
#include "sim/phone/Guard.h"
#include "sim/vesk/Layer.h"
#include "sim/vesk/MessageHandlers.h"

using sim::CheckPointer;
using sim::vesk::Layer;

namespace {

constexpr uint32_t kAutomaticMedium = 1;
// The media of the automatic choice, in the order they are tried.
constexpr uint32_t kProbedMedia[] = {0x10, 2, 4, 8};

// Runs change(connection, on) for a registration call with its checks.
template <class Change>
uint32_t Register(VeskConnection handle, uint32_t onOff, Change&& change) {
  // The value is checked before the layer and the handle, so anything other than on or off throws
  // ErrorBadArgument even while the layer is stopped.
  if (onOff != VeskRegisterOn && onOff != VeskRegisterOff) throw uint32_t{ErrorBadArgument};
  Layer::Instance().RequireStarted();
  const auto connection = Layer::Instance().Find(handle);
  // The change runs under the delivery lock, and the shared pointer keeps the connection alive if
  // another thread closes the handle meanwhile.
  Layer::Instance().ChangeRegistration([&] { change(*connection, onOff == VeskRegisterOn); });
  return ResultOk;
}

bool IsKnownMedium(uint32_t medium) {
  if (medium == kAutomaticMedium) return true;
  for (uint32_t probed : kProbedMedia) {
    if (probed == medium) return true;
  }
  return false;
}

// Opening reaches the device like any call: a device that is not there, not
// plugged in or without such a connection answers ErrorConnectionFailed; its
// other faults (busy, not ready) answer as they are.
void AdmitOpening(const sim::Device& device) {
  const uint32_t answer = sim::AdmitDeviceCall(device);
  if (answer == ErrorConnectionLost) throw uint32_t{ErrorConnectionFailed};
  if (answer != ResultOk) throw answer;
}

// The outer loop follows the probing order, so that order decides and not the order in the
// description: a device offering 2 and 0x10 gets 0x10 for the automatic choice. A specific medium
// skips the other candidates, and one the device does not offer yields nullopt.
std::optional<uint32_t> SelectMedium(const sim::DeviceDescription& description, uint32_t medium) {
  for (uint32_t candidate : kProbedMedia) {
    if (medium != kAutomaticMedium && candidate != medium) continue;
    for (const auto& connection : description.connections) {
      if (connection.media == candidate) return candidate;
    }
  }
  return std::nullopt;
}

// The connection and the description of its device as the call found it,
// answering for the device: a lost connection stays lost, and a call that
// finds the device gone loses it.
struct Admitted {
  std::shared_ptr<sim::vesk::Connection> connection;
  std::shared_ptr<const sim::DeviceDescription> description;
};

Admitted Admit(VeskConnection handle) {
  Layer::Instance().RequireStarted();
  Admitted admitted{Layer::Instance().Find(handle), nullptr};
  // Tested before the device is asked, so plugging the phone in again does not revive the handle;
  // the caller has to open a new connection.
  if (admitted.connection->Lost()) throw uint32_t{ErrorConnectionLost};
  const uint32_t answer = sim::AdmitDeviceCall(admitted.connection->Owner(), admitted.description);
  // Marks and queues the loss for the listeners here, without waiting for the layer's next look at
  // the device; the caller still gets the error from the throw below.
  if (answer == ErrorConnectionLost) Layer::Instance().ReportLost(admitted.connection);
  if (answer != ResultOk) throw answer;
  return admitted;
}

}  // namespace

VESK_API uint32_t VeskAPI_Initialize(uint32_t version, uint32_t) {
  return sim::Guarded([&] { return Layer::Instance().Initialize(version); });
}

VESK_API uint32_t VeskAPI_Terminate(uint32_t) {
  return sim::Guarded([&] { return Layer::Instance().Terminate(); });
}

VESK_API uint32_t VeskGetAPIVersion(uint32_t* version) {
  return sim::Guarded([&] {
    CheckPointer(version);
    *version = VeskLayerVersion;
    return ResultOk;
  });
}

VESK_API uint32_t VeskOpenConnection(uint32_t connectionId, VeskConnection* connection) {
  return sim::Guarded([&] {
    CheckPointer(connection);
    Layer::Instance().RequireStarted();
    const auto device = sim::FindDeviceByConnection(connectionId);
    if (!device) throw uint32_t{ErrorConnectionFailed};
    AdmitOpening(*device);
    for (const auto& offered : device->Description().connections) {
      if (offered.id == connectionId) {
        *connection = Layer::Instance().Open(*device, offered.media);
        return ResultOk;
      }
    }
    throw uint32_t{ErrorConnectionFailed};
  });
}

// `media` goes in as the wanted medium, or 1 for the automatic choice, and comes back as the
// medium opened. Both results are written after the last check, so a refused call leaves them as
// they were.
VESK_API uint32_t VeskOpenConnectionUsingSN(const WCHAR* serialNumber, uint32_t* media, VeskConnection* connection) {
  return sim::Guarded([&] {
    CheckPointer(serialNumber);
    CheckPointer(media);
    CheckPointer(connection);
    if (!IsKnownMedium(*media)) throw uint32_t{ErrorBadArgument};
    Layer::Instance().RequireStarted();
    const auto device = sim::FindDevice(std::u16string_view(serialNumber));
    if (!device) throw uint32_t{ErrorConnectionFailed};
    AdmitOpening(*device);
    const auto medium = SelectMedium(device->Description(), *media);
    if (!medium) throw uint32_t{ErrorConnectionFailed};
    *connection = Layer::Instance().Open(*device, *medium);
    *media = *medium;
    return ResultOk;
  });
}

VESK_API uint32_t VeskCloseConnection(VeskConnection connection) {
  return sim::Guarded([&] {
    Layer::Instance().RequireStarted();
    Layer::Instance().Close(connection);
    return ResultOk;
  });
}

VESK_API uint32_t VeskRegisterNotification(VeskConnection connection, uint32_t onOff, uint32_t notificationId) {
  return sim::Guarded([&] {
    return Register(connection, onOff,
                    [&](sim::vesk::Connection& opened, bool on) {
                      // The count is taken before the subscription is entered, because the layer's
                      // thread starts comparing as soon as it sees the subscription: with 7
                      // messages already delivered, the eighth is the first reported. A repeated
                      // registration leaves the count alone, or deliveries not yet reported would
                      // be passed over.
                      if (on && notificationId == sim::vesk::kSmsReceived && !opened.Subscribed(notificationId)) {
                        opened.SeeDeliveries(sim::vesk::NetworkDeliveries(opened.Owner()));
                      }
                      if (on && notificationId == sim::vesk::kPhonebookChanged && !opened.Subscribed(notificationId)) {
                        opened.SeePhonebookChanges(sim::vesk::PhonebookUserChanges(opened.Owner()));
                      }
                      opened.Subscribe(notificationId, on);
                    });
  });
}

VESK_API uint32_t VeskSendMessage(VeskConnection connection, uint32_t messageId, void* record) {
  return sim::Guarded([&] {
    const auto [opened, description] = Admit(connection);
    const sim::Device& device = opened->Owner();
    const auto* handler = sim::vesk::FindMessageHandler(description->deviceType, messageId);
    // Message 0x1301 without a handler answers 0x13FF.
    if (handler == nullptr) return sim::vesk::StatusNotServed(messageId);
    // Notifications are collected here and queued after the handler returns; a handler that throws
    // sends none. The list ends with this call, so a handler must not keep `notify` for later.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> raised;
    sim::vesk::Message message{device, *description, messageId, record,
                               [&](uint32_t notificationId, std::vector<uint8_t> payload) {
                                 raised.emplace_back(notificationId, std::move(payload));
                               },
                               opened};
    const uint32_t answer = (*handler)(message);
    // Comes before the loop because Notify passes over lost connections: this one then hears of
    // the loss and not of the notifications raised by the same message.
    if (answer == ErrorConnectionLost) Layer::Instance().ReportLost(opened);
    for (auto& [notificationId, payload] : raised) Layer::Instance().Notify(device, notificationId, std::move(payload));
    return answer;
  });
}

VESK_API uint32_t VeskMsgSupportQuery(VeskConnection connection, uint32_t serviceGroup, uint32_t* reply) {
  return sim::Guarded([&] {
    CheckPointer(reply);
    // Goes through the same admission as a message, so a query that finds the device gone also
    // loses the connection. `reply` is set to 0 after it, and stays 0 when the group is not
    // served.
    const auto description = Admit(connection).description;
    *reply = 0;
    for (uint32_t group : description->messageGroups) {
      if (group == serviceGroup) {
        *reply = group;
        return ResultOk;
      }
    }
    return sim::vesk::StatusNotServed(serviceGroup);
  });
}

VESK_API uint32_t VeskRegisterCallback(VeskConnection connection, uint32_t onOff, VESK_CALLBACK callback) {
  return sim::Guarded([&] {
    CheckPointer(reinterpret_cast<const void*>(callback));
    return Register(connection, onOff,
                    [&](sim::vesk::Connection& opened, bool on) { opened.ChangeCallback(callback, on); });
  });
}

VESK_API uint32_t VeskRegisterNotificationIF(VeskConnection connection, uint32_t onOff, IVeskNotify* listener) {
  return sim::Guarded([&] {
    // The pointer is stored as given and the layer takes no share in the listener's lifetime: it
    // has to live until it is unregistered or the connection is closed.
    CheckPointer(listener);
    return Register(connection, onOff,
                    [&](sim::vesk::Connection& opened, bool on) { opened.ChangeListener(listener, on); });
  });
}
