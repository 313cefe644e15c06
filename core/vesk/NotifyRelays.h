// The layer calls the library's listeners through relays, so that the loader
// can tell when a thread runs inside a call the layer made into the library:
// a last VeskAPI_Terminate made there must not free the layer under the
// thread that is to return into it.
#pragma once

#include <cstdint>
#include <functional>

#include "outside/Vesk.h"

namespace core::vesk {

// True while the calling thread runs a listener call that came from the layer.
bool InsideLayerCall();

// Registers or unregisters `listener` with the layer through `registerWithLayer`,
// which is handed the relay of that listener on that connection: one relay per
// pair, made by the first registration and dropped with the unregistration.
// Arguments the layer refuses (a null listener, an unknown switch) reach it
// unchanged.
uint32_t RegisterListener(VeskConnection connection, uint32_t onOff, IVeskNotify* listener,
                          const std::function<uint32_t(IVeskNotify* given)>& registerWithLayer);

}  // namespace core::vesk
