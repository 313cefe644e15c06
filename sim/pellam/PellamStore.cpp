#include "sim/pellam/PellamStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include <unistd.h>

#include "RuvResultCodes.h"
#include "platform/HostPath.h"
#include "platform/Memory.h"
#include "platform/RuntimeFiles.h"
#include "platform/Text.h"
#include "sim/pellam/ReadMirror.h"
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

// Whether the database now keeps a write-ahead log: the journal mode the
// pragma answers, which stays the old one when the log cannot be made.
bool EnterLogMode(sqlite3* database) {
  bool logged = false;
  const auto answer = [](void* out, int columns, char** values, char**) {
    *static_cast<bool*>(out) = columns == 1 && values[0] != nullptr && std::strcmp(values[0], "wal") == 0;
    return 0;
  };
  if (sqlite3_exec(database, "PRAGMA journal_mode=WAL", answer, &logged, nullptr) != SQLITE_OK) {
    throw uint32_t{ErrorFileAccess};
  }
  return logged;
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

// One open database with what is prepared and kept for it. It stays open
// when its interface is released, for the next interface of this process on
// the same folder: an open connection sees every commit of every process at
// its next transaction, as a new one would, and keeps the records it read
// while none was made. While it is open no other connection can take the
// database out of its write-ahead log, so the log index it looks at is the
// one every writer changes.
struct PellamStore::Connection {
  Connection(std::string openedPath, sqlite3* opened) : path(std::move(openedPath)), database(opened) {}
  ~Connection() {
    statements.reset();
    sqlite3_close(database);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const std::string path;
  sqlite3* const database;
  // A connection is used only by the process that opened it.
  const pid_t owner = ::getpid();
  std::unique_ptr<Statements> statements;
  // Whether the database keeps its log index in memory every process shares,
  // which is what tells the mirror that nothing was committed since.
  bool logShared = false;
  ReadMirror mirror;
};

namespace {

// How many connections of released interfaces stay open; the oldest goes first.
constexpr size_t kMaxParked = 2;

}  // namespace

std::mutex& PellamStore::ParkedLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::unique_ptr<PellamStore::Connection>>& PellamStore::Parked() {
  // Never destroyed: a process ends without closing what is parked, as it
  // would with the interfaces it did not release.
  static auto* parked = new std::vector<std::unique_ptr<Connection>>();
  return *parked;
}

std::unique_ptr<PellamStore::Connection> PellamStore::TakeParked(const std::string& path) {
  const std::lock_guard<std::mutex> hold(ParkedLock());
  auto& parked = Parked();
  for (auto at = parked.begin(); at != parked.end(); ++at) {
    if ((*at)->path != path || (*at)->owner != ::getpid()) continue;
    std::unique_ptr<Connection> taken = std::move(*at);
    parked.erase(at);
    // A database renamed or removed since is not the one at the path now.
    int moved = 1;
    sqlite3_file_control(taken->database, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
    return moved == 0 ? std::move(taken) : nullptr;
  }
  return nullptr;
}

void PellamStore::Park(std::unique_ptr<Connection> connection) {
  const std::lock_guard<std::mutex> hold(ParkedLock());
  auto& parked = Parked();
  // Connections a child process inherited hold none of its locks: they are
  // let go, neither used nor closed.
  for (auto& inherited : parked) {
    if (inherited->owner != ::getpid()) (void)inherited.release();
  }
  std::erase(parked, nullptr);
  if (connection->owner != ::getpid()) {
    (void)connection.release();
    return;
  }
  parked.push_back(std::move(connection));
  if (parked.size() > kMaxParked) parked.erase(parked.begin());
}

PellamStore::PellamStore() = default;

PellamStore::~PellamStore() { CloseDatabase(); }

void PellamStore::CloseDatabase() {
  enumerations_.clear();
  if (connection_ != nullptr) Park(std::move(connection_));
}

sqlite3* PellamStore::Database() const {
  if (connection_ == nullptr) throw uint32_t{ErrorNotInitialized};
  return connection_->database;
}

PellamStore::Statements& PellamStore::Prepared() const {
  Database();
  return *connection_->statements;
}

std::unique_ptr<PellamStore::Connection> PellamStore::OpenConnection(const std::string& path) {
  sqlite3* opened = nullptr;
  const int status = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (status != SQLITE_OK) {
    sqlite3_close(opened);
    throw uint32_t{ErrorFileAccess};
  }
  auto connection = std::make_unique<Connection>(path, opened);
  sqlite3_busy_timeout(opened, kBusyTimeoutMs);
  // The log is copied into the database by the checkpoints as it grows, not
  // at every close: a close then costs no sync, and the log's commits are
  // kept as they were.
  sqlite3_db_config(opened, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // A write-ahead log synced at its checkpoints: a commit survives the
  // process, and costs no sync of its own (one sync per cached item made
  // reading a phone's items take milliseconds each).
  const bool logged = EnterLogMode(opened);
  Execute(opened, "PRAGMA synchronous=NORMAL");
  Execute(opened, kSchema);
  connection->statements = std::make_unique<Statements>(opened);
  // The schema's read has mapped the shared log index by now.
  connection->logShared = logged;
  return connection;
}

uint32_t PellamStore::SetStorageFolder(const char16_t* folder, const char16_t* serial) {
  return Answer([&] {
    if (folder == nullptr || serial == nullptr) throw uint32_t{ErrorBadPointer};
    if (_waccess(folder, 0) != 0) throw uint32_t{ErrorPathNotFound};
    CloseDatabase();
    const std::string path = platform::HostPath(folder) + "/" + kDatabaseName;
    connection_ = TakeParked(path);
    if (connection_ == nullptr) connection_ = OpenConnection(path);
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
    if (sqlite3_changes(Database()) == 0) throw uint32_t{ErrorNotFound};
  });
}

bool PellamStore::ReadStoredRecord(uint32_t contentType, uint64_t key, void* record) {
  Statements& prepared = Prepared();
  Connection& connection = *connection_;
  // Taken before the read's transaction begins, so that a commit made before
  // that transaction and after this look leaves the bytes kept under a state
  // that is already gone.
  const std::optional<CommitState> now =
      connection.logShared ? CurrentCommitState(connection.database) : std::nullopt;
  if (now) {
    if (const std::vector<uint8_t>* kept = connection.mirror.Find(*now, contentType, key)) {
      if (record != nullptr) DecodeRecord(contentType, *kept, record);
      return true;
    }
  }
  Statement::Use select(prepared.readRecord);
  select.Bind(1, contentType).Bind(2, KeyColumn(key));
  if (!select.Step()) return false;
  const std::span<const uint8_t> bytes = select.Blob(0);
  if (now) connection.mirror.Keep(*now, contentType, key, bytes);
  if (record != nullptr) DecodeRecord(contentType, bytes, record);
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
