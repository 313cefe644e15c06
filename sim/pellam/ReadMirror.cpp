#include "sim/pellam/ReadMirror.h"

#include <sqlite3.h>

#include <atomic>

namespace sim::pellam {
namespace {

// The size SQLite maps the log index in; the headers lie in its first part.
constexpr int kLogIndexRegionSize = 32768;
// Two copies of the header come first; a writer changes the second, then the
// first, so a reader that finds them equal has read one whole header.
constexpr size_t kHeaderCopyOffset = sizeof(CommitState);
// The header's byte that is set once the index is built.
constexpr size_t kIsBuiltOffset = 12;
// Beyond this, further records are read from the database every time.
constexpr size_t kMaxKeptBytes = size_t{16} << 20;

CommitState ReadHeader(const volatile uint8_t* at) {
  CommitState header;
  for (size_t i = 0; i < header.size(); ++i) header[i] = at[i];
  return header;
}

}  // namespace

std::optional<CommitState> CurrentCommitState(sqlite3* database) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(database, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
    return std::nullopt;
  }
  // Only an index already mapped is looked at: with bExtend 0 nothing is made.
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kLogIndexRegionSize, 0, &region) != SQLITE_OK || region == nullptr) {
    return std::nullopt;
  }
  const auto* shared = static_cast<const volatile uint8_t*>(region);
  const CommitState first = ReadHeader(shared);
  std::atomic_thread_fence(std::memory_order_acquire);
  const CommitState second = ReadHeader(shared + kHeaderCopyOffset);
  if (first != second || first[kIsBuiltOffset] == 0) return std::nullopt;
  return first;
}

const std::vector<uint8_t>* ReadMirror::Find(const CommitState& now, uint32_t contentType, uint64_t key) const {
  if (state_ != now) return nullptr;
  const auto found = records_.find({contentType, key});
  return found == records_.end() ? nullptr : &found->second;
}

void ReadMirror::Keep(const CommitState& before, uint32_t contentType, uint64_t key,
                      std::span<const uint8_t> bytes) {
  if (state_ != before) {
    Clear();
    state_ = before;
  }
  if (keptBytes_ + bytes.size() > kMaxKeptBytes) return;
  auto [at, added] = records_.try_emplace({contentType, key}, bytes.begin(), bytes.end());
  if (added) keptBytes_ += bytes.size();
}

void ReadMirror::Clear() {
  state_.reset();
  records_.clear();
  keptBytes_ = 0;
}

}  // namespace sim::pellam
