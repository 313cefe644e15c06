// The server's thread of one store object with sinks: it looks at the store
// every 20 ms and tells the object's sinks of what others changed (another
// connection, another process, the phone's user): slot 4 an item added, 5 an
// item changed, 6 an item deleted, 7 a folder made or deleted. What the
// object's own connection carries out is not told: Synchronize updates the
// watcher's view under the connection's lock in the same step.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ServerState.h"

namespace sim::pimserver {

class ChangeWatcher {
 public:
  // Starts the thread; `store` is the object whose sinks hear of changes.
  ChangeWatcher(std::shared_ptr<ServerContext> context, uint32_t contentBit, IUnknown* store);
  // Stops the thread and waits for it; no sink is called after this.
  ~ChangeWatcher();
  ChangeWatcher(const ChangeWatcher&) = delete;
  ChangeWatcher& operator=(const ChangeWatcher&) = delete;

  uint32_t ContentBit() const { return contentBit_; }
  // The store as this watcher's connection left it; called with the
  // connection's watcher lock held.
  void Accept(PimStoreContents contents) { seen_ = std::move(contents); }

 private:
  void Run();
  void Look();

  std::shared_ptr<ServerContext> context_;
  uint32_t contentBit_;
  IUnknown* store_;  // not counted: the store object owns the watcher
  PimStoreContents seen_;
  std::mutex stopMutex_;
  std::condition_variable stopChanged_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim::pimserver
