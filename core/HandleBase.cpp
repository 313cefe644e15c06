/*
 * Applies the close-all template to the file-finding handle set.
 */
#include "core/HandleBase.h"

void CloseAllIEHandles() { core::CloseAllHandles<IEHandleSet>(); }
