// What the PIM handlers of a feature phone's message files share: the
// file-system session beside the connection, both opened by connection id or
// by serial, the five message folders as target paths, and the file name a
// caller's identifier holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/vesk/VeskApi.h"
#include "pim/BaseHandler.h"
#include "pim/TargetPath.h"

class CPimMessageFileHandler : public CBaseHandler {
 public:
  // The phone is named by its connection id. A session opened before a
  // failed connection stays open until Close.
  uint32_t Open(uint32_t media, uint32_t connectionId, uint32_t contentType) override;
  uint32_t OpenBySerial(const WCHAR* serial, uint32_t* media, uint32_t contentType) override;
  // The answer of the last close.
  uint32_t Close() override;
  // None without a session.
  uint32_t GetTargetPaths(uint16_t* count, TARGET_PATH** paths) override;
  uint32_t SetTargetPath(const TARGET_PATH* path) override { return targetPath_.Set(path); }

 protected:
  // Takes one reference on the connectivity layer; each derived destructor
  // closes first, as Close asks it to let go of the connection.
  CPimMessageFileHandler();
  ~CPimMessageFileHandler() override;

  // What the handler does once the connection is open (its answer is
  // Open's), and before it is closed.
  virtual uint32_t OnConnected() { return 0; }
  virtual void OnDisconnecting() {}

  // The file name of a caller's identifier: none (refused) for one of zeros
  // or 0xFF, without a terminator, or naming another folder.
  static std::optional<std::u16string> FileNameOf(const PIM_UID* uid);

  // 0 when a new message may go to the target folder `folder`: the name
  // carries it as one digit, and the phone drops a message for a folder it
  // does not list, so the folder is asked for before anything is written.
  uint32_t RequireTargetFolder(uint32_t folder) const;

  KeptTargetPath targetPath_;
  HANDLE session_ = nullptr;
  VeskConnection connection_ = nullptr;
  // The phone's connection id, which names its exchange folder's lock.
  uint32_t connectionId_ = 0;
};
