// An owned POSIX file descriptor, and the write loop every file writer of the
// layer needs.
#pragma once

#include <cstddef>
#include <utility>

namespace platform {

// Closes its descriptor when it goes; -1 owns nothing.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const { return fd_; }
  // Hands the descriptor to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Writes all `count` bytes, going on after interrupted and partial writes.
// False with errno set when the system refuses (ENOSPC when it takes nothing).
bool WriteAllBytes(int fd, const void* bytes, size_t count);

}  // namespace platform
