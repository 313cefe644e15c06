// The PIM handler of a feature phone's contacts over the phonebook messages
// of the connectivity layer: one target path, the phone memory (5), whose
// entries are walked into PIM_UIDs, read as PIM_CONTACT_DATA or vCard text,
// written as new entries with the fields the memory takes, and deleted. Every
// request names the phone memory. It receives no notifications.
#pragma once

#include <cstdint>

#include "core/vesk/VeskApi.h"
#include "outside/VeskPhonebook.h"
#include "pim/BaseHandler.h"
#include "pim/TargetPath.h"

class CVeskPndHandler : public CBaseHandler {
 public:
  // Takes one reference on the connectivity layer (its answer does not
  // matter: a layer that failed to load answers every later call).
  CVeskPndHandler();
  ~CVeskPndHandler() override;

  // Both ask the memory which fields it takes; a memory that does not say
  // takes only the combined name.
  uint32_t Open(uint32_t media, uint32_t connectionId, uint32_t contentType) override;
  uint32_t OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t contentType) override;
  // The layer's answer to closing the connection; 0 when none is open.
  uint32_t Close() override;
  // An empty memory lists nothing and answers 0; a failed step of the walk
  // answers its status and lists nothing.
  uint32_t GetUIDList(uint32_t* count, PIM_UID** list) override;
  uint32_t GetTargetPaths(uint16_t* count, TARGET_PATH** paths) override;
  uint32_t SetTargetPath(const TARGET_PATH* path) override { return targetPath_.Set(path); }
  uint32_t ReadItem(const PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t DeleteItem(const PIM_UID* uid) override;
  // A new entry; *uid is its identifier, or zeros when it cannot be read back.
  // ErrorBadArgument, nothing sent, for a contact with no field the memory
  // takes.
  uint32_t WriteItem(PIM_UID* uid, uint32_t format, void* item) override;
  uint32_t FreeItemData(uint32_t format, void* item) override;

 private:
  uint32_t Send(uint32_t messageId, void* record);
  void AskMemoryInfo();
  uint32_t ReadRecord(const PIM_UID& uid, PIM_CONTACT_DATA& record);
  uint32_t WriteRecord(PIM_UID& uid, const PIM_CONTACT_DATA& record);

  VeskConnection connection_ = nullptr;
  KeptTargetPath targetPath_;
  PHONEBOOK_INFO_MSG memoryInfo_{};
};
