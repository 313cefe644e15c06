// A phone's store as the stand-in that serves it holds it: read from its file
// once, kept in memory, written back whole on every change under the world's
// lock, and read again only when the file's stamp (size, times, identity)
// shows that someone else changed it: another process, another module of
// this one, or an edit by hand. A look costs no parse: a writer's is one
// fstat of the held file, a reader's a read of the change queue, once per
// call of an export (sim/phone/StoreChanges.h).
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
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "sim/phone/Faults.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/World.h"

namespace sim {

template <class Format>
class CachedStore {
 public:
  using Contents = typename Format::Contents;

  // The store as its file holds it now. A snapshot: later changes make new
  // ones and leave it as it is.
  static std::shared_ptr<const Contents> Current(const std::filesystem::path& file) {
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    return Refresh(state, file, WatchedStoreFile::Look::Reading);
  }

  // Runs `change` on a copy of the current store under the world's lock,
  // which the caller holds. When `change` answers true the copy is written
  // back and becomes current; otherwise the store stays as it was, whatever
  // `change` did to the copy.
  template <class Change>
  static void Update(const WorldLock&, const std::filesystem::path& file, Change&& change) {
    State& state = Shared();
    std::lock_guard lock(state.mutex);
    // Looked at by the file itself: a write made from a store another process
    // changed a moment ago would lose that change.
    auto changed = std::make_shared<Contents>(*Refresh(state, file, WatchedStoreFile::Look::Writing));
    if (!change(*changed)) return;
    state.files.erase(file.native());
    if (!ReplaceStoreFile(file, Format::Serialize(*changed))) throw uint32_t{Format::kStoreFailure};
    Remember(state, file, StampOf(file), std::move(changed));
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

  struct Cached {
    FileStamp stamp;
    std::shared_ptr<const Contents> contents;
    uint64_t lastLook = 0;
    WatchedStoreFile watched;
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

  static std::shared_ptr<const Contents> Refresh(State& state, const std::filesystem::path& file,
                                                WatchedStoreFile::Look look) {
    const auto found = state.files.find(file.native());
    if (found != state.files.end() && found->second.watched.Unchanged(found->second.stamp, look)) {
      found->second.lastLook = ++state.looks;
      return found->second.contents;
    }
    const FileStamp stamp = StampOf(file);
    if (found != state.files.end() && found->second.stamp == stamp) {
      found->second.lastLook = ++state.looks;
      found->second.watched = WatchedStoreFile(file, stamp);
      return found->second.contents;
    }
    if (found != state.files.end()) state.files.erase(found);
    if (stamp.kind == FileStamp::Kind::Other) throw uint32_t{Format::kStoreFailure};
    std::string bytes;
    FileStamp read = stamp;
    std::shared_ptr<const Contents> contents;
    if (stamp.kind == FileStamp::Kind::File && ReadStoreFile(file, bytes, read)) {
      contents = std::make_shared<const Contents>(Format::Parse(bytes));
    } else if (read.kind == FileStamp::Kind::Missing) {
      contents = std::make_shared<const Contents>(Format::Missing());
    } else {
      throw uint32_t{Format::kStoreFailure};
    }
    Remember(state, file, read, contents);
    return contents;
  }

  static void Remember(State& state, const std::filesystem::path& file, const FileStamp& stamp,
                       std::shared_ptr<const Contents> contents) {
    if (state.released) return;
    if (state.files.size() >= kFilesKept) {
      auto oldest = state.files.begin();
      for (auto entry = state.files.begin(); entry != state.files.end(); ++entry) {
        if (entry->second.lastLook < oldest->second.lastLook) oldest = entry;
      }
      state.files.erase(oldest);
    }
    state.files[file.native()] = {stamp, std::move(contents), ++state.looks, WatchedStoreFile(file, stamp)};
  }
};

}  // namespace sim
