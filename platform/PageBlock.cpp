/*
 * Backs each block with its own anonymous mapping, which the system fills with zeros and takes
 * back on release. A move leaves its source null and empty, so a mapping is unmapped once.
 */
#include "platform/PageBlock.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <utility>

namespace platform {

namespace {

// Rounds up to whole pages: with 4096-byte pages, 5000 becomes 8192. The check keeps the sum from
// wrapping to a small size.
size_t WholePages(size_t size) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  if (size > static_cast<size_t>(-1) - page) throw std::bad_alloc();
  return (size + page - 1) / page * page;
}

}  // namespace

PageBlock::PageBlock(size_t size) : size_(WholePages(size == 0 ? 1 : size)) {
  void* pages = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) throw std::bad_alloc();
  data_ = static_cast<std::byte*>(pages);
}

PageBlock::~PageBlock() { Release(); }

PageBlock::PageBlock(PageBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBlock& PageBlock::operator=(PageBlock&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void PageBlock::Release() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace platform
