// The records one database connection read, kept while no connection of any
// process has committed since: a re-read of an unchanged item then takes no
// read transaction, whose two lock calls cost more than the read itself.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

struct sqlite3;

namespace sim::pellam {

// The header of the database's write-ahead-log index, which every connection
// of every process shares in memory: each commit changes it.
using CommitState = std::array<uint8_t, 48>;

// The header as it stands now; none when the database has no shared log
// index or a writer is changing the header at this moment.
std::optional<CommitState> CurrentCommitState(sqlite3* database);

class ReadMirror {
 public:
  // The record's bytes when they were kept under `now`, else null.
  const std::vector<uint8_t>* Find(const CommitState& now, uint32_t contentType, uint64_t key) const;
  // Keeps bytes read in a transaction that began after `before` was taken;
  // what was kept under another state is dropped first.
  void Keep(const CommitState& before, uint32_t contentType, uint64_t key, std::span<const uint8_t> bytes);
  void Clear();

 private:
  std::optional<CommitState> state_;
  std::map<std::pair<uint32_t, uint64_t>, std::vector<uint8_t>> records_;
  size_t keptBytes_ = 0;
};

}  // namespace sim::pellam
