// One change queue (inotify) for every store file a process holds, so that a
// look at all of them costs one read of the queue: a message that looks at
// its device's description and at a store pays for one look, not two.
//
// Writes go by the file itself (WatchedStoreFile's fstat under the world's
// lock); the queue only tells a reader that nothing it holds has changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace sim {

class StoreChanges {
 public:
  // The registration of one file, held by those that hold its store.
  class Watch {
   public:
    Watch(int descriptor, uint64_t eventsBefore, uint64_t overflowsBefore)
        : descriptor_(descriptor), eventsBefore_(eventsBefore), overflowsBefore_(overflowsBefore) {}
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // True while no change of the file (its data, times, links or place) has
    // been reported since it was registered.
    bool Quiet() const;

   private:
    int descriptor_;
    uint64_t eventsBefore_;
    uint64_t overflowsBefore_;
  };

  // The file the path names now, watched; null when the queue cannot take it
  // (no queue, too many watches), so that the caller looks at the file itself.
  static std::shared_ptr<const Watch> WatchFile(const std::filesystem::path& file);

  // The span of one call of a stand-in's export on this thread: within it the
  // queue is read once, by the first look. A change made by another process
  // while the call runs is seen by the next call.
  class CallScope {
   public:
    CallScope();
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
  };
};

}  // namespace sim
