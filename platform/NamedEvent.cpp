#include "platform/NamedEvent.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "platform/Event.h"
#include "platform/LastError.h"
#include "platform/Root.h"
#include "platform/Text.h"

namespace platform {
namespace {

// The platform's limit on object names (MAX_PATH).
constexpr size_t kLongestName = 260;
constexpr uint32_t kRecordLayout = 0x52455631;  // "REV1"

// The shared segment. Written in full by its creator while it holds the
// transition lock, so an opener (which takes the same lock) sees it complete.
struct SharedEventRecord {
  uint32_t layout;
  uint32_t manualReset;
  uint32_t signalled;   // used atomically
  uint32_t generation;  // used atomically; raised by every set, the futex word
  uint32_t nameLength;
  char16_t name[kLongestName];
};

// Byte ranges of the segment's file locks. Every handle holds a shared lock on
// kHoldersByte for its life, so "no live holder" is "an exclusive lock can be
// had"; the system drops the locks of a process that dies. Opening and closing
// take kTransitionByte exclusively, so that they never interleave.
constexpr off_t kHoldersByte = 0;
constexpr off_t kTransitionByte = 1;

bool LockByte(int fd, off_t byte, short type, bool wait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = byte;
  range.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) == 0) return true;
    if (errno != EINTR) return false;
  }
}

uint64_t Fnv1a(std::u16string_view text, uint64_t hash) {
  for (char16_t unit : text) {
    for (int shift : {0, 8}) {
      hash ^= static_cast<uint8_t>(unit >> shift);
      hash *= 0x100000001B3ULL;
    }
  }
  return hash;
}

// The segment's name is made of the user id and a hash of the root folder
// and the event's name, so no event name can form a path or reach another
// user's segment; the full name is kept in the segment and compared on open.
// The root folder scopes the events as it scopes the registry: processes that
// share a root (one installation) share its events, and tests that give every
// case a root of its own never see each other's.
std::string SegmentName(std::u16string_view name) {
  std::u16string scoped = platform::Utf8ToUtf16(platform::RootFolder());
  scoped.push_back(u'\0');
  scoped.append(name);
  char text[80];
  std::snprintf(text, sizeof text, "/ruvapi-event-%u-%016llx%016llx", static_cast<unsigned>(geteuid()),
                static_cast<unsigned long long>(Fnv1a(scoped, 0xCBF29CE484222325ULL)),
                static_cast<unsigned long long>(Fnv1a(scoped, 0x84222325CBF29CE4ULL)));
  return text;
}

long Futex(uint32_t* word, int operation, uint32_t value) {
  return syscall(SYS_futex, word, operation, value, nullptr, nullptr, 0);
}

// A file descriptor owned for the length of an open.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the segment's name still leads to the file behind `fd`; a last
// holder may have removed it between our shm_open and our transition lock.
bool NameLeadsTo(const std::string& segmentName, int fd) {
  Descriptor current(shm_open(segmentName.c_str(), O_RDONLY | O_CLOEXEC, 0));
  struct stat ours {}, theirs {};
  return current.get() >= 0 && fstat(fd, &ours) == 0 && fstat(current.get(), &theirs) == 0 &&
         SameFile(ours, theirs);
}

class NamedEvent final : public Event {
 public:
  NamedEvent(std::string segmentName, int fd, SharedEventRecord* record)
      : segmentName_(std::move(segmentName)), fd_(fd), record_(record) {
    // Read here, not on the watcher thread: a set between this constructor and
    // the thread's first step must still count as a change.
    const uint32_t seen = std::atomic_ref<uint32_t>(record_->generation).load();
    watcher_ = std::thread([this, seen] { Watch(seen); });
  }

  ~NamedEvent() override {
    stopping_.store(true);
    // Raising the generation wakes our watcher for sure; other processes only
    // test the event once more.
    RaiseGeneration();
    watcher_.join();
    Leave();
  }

  bool Set() override {
    std::atomic_ref<uint32_t>(record_->signalled).store(1);
    RaiseGeneration();
    return true;
  }

  bool Reset() override {
    std::atomic_ref<uint32_t>(record_->signalled).store(0);
    return true;
  }

  bool TryAcquire() override {
    std::atomic_ref<uint32_t> signalled(record_->signalled);
    if (record_->manualReset != 0) return signalled.load() != 0;
    uint32_t expected = 1;
    return signalled.compare_exchange_strong(expected, 0);
  }

  void AddWaiter(Waiter* waiter) override { waiters_.Add(waiter); }
  void RemoveWaiter(Waiter* waiter) override { waiters_.Remove(waiter); }

 private:
  void RaiseGeneration() {
    std::atomic_ref<uint32_t>(record_->generation).fetch_add(1);
    Futex(&record_->generation, FUTEX_WAKE, INT_MAX);
  }

  // A set in any process raises the generation; the futex returns at once when
  // it changed after it was read, so no set is missed.
  void Watch(uint32_t seen) {
    std::atomic_ref<uint32_t> generation(record_->generation);
    while (!stopping_.load()) {
      Futex(&record_->generation, FUTEX_WAIT, seen);
      const uint32_t now = generation.load();
      if (now == seen) continue;
      seen = now;
      waiters_.NotifyAll();
    }
  }

  // Drops this handle's hold; the last holder removes the segment's name.
  void Leave() {
    LockByte(fd_, kTransitionByte, F_WRLCK, true);
    LockByte(fd_, kHoldersByte, F_UNLCK, false);
    if (LockByte(fd_, kHoldersByte, F_WRLCK, false) && NameLeadsTo(segmentName_, fd_)) {
      shm_unlink(segmentName_.c_str());
    }
    munmap(record_, sizeof(SharedEventRecord));
    close(fd_);  // drops this handle's locks
  }

  const std::string segmentName_;
  const int fd_;
  SharedEventRecord* const record_;
  std::atomic<bool> stopping_{false};
  WaiterList waiters_;
  std::thread watcher_;
};

SharedEventRecord* Map(int fd) {
  void* mapping = mmap(nullptr, sizeof(SharedEventRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return mapping == MAP_FAILED ? nullptr : static_cast<SharedEventRecord*>(mapping);
}

SharedEventRecord* CreateRecord(int fd, std::u16string_view name, bool manualReset, bool initialState) {
  if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(SharedEventRecord)) != 0) return nullptr;
  SharedEventRecord* record = Map(fd);
  if (record == nullptr) return nullptr;
  record->layout = kRecordLayout;
  record->manualReset = manualReset ? 1 : 0;
  record->signalled = initialState ? 1 : 0;
  record->generation = 0;
  record->nameLength = static_cast<uint32_t>(name.size());
  std::memcpy(record->name, name.data(), name.size() * sizeof(char16_t));
  return record;
}

// The record of a segment that live holders keep, when it is the event of
// this name; null otherwise (another name with the same hash, a foreign file).
SharedEventRecord* ExistingRecord(int fd, std::u16string_view name) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || static_cast<size_t>(status.st_size) < sizeof(SharedEventRecord)) return nullptr;
  SharedEventRecord* record = Map(fd);
  if (record == nullptr) return nullptr;
  if (record->layout == kRecordLayout && record->nameLength == name.size() &&
      std::memcmp(record->name, name.data(), name.size() * sizeof(char16_t)) == 0) {
    return record;
  }
  munmap(record, sizeof(SharedEventRecord));
  return nullptr;
}

struct Opened {
  SharedEventRecord* record = nullptr;
  DWORD error = ERROR_SUCCESS;  // ERROR_ALREADY_EXISTS on success when opened
  bool retry = false;
};

// One attempt, under the segment's transition lock.
Opened Join(const std::string& segmentName, int fd, std::u16string_view name, NamedEventOpening opening,
            bool manualReset, bool initialState) {
  if (!LockByte(fd, kTransitionByte, F_WRLCK, true)) return {nullptr, Win32ErrorFromErrno(errno)};
  Opened opened;
  if (!NameLeadsTo(segmentName, fd)) {
    opened.retry = true;
  } else if (LockByte(fd, kHoldersByte, F_WRLCK, false)) {
    // Nobody holds it: what is there is left from processes that ended.
    if (opening == NamedEventOpening::OpenExisting) {
      shm_unlink(segmentName.c_str());
      opened.error = ERROR_FILE_NOT_FOUND;
    } else {
      opened.record = CreateRecord(fd, name, manualReset, initialState);
      if (opened.record == nullptr) opened.error = Win32ErrorFromErrno(errno);
    }
  } else {
    opened.record = ExistingRecord(fd, name);
    if (opened.record == nullptr) {
      opened.error = ERROR_INVALID_HANDLE;
    } else if (opening == NamedEventOpening::CreateOrOpen) {
      opened.error = ERROR_ALREADY_EXISTS;
    }
  }
  // Converts an exclusive hold to a shared one in place.
  if (opened.record != nullptr && !LockByte(fd, kHoldersByte, F_RDLCK, true)) {
    munmap(opened.record, sizeof(SharedEventRecord));
    opened = {nullptr, Win32ErrorFromErrno(errno)};
  }
  LockByte(fd, kTransitionByte, F_UNLCK, false);
  return opened;
}

}  // namespace

HANDLE OpenNamedEvent(std::u16string_view name, NamedEventOpening opening, bool manualReset, bool initialState) {
  if (name.size() > kLongestName) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  const std::string segmentName = SegmentName(name);
  const int flags = O_RDWR | O_CLOEXEC | (opening == NamedEventOpening::CreateOrOpen ? O_CREAT : 0);
  // A retry follows only a concurrent last close; a few are plenty.
  for (int attempt = 0; attempt < 8; ++attempt) {
    Descriptor fd(shm_open(segmentName.c_str(), flags, S_IRUSR | S_IWUSR));
    if (fd.get() < 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return nullptr;
    }
    struct stat status {};
    if (fstat(fd.get(), &status) != 0 || status.st_uid != geteuid()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    const Opened opened = Join(segmentName, fd.get(), name, opening, manualReset, initialState);
    if (opened.retry) continue;
    if (opened.record == nullptr) {
      SetLastError(opened.error);
      return nullptr;
    }
    try {
      auto* event = new NamedEvent(segmentName, fd.get(), opened.record);
      fd.release();
      SetLastError(opened.error);
      return ToHandle(event);
    } catch (const std::bad_alloc&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    } catch (const std::system_error&) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    // Leaves the segment as a failed open must: its hold goes with the descriptor.
    munmap(opened.record, sizeof(SharedEventRecord));
    return nullptr;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

}  // namespace platform
