/*
 * Closes owned descriptors, and repeats write calls from the first byte not yet taken until the
 * whole buffer is out or the system refuses.
 */
#include "platform/Descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool WriteAllBytes(int fd, const void* bytes, size_t count) {
  const auto* next = static_cast<const char*>(bytes);
  size_t done = 0;
  while (done < count) {
    const ssize_t written = ::write(fd, next + done, count - done);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return false;
    // Without this exit a descriptor that takes nothing would keep the loop running for ever.
    if (written == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(written);
  }
  return true;
}

}  // namespace platform
