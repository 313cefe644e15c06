// Memory taken from the system in whole pages and given back to it when the
// block goes, whatever the heap keeps: for a large store that lives a short
// while and is read from another thread than the one that filled it, whose
// freed heap memory the reader's allocations could not reuse.
#pragma once

#include <cstddef>

namespace platform {

class PageBlock {
 public:
  // At least `size` bytes, zeroed. Throws std::bad_alloc.
  explicit PageBlock(size_t size);
  ~PageBlock();
  PageBlock(PageBlock&& other) noexcept;
  PageBlock& operator=(PageBlock&& other) noexcept;
  PageBlock(const PageBlock&) = delete;
  PageBlock& operator=(const PageBlock&) = delete;

  std::byte* Data() const { return data_; }
  size_t Size() const { return size_; }
  // Gives the pages back now; the block holds nothing afterwards.
  void Release();

 private:
  std::byte* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace platform
