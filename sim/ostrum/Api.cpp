/*
 * Builds the one Api object of the process and wires its watcher to the session table: a removed
 * serial goes to the interface listeners of matching sessions, and the watcher can ask whether a
 * session still has such listeners.
 */
#include "sim/ostrum/Api.h"

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/phone/PhonePath.h"

namespace sim::ostrum {

Api::Api()
    : watcher(
          [this](const std::u16string& serial) {
            for (const auto& session : sessions.All()) {
              if (!SameNameNoCase(platform::Utf8ToUtf16(session->Serial()), serial)) continue;
              session->InterfaceListeners().ForEach([&](IFSAPINotify* listener) { return listener->OnDeviceRemoved(serial.c_str()); });
            }
          },
          [this] {
            for (const auto& session : sessions.All()) {
              if (!session->InterfaceListeners().Empty()) return true;
            }
            return false;
          }) {}

Api& Api::Instance() {
  // Made on first use, once even when several threads call together.
  static Api api;
  return api;
}

void Api::RequireInitialized() const {
  if (initializations.load() <= 0) throw uint32_t{ErrorNotInitialized};
}

}  // namespace sim::ostrum
