// One store interface: a SQLite database in the device's store folder.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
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
  struct Connection;

  static std::mutex& ParkedLock();
  static std::vector<std::unique_ptr<Connection>>& Parked();
  // A connection a released interface left open on the database at `path`.
  static std::unique_ptr<Connection> TakeParked(const std::string& path);
  static void Park(std::unique_ptr<Connection> connection);
  static std::unique_ptr<Connection> OpenConnection(const std::string& path);

  // Ends the enumerations and parks the connection.
  void CloseDatabase();
  sqlite3* Database() const;
  // The prepared statements, or ErrorNotInitialized before a storage folder.
  Statements& Prepared() const;
  std::vector<uint64_t> SelectKeys(uint32_t contentType, uint32_t match, const char16_t* text) const;
  // False when the key is not stored; otherwise fills `record` unless it is
  // null, from the read that found the key or the bytes kept from one.
  bool ReadStoredRecord(uint32_t contentType, uint64_t key, void* record);

  std::unique_ptr<Connection> connection_;
  std::map<void*, std::unique_ptr<Enumeration>> enumerations_;
};

}  // namespace sim::pellam
