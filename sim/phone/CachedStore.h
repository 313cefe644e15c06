// A phone's store as the stand-in that serves it holds it: read from its file
// once, kept in memory, written under the world's lock on every change, and
// read again only when the file's stamp (size, times, identity) shows that
// someone else changed it: another process, another module of this one, or
// an edit by hand. A look costs no parse: a writer's is one fstat of the held
// file, a reader's a read of the change queue, once per call of an export
// (sim/phone/StoreChanges.h).
//
// Each kind of store gives a Format:
//
//   struct CalendarFormat {
//     using Contents = ...;                      // copyable
//     static constexpr uint32_t kStoreFailure;  // thrown for a file that cannot be read or written
//     static Contents Missing();                // the store of a file that is not there (may throw)
//     static Contents Parse(std::string_view);  // throws a code for bytes that do not read
//     static std::string Serialize(const Contents&);
//   };
//
// A store that a change may write in part (a LoggedStoreFormat) gives two
// more: the records of what changed since the store was last written, and
// the change one record makes. Such a store is its file (the base) and a
// change log beside it ("<file>.log"): a change appends its records to the
// log, and once the log has grown past the base the whole store is written
// to the base again and the log emptied; a store of a small base is always
// written whole. A reader reads the base and then
// applies the log. Before the base is replaced the log is told which base
// holds its records, so that a reader who finds that base and the old log
// skips them; one who read the old base while it was replaced sees it gone
// when done and reads again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/phone/Faults.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/World.h"

namespace sim {

// ThreadSanitizer does not model the fence that orders a snapshot let go on
// another thread before a change made in place (it sees only the relaxed
// count), so under it every change copies the store, as a held snapshot makes
// it do anyway.
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kStoreChangesInPlace = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kStoreChangesInPlace = false;
#else
inline constexpr bool kStoreChangesInPlace = true;
#endif
#else
inline constexpr bool kStoreChangesInPlace = true;
#endif

template <class Format>
concept LoggedStoreFormat = requires(typename Format::Contents& contents, std::string& records,
                                     const LogRecord& record) {
  // Appends the records of the changes since the last call and forgets them.
  Format::TakeChanges(contents, records);
  // Makes the change of one record; throws kStoreFailure for one that does not read.
  Format::ApplyChange(contents, record);
};

template <class Format>
class CachedStore {
 public:
  using Contents = typename Format::Contents;
  static constexpr bool kLogged = LoggedStoreFormat<Format>;

  // The store as its file holds it now. A snapshot: later changes make new
  // ones and leave it as it is.
  static std::shared_ptr<const Contents> Current(const std::filesystem::path& file) {
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    Cached spare;
    return Refresh(state, file, WatchedStoreFile::Look::Reading, spare).contents;
  }

  // Runs `change` on the current store under the world's lock, which the
  // caller holds. When `change` answers true the change is written and
  // becomes current; otherwise the store stays as it was, whatever `change`
  // did to it. Snapshots taken before stay as they were.
  template <class Change>
  static void Update(const WorldLock&, const std::filesystem::path& file, Change&& change) {
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    // Looked at by the file itself: a write made from a store another process
    // changed a moment ago would lose that change.
    Cached spare;
    Cached& cached = Refresh(state, file, WatchedStoreFile::Look::Writing, spare);
    if constexpr (kLogged) {
      UpdateLogged(state, file, cached, change);
    } else {
      auto changed = std::make_shared<Contents>(*cached.contents);
      if (!change(*changed)) return;
      state.files.erase(file.native());
      if (!ReplaceStoreFile(file, Format::Serialize(*changed))) throw uint32_t{Format::kStoreFailure};
      Cached written;
      written.stamp = StampOf(file);
      written.contents = std::move(changed);
      Remember(state, file, std::move(written), spare);
    }
  }

  // Answers one message of a store whose contents carry an AnswerFault
  // `fault`: a message the fault takes answers its status; any other runs
  // `answer` on the store. With kChanges the store's changes are kept only
  // when `succeeded` says so of the answer, while a message let through
  // before the fault's turn still counts. A store that cannot be read or
  // written answers its code.
  template <bool kChanges, class Answer, class Succeeded>
  static uint32_t AnswerMessage(const std::filesystem::path& world, const std::filesystem::path& file,
                                Answer&& answer, Succeeded&& succeeded) {
    try {
      if constexpr (!kChanges) {
        const auto current = Current(file);
        if (!current->fault.Pending()) return answer(*current);
      }
      WorldLock lock(world);
      uint32_t status = 0;
      Update(lock, file, [&](Contents& contents) {
        if (!contents.fault.Pending()) {
          status = answer(contents);
          return kChanges && succeeded(status);
        }
        if (contents.fault.Take(status)) return true;
        std::optional<Contents> before;
        if constexpr (kChanges) before = contents;
        status = answer(contents);
        if (before && !succeeded(status)) {
          const AnswerFault counted = contents.fault;
          contents = std::move(*before);
          contents.fault = counted;
        }
        return true;
      });
      return status;
    } catch (uint32_t code) {
      return code;
    }
  }

 private:
  // Stores of this many files stay in memory; the one looked at least
  // recently makes room for another.
  static constexpr size_t kFilesKept = 64;
  // A logged store smaller than this is written whole, as cheap as a log
  // record, and so found whole in its file by a hand editor.
  static constexpr uint64_t kSmallestLoggedBase = 16 * 1024;

  struct Cached {
    FileStamp stamp;
    std::shared_ptr<Contents> contents;
    uint64_t lastLook = 0;
    WatchedStoreFile watched;
    // A logged store's log: its stamp and the bytes of it that `contents` holds.
    FileStamp logStamp;
    uint64_t logRead = 0;
    WatchedStoreFile watchedLog;
  };

  struct State {
    std::mutex mutex;
    std::unordered_map<std::string, Cached> files;  // by the file's path
    uint64_t looks = 0;
    bool released = false;  // the module is going: stores are read, not kept
  };

  // When the module that holds the stores is unloaded, or the process ends,
  // the stores it kept are freed; the state itself stays usable, since a
  // stand-in's threads may still look at a store while the process ends.
  struct Release {
    State* state;
    ~Release() {
      std::lock_guard lock(state->mutex);
      state->released = true;
      std::unordered_map<std::string, Cached>().swap(state->files);
    }
  };

  static State& Shared() {
    alignas(State) static unsigned char storage[sizeof(State)];
    static State* const state = new (storage) State;
    static const Release release{state};
    return *state;
  }

  static std::filesystem::path LogFile(const std::filesystem::path& file) {
    std::filesystem::path log = file;
    log += ".log";
    return log;
  }

  static bool Unchanged(const Cached& cached, WatchedStoreFile::Look look) {
    if (!cached.watched.Unchanged(cached.stamp, look)) return false;
    return !kLogged || cached.watchedLog.Unchanged(cached.logStamp, look);
  }

  // The store's entry, brought up to date; `spare` holds it when the module
  // is going and keeps none.
  static Cached& Refresh(State& state, const std::filesystem::path& file, WatchedStoreFile::Look look,
                         Cached& spare) {
    const auto found = state.files.find(file.native());
    if (found != state.files.end() && Unchanged(found->second, look)) {
      found->second.lastLook = ++state.looks;
      return found->second;
    }
    const FileStamp stamp = StampOf(file);
    const FileStamp logStamp = kLogged ? StampOf(LogFile(file)) : FileStamp{};
    if (found != state.files.end() && found->second.stamp == stamp && found->second.logStamp == logStamp) {
      found->second.lastLook = ++state.looks;
      Watch(file, found->second);
      return found->second;
    }
    if (found != state.files.end()) state.files.erase(found);
    if (stamp.kind == FileStamp::Kind::Other || logStamp.kind == FileStamp::Kind::Other) {
      throw uint32_t{Format::kStoreFailure};
    }
    return Remember(state, file, Load(file), spare);
  }

  static Cached Load(const std::filesystem::path& file) {
    // A few rounds at most: the base changes only when the log has grown past it.
    constexpr int kReadRounds = 8;
    for (int round = 1;; ++round) {
      Cached loaded;
      std::string bytes;
      if (ReadStoreFile(file, bytes, loaded.stamp)) {
        loaded.contents = std::make_shared<Contents>(Format::Parse(bytes));
      } else if (loaded.stamp.kind == FileStamp::Kind::Missing) {
        loaded.contents = std::make_shared<Contents>(Format::Missing());
      } else {
        throw uint32_t{Format::kStoreFailure};
      }
      if constexpr (kLogged) {
        const std::filesystem::path log = LogFile(file);
        if (!ReadStoreFile(log, bytes, loaded.logStamp) && loaded.logStamp.kind != FileStamp::Kind::Missing) {
          throw uint32_t{Format::kStoreFailure};
        }
        // The base replaced while the log was read: the log read may be the new base's.
        if (StampOf(file) != loaded.stamp && round < kReadRounds) continue;
        ApplyLog(*loaded.contents, bytes, loaded.stamp, loaded.logRead);
        std::string known;
        Format::TakeChanges(*loaded.contents, known);
      }
      return loaded;
    }
  }

  // What names a base in its log: a base is replaced by a new file, and its
  // size and modification time are the stand-ins' own.
  static std::string BaseName(const FileStamp& base) {
    return std::to_string(base.inode) + " " + std::to_string(base.size) + " " + std::to_string(base.modifiedNs);
  }

  static void ApplyLog(Contents& contents, std::string_view log, const FileStamp& base, uint64_t& read) {
    static constexpr std::string_view kBaseTag = "base";
    const std::vector<LogRecord> records = ReadLogRecords(log, Format::kStoreFailure, read);
    // Records before a mark naming the base read are in it already.
    const std::string name = base.kind == FileStamp::Kind::File ? BaseName(base) : std::string();
    size_t first = 0;
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i].tag == kBaseTag && records[i].payload == name) first = i + 1;
    }
    for (size_t i = first; i < records.size(); ++i) {
      if (records[i].tag != kBaseTag) Format::ApplyChange(contents, records[i]);
    }
  }

  // A logged store is changed in place unless a snapshot of it is out; a
  // change that is not kept, or not written, sends the next look to the files.
  template <class Change>
  static void UpdateLogged(State& state, const std::filesystem::path& file, Cached& cached, Change& change) {
    const bool shared = !kStoreChangesInPlace || cached.contents.use_count() > 1;
    // The last holder of a snapshot let it go on another thread: what it read
    // comes before what this change writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    std::shared_ptr<Contents> copy = shared ? std::make_shared<Contents>(*cached.contents) : nullptr;
    Contents& changed = shared ? *copy : *cached.contents;
    const auto forget = [&] { if (!shared) state.files.erase(file.native()); };
    std::string records;
    try {
      if (!change(changed)) return forget();
      Format::TakeChanges(changed, records);
      if (!records.empty() && !WriteChanges(file, cached, changed, records)) throw uint32_t{Format::kStoreFailure};
    } catch (...) {
      forget();
      throw;
    }
    if (shared) cached.contents = std::move(copy);
    cached.lastLook = ++state.looks;
  }

  static bool WriteChanges(const std::filesystem::path& file, Cached& cached, const Contents& contents,
                           const std::string& records) {
    const std::filesystem::path log = LogFile(file);
    if (cached.stamp.kind == FileStamp::Kind::File && cached.stamp.size >= kSmallestLoggedBase &&
        cached.logRead + records.size() <= cached.stamp.size) {
      if (!AppendStoreFile(log, cached.logRead, records, cached.logStamp)) return false;
      cached.logRead += records.size();
      cached.watchedLog = WatchedStoreFile(log, cached.logStamp);
      return true;
    }
    StoreFileReplacement base(file, Format::Serialize(contents));
    if (!base.Written()) return false;
    FileStamp marked;
    const bool hasLog = cached.logStamp.kind == FileStamp::Kind::File;
    if (hasLog) {
      std::string mark;
      AppendLogRecord(mark, "base", BaseName(base.Stamp()));
      if (!AppendStoreFile(log, cached.logRead, mark, marked)) return false;
    }
    if (!base.Commit()) {
      if (hasLog) AppendStoreFile(log, cached.logRead, {}, marked);
      return false;
    }
    cached.logRead = 0;
    cached.stamp = StampOf(file);
    // The base holds every change now; a log that could not be emptied still
    // reads as nothing, its mark naming the base.
    if (!AppendStoreFile(log, 0, {}, cached.logStamp)) cached.logStamp = StampOf(log);
    Watch(file, cached);
    return true;
  }

  static void Watch(const std::filesystem::path& file, Cached& cached) {
    cached.watched = WatchedStoreFile(file, cached.stamp);
    if constexpr (kLogged) cached.watchedLog = WatchedStoreFile(LogFile(file), cached.logStamp);
  }

  static Cached& Remember(State& state, const std::filesystem::path& file, Cached loaded, Cached& spare) {
    loaded.lastLook = ++state.looks;
    Watch(file, loaded);
    if (state.released) return spare = std::move(loaded);
    if (state.files.size() >= kFilesKept) {
      auto oldest = state.files.begin();
      for (auto entry = state.files.begin(); entry != state.files.end(); ++entry) {
        if (entry->second.lastLook < oldest->second.lastLook) oldest = entry;
      }
      state.files.erase(oldest);
    }
    return state.files[file.native()] = std::move(loaded);
  }
};

}  // namespace sim
