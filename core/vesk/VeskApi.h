// What the library's classes include to talk to the connectivity layer: the
// counted start and stop, one wrapper per layer function (the declarations of
// outside/Vesk.h; each finds its function in the layer at every call and
// answers ErrorNotInitialized when no layer is loaded, ErrorVeskFunctionMissing
// when the layer lacks it), and the catalogue of message ids.
//
// Every object that talks to the layer calls VeskAPI_Initialize(10, 0) in its
// constructor and VeskAPI_Terminate(0) in its destructor. A listening object
// opens its connection, then VeskRegisterNotificationIF(VeskRegisterOn) and
// VeskRegisterNotification(VeskRegisterOn) per notification id, and undoes
// them in reverse order with VeskRegisterOff when it closes.
#pragma once

#include "core/vesk/VeskCatalogue.h"
#include "core/vesk/VeskLoader.h"
#include "outside/Vesk.h"

inline constexpr uint32_t VeskCallerVersion = 10;
