// The state of the API in this process: the initialisation count and the
// handles it has handed out.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "sim/ostrum/DeviceWatcher.h"
#include "sim/ostrum/HandleTable.h"
#include "sim/ostrum/Session.h"

namespace sim::ostrum {

struct DeviceManager {};

// An enumeration of one folder, read whole when it begins.
struct FolderEnumeration {
  std::shared_ptr<Session> session;
  std::vector<PhoneFolderEntry> folders;
  std::vector<PhoneFileEntry> files;
  size_t nextFolder = 0;
  size_t nextFile = 0;
};

class Api {
 public:
  static Api& Instance();

  std::atomic<int> initializations{0};
  HandleTable<DeviceManager> managers{0x10000};
  HandleTable<Session> sessions{0x20000};
  HandleTable<FolderEnumeration> enumerations{0x30000};
  // Last, so that it stops before the tables it reads go away.
  DeviceWatcher watcher;

  // Throws ErrorNotInitialized while no initialisation is held.
  void RequireInitialized() const;

 private:
  Api();
};

}  // namespace sim::ostrum
