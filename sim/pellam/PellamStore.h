// One store interface: a SQLite database in the device's store folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "outside/Pellam.h"

struct sqlite3;

namespace sim::pellam {

class PellamStore final : public IPellamStore {
 public:
  PellamStore();
  ~PellamStore();
  PellamStore(const PellamStore&) = delete;
  PellamStore& operator=(const PellamStore&) = delete;

  uint32_t SetStorageFolder(const char16_t* folder, const char16_t* serial) override;
  uint32_t Flush() override;
  uint32_t StoreItem(uint32_t contentType, uint32_t format, uint64_t key, const void* record) override;
  uint32_t RemoveItem(uint32_t contentType, uint64_t key) override;
  uint32_t ReadItem(uint32_t contentType, uint64_t key, uint32_t format, void* record) override;
  uint32_t FindBegin(uint32_t contentType, const CA_FIND_OPTIONS* options, void** enumeration) override;
  uint32_t FindNext(void* enumeration, uint32_t contentType, uint32_t value, void* out) override;
  uint32_t FindEnd(void* enumeration) override;
  uint32_t ListItemKeys(uint32_t contentType, uint32_t* count, uint64_t** keys) override;

 private:
  // The matches of one FindBegin, in ascending key order.
  struct Enumeration {
    uint32_t contentType;
    std::vector<uint64_t> keys;
    size_t next = 0;
  };

  class Statement;
  struct Statements;

  void CloseDatabase();
  sqlite3* Database() const;
  // The prepared statements, or ErrorNotInitialized before a storage folder.
  Statements& Prepared() const;
  std::vector<uint64_t> SelectKeys(uint32_t contentType, uint32_t match, const char16_t* text) const;
  // False when the key is not stored; otherwise fills `record` unless it is
  // null, in the read that found the key.
  bool ReadStoredRecord(uint32_t contentType, uint64_t key, void* record) const;

  sqlite3* database_ = nullptr;
  std::unique_ptr<Statements> statements_;
  std::map<void*, std::unique_ptr<Enumeration>> enumerations_;
};

}  // namespace sim::pellam
