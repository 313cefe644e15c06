// The COM runtime's state that belongs to the process, not to one module.
//
// The layer is linked statically into every module, but a thread's apartment
// and the global interface table must look the same from all of them: the
// caller's thread joins an apartment through its own copy of the layer and the
// library asks about it through another. This state therefore lives in one
// shared module that the dynamic loader loads once per process.
#pragma once

#include "platform/Com.h"

#define RUV_COM_STATE_EXPORT extern "C" __attribute__((visibility("default")))

// S_OK, S_FALSE or RPC_E_CHANGED_MODE, as CoInitializeEx answers.
RUV_COM_STATE_EXPORT HRESULT RuvComJoinApartment(bool multithreaded);
// Undoes one successful join of the calling thread; nothing when there is none.
RUV_COM_STATE_EXPORT void RuvComLeaveApartment();
// Whether the calling thread is in an apartment, the process's multithreaded
// apartment included when the thread joined none.
RUV_COM_STATE_EXPORT bool RuvComThreadHasApartment();
// The process's one table; it lives as long as the process.
RUV_COM_STATE_EXPORT IGlobalInterfaceTable* RuvComGlobalInterfaceTable();
