/*
 * Answers the family's handle checks and its last terminate from the one shared CAHandleSet.
 */
#include "content/HandleBaseCA.h"

bool IsValidCAHandle(const void* handle) { return CAHandleSet().Contains(handle); }
bool IsValidCAHandle(const void* handle, core::HandleKind kind) { return CAHandleSet().Contains(handle, kind); }

void CloseAllCAHandles() { core::CloseAllHandles<CAHandleSet>(); }
