#include "sim/pellam/PellamStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <string>

#include "RuvResultCodes.h"
#include "platform/HostPath.h"
#include "platform/Memory.h"
#include "platform/RuntimeFiles.h"
#include "platform/Text.h"
#include "sim/pellam/RecordCodec.h"

namespace sim::pellam {
namespace {

constexpr char kDatabaseName[] = "store.db";
constexpr int kBusyTimeoutMs = 5000;

constexpr char kSchema[] =
    "CREATE TABLE IF NOT EXISTS items("
    " content_type INTEGER NOT NULL,"
    " item_key INTEGER NOT NULL,"
    " record BLOB NOT NULL,"
    " first_text TEXT NOT NULL,"
    " second_text TEXT NOT NULL,"
    " PRIMARY KEY(content_type, item_key)) WITHOUT ROWID";

// Keys are unsigned; SQLite keeps them as their signed bit pattern.
sqlite3_int64 KeyColumn(uint64_t key) { return std::bit_cast<sqlite3_int64>(key); }
uint64_t KeyFromColumn(sqlite3_int64 value) { return std::bit_cast<uint64_t>(value); }

void Execute(sqlite3* database, const char* sql) {
  if (sqlite3_exec(database, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw uint32_t{ErrorFileAccess};
}

}  // namespace

// A statement prepared once, when the database is opened, and used again for
// every call.
class PellamStore::Statement {
 public:
  Statement(sqlite3* database, const char* sql) {
    if (sqlite3_prepare_v2(database, sql, -1, &statement_, nullptr) != SQLITE_OK) throw uint32_t{ErrorFileAccess};
  }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // One use: binds, steps, and leaves the statement reset and unbound when it
  // ends, also when it throws. Bound texts and bytes must outlive the use.
  class Use {
   public:
    explicit Use(Statement& statement) : statement_(statement.statement_) {}
    ~Use() {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    Use& Bind(int at, int64_t value) {
      Check(sqlite3_bind_int64(statement_, at, value));
      return *this;
    }
    Use& Bind(int at, const std::string& text) {
      Check(sqlite3_bind_text(statement_, at, text.data(), static_cast<int>(text.size()), SQLITE_STATIC));
      return *this;
    }
    Use& Bind(int at, const std::vector<uint8_t>& bytes) {
      Check(sqlite3_bind_blob(statement_, at, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC));
      return *this;
    }
    // True while a row is there.
    bool Step() {
      const int status = sqlite3_step(statement_);
      if (status == SQLITE_ROW) return true;
      if (status == SQLITE_DONE) return false;
      throw status == SQLITE_CONSTRAINT ? uint32_t{ErrorItemExists} : uint32_t{ErrorFileAccess};
    }
    int64_t Integer(int column) const { return sqlite3_column_int64(statement_, column); }
    // The column's bytes as the row holds them, valid until the use steps on or ends.
    std::span<const uint8_t> Blob(int column) const {
      const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(statement_, column));
      return {data, static_cast<size_t>(sqlite3_column_bytes(statement_, column))};
    }

   private:
    static void Check(int status) {
      if (status != SQLITE_OK) throw uint32_t{ErrorFileAccess};
    }
    sqlite3_stmt* statement_;
  };

 private:
  sqlite3_stmt* statement_ = nullptr;
};

struct PellamStore::Statements {
  explicit Statements(sqlite3* database)
      : insert(database,
               "INSERT INTO items(content_type, item_key, record, first_text, second_text)"
               " VALUES(?1, ?2, ?3, ?4, ?5)"),
        remove(database, "DELETE FROM items WHERE content_type = ?1 AND item_key = ?2"),
        readRecord(database, "SELECT record FROM items WHERE content_type = ?1 AND item_key = ?2"),
        selectKeys(database,
                   "SELECT item_key FROM items WHERE content_type = ?1 AND (?2 = 0"
                   " OR ((?2 & 1) != 0 AND instr(lower(first_text), lower(?3)) > 0)"
                   " OR ((?2 & 2) != 0 AND instr(lower(second_text), lower(?3)) > 0))") {}

  Statement insert;
  Statement remove;
  Statement readRecord;
  Statement selectKeys;
};

namespace {

template <class Body>
uint32_t Answer(Body&& body) noexcept {
  try {
    body();
    return ResultOk;
  } catch (uint32_t code) {
    return code;
  } catch (const std::bad_alloc&) {
    return ErrorOutOfMemory;
  } catch (...) {
    return ErrorUnexpected;
  }
}

void CheckStored(uint32_t contentType, uint32_t format) {
  if (format != ItemDataNative || !IsStoredContentType(contentType)) throw uint32_t{ErrorBadArgument};
}

}  // namespace

PellamStore::PellamStore() = default;

PellamStore::~PellamStore() { CloseDatabase(); }

void PellamStore::CloseDatabase() {
  enumerations_.clear();
  statements_.reset();
  sqlite3_close(database_);
  database_ = nullptr;
}

sqlite3* PellamStore::Database() const {
  if (database_ == nullptr) throw uint32_t{ErrorNotInitialized};
  return database_;
}

PellamStore::Statements& PellamStore::Prepared() const {
  Database();
  return *statements_;
}

uint32_t PellamStore::SetStorageFolder(const char16_t* folder, const char16_t* serial) {
  return Answer([&] {
    if (folder == nullptr || serial == nullptr) throw uint32_t{ErrorBadPointer};
    if (_waccess(folder, 0) != 0) throw uint32_t{ErrorPathNotFound};
    CloseDatabase();
    const std::string path = platform::HostPath(folder) + "/" + kDatabaseName;
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (status != SQLITE_OK) {
      sqlite3_close(opened);
      throw uint32_t{ErrorFileAccess};
    }
    database_ = opened;
    sqlite3_busy_timeout(database_, kBusyTimeoutMs);
    // The log is copied into the database by the checkpoints as it grows, not
    // at every close: a close then costs no sync, and the log's commits are
    // kept as they were.
    sqlite3_db_config(database_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    try {
      // A write-ahead log synced at its checkpoints: a commit survives the
      // process, and costs no sync of its own (one sync per cached item made
      // reading a phone's items take milliseconds each).
      Execute(database_, "PRAGMA journal_mode=WAL");
      Execute(database_, "PRAGMA synchronous=NORMAL");
      Execute(database_, kSchema);
      statements_ = std::make_unique<Statements>(database_);
    } catch (uint32_t) {
      CloseDatabase();
      throw;
    }
  });
}

uint32_t PellamStore::Flush() {
  return Answer([&] { Database(); });
}

uint32_t PellamStore::StoreItem(uint32_t contentType, uint32_t format, uint64_t key, const void* record) {
  return Answer([&] {
    if (record == nullptr) throw uint32_t{ErrorBadPointer};
    CheckStored(contentType, format);
    Statements& prepared = Prepared();
    const StoredItem item = EncodeRecord(contentType, record);
    // One statement is one transaction: the item is stored whole or not at
    // all; a key already stored ends it in ErrorItemExists.
    Statement::Use insert(prepared.insert);
    insert.Bind(1, contentType).Bind(2, KeyColumn(key)).Bind(3, item.bytes);
    insert.Bind(4, item.firstSearchText).Bind(5, item.secondSearchText).Step();
  });
}

uint32_t PellamStore::RemoveItem(uint32_t contentType, uint64_t key) {
  return Answer([&] {
    Statement::Use remove(Prepared().remove);
    remove.Bind(1, contentType).Bind(2, KeyColumn(key)).Step();
    if (sqlite3_changes(database_) == 0) throw uint32_t{ErrorNotFound};
  });
}

bool PellamStore::ReadStoredRecord(uint32_t contentType, uint64_t key, void* record) const {
  Statement::Use select(Prepared().readRecord);
  select.Bind(1, contentType).Bind(2, KeyColumn(key));
  if (!select.Step()) return false;
  if (record != nullptr) DecodeRecord(contentType, select.Blob(0), record);
  return true;
}

uint32_t PellamStore::ReadItem(uint32_t contentType, uint64_t key, uint32_t format, void* record) {
  return Answer([&] {
    if (record == nullptr) throw uint32_t{ErrorBadPointer};
    CheckStored(contentType, format);
    if (!ReadStoredRecord(contentType, key, record)) throw uint32_t{ErrorNotFound};
  });
}

std::vector<uint64_t> PellamStore::SelectKeys(uint32_t contentType, uint32_t match, const char16_t* text) const {
  const std::string wanted = match == 0 ? std::string() : platform::ToUtf8(text);
  Statement::Use select(Prepared().selectKeys);
  select.Bind(1, contentType).Bind(2, match).Bind(3, wanted);
  std::vector<uint64_t> keys;
  while (select.Step()) keys.push_back(KeyFromColumn(select.Integer(0)));
  std::sort(keys.begin(), keys.end());
  return keys;
}

uint32_t PellamStore::FindBegin(uint32_t contentType, const CA_FIND_OPTIONS* options, void** enumeration) {
  return Answer([&] {
    if (options == nullptr || enumeration == nullptr) throw uint32_t{ErrorBadPointer};
    *enumeration = nullptr;
    PELLAM_FIND_OPTIONS find;
    std::memcpy(&find, options, sizeof(find));
    const bool textMissing = find.text == nullptr || *find.text == 0;
    if (find.size != sizeof(CA_FIND_OPTIONS) || (find.match & ~PellamMatchAll) != 0 ||
        (find.match != 0 && textMissing) || !IsStoredContentType(contentType)) {
      throw uint32_t{ErrorBadArgument};
    }
    auto found = std::make_unique<Enumeration>(Enumeration{contentType, SelectKeys(contentType, find.match, find.text)});
    void* handle = found.get();
    enumerations_.emplace(handle, std::move(found));
    *enumeration = handle;
  });
}

uint32_t PellamStore::FindNext(void* enumeration, uint32_t contentType, uint32_t value, void* out) {
  return Answer([&] {
    if (enumeration == nullptr || out == nullptr) throw uint32_t{ErrorBadPointer};
    auto found = enumerations_.find(enumeration);
    if (found == enumerations_.end() || found->second->contentType != contentType) throw uint32_t{ErrorBadHandle};
    if (value != PellamFindKey && value != PellamFindRecord) throw uint32_t{ErrorBadArgument};
    Enumeration& matches = *found->second;
    // An item removed since FindBegin is passed over.
    while (matches.next < matches.keys.size()) {
      const uint64_t key = matches.keys[matches.next];
      if (!ReadStoredRecord(contentType, key, value == PellamFindRecord ? out : nullptr)) {
        ++matches.next;
        continue;
      }
      if (value == PellamFindKey) *static_cast<uint64_t*>(out) = key;
      ++matches.next;
      return;
    }
    throw uint32_t{ErrorNoMoreItems};
  });
}

uint32_t PellamStore::FindEnd(void* enumeration) {
  return Answer([&] {
    if (enumeration == nullptr) throw uint32_t{ErrorBadPointer};
    if (enumerations_.erase(enumeration) == 0) throw uint32_t{ErrorBadHandle};
  });
}

uint32_t PellamStore::ListItemKeys(uint32_t contentType, uint32_t* count, uint64_t** keys) {
  return Answer([&] {
    if (count == nullptr || keys == nullptr) throw uint32_t{ErrorBadPointer};
    *count = 0;
    *keys = nullptr;
    const std::vector<uint64_t> stored = SelectKeys(contentType, 0, nullptr);
    if (stored.empty()) return;
    auto* array = static_cast<uint64_t*>(HeapAlloc(GetProcessHeap(), 0, stored.size() * sizeof(uint64_t)));
    if (array == nullptr) throw uint32_t{ErrorOutOfMemory};
    std::copy(stored.begin(), stored.end(), array);
    *count = static_cast<uint32_t>(stored.size());
    *keys = array;
  });
}

}  // namespace sim::pellam
