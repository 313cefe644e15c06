// The COM runtime's state that belongs to the process: the apartments of its
// threads and its one global interface table. It lives in the platform library,
// which the loader maps once per process, so that the caller, the library and
// every server see the same apartments and the same table.
#pragma once

#include "platform/Com.h"

namespace platform {

// S_OK, S_FALSE or RPC_E_CHANGED_MODE, as CoInitializeEx answers.
HRESULT JoinApartment(bool multithreaded);
// Undoes one successful join of the calling thread; nothing when there is none.
void LeaveApartment();
// Whether the calling thread is in an apartment, the process's multithreaded
// apartment included when the thread joined none.
bool ThreadHasApartment();
// The calling thread's own apartment: 0 none, 1 single-threaded, 2 multithreaded.
int ThreadApartmentKind();
// The process's one table; it lives as long as the process.
IGlobalInterfaceTable* ProcessGlobalInterfaceTable();

}  // namespace platform
