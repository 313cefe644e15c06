// The commands that change a feature phone's message files: the library
// never writes into a message folder itself, it asks the phone over the
// connectivity layer.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "content/ItemIdMap.h"
#include "core/vesk/VeskApi.h"

// The phone's message folders as the sub-folders of `root`, each registered
// in `folders` with its folder id as its device folder code. A lost or busy
// phone is answered as such, any other failure as ErrorUnexpected.
uint32_t ListDeviceMessageFolders(VeskConnection connection, CA_FOLDER_INFO* root, CItemIdMap& folders);
// 0 when the phone lists a message folder of this code, ErrorBadArgument when
// it does not (a message written for it would be dropped by the phone); a
// failed list is answered as above.
uint32_t RequirePhoneMessageFolder(VeskConnection connection, uint32_t code);
// ErrorBadArgument for any failure of the phone.
uint32_t DeleteMessageById(VeskConnection connection, uint32_t messageId);
// Marks the message read; the phone's answer is its own.
void MarkMessageRead(VeskConnection connection, uint32_t messageId);
// The phone takes in every file of the exchange folder; its answer is its own.
void ImportExchangeFolder(VeskConnection connection);
