// Copies between the phone and PC files. A copy runs on a thread of the API,
// in chunks, telling the session's listeners its progress; the caller waits
// for it. A cancel, a listener's non-zero answer or the phone going away ends
// it, and nothing half-copied is left behind.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "outside/Ostrum.h"
#include "platform/HostPath.h"
#include "platform/Text.h"
#include "sim/ostrum/Api.h"
#include "sim/ostrum/Guard.h"
#include "sim/ostrum/Records.h"
#include "sim/phone/Faults.h"
#include "sim/phone/FileTimes.h"

using namespace sim::ostrum;
namespace fs = std::filesystem;

namespace {

constexpr size_t kChunkSize = 64 * 1024;

// One copy: `from` is copied to `to`, a file no one else sees until `commit`
// puts it in its place.
struct CopyJob {
  std::shared_ptr<Session> session;
  fs::path from;
  fs::path to;
  uint64_t size = 0;
  uint32_t delayPerChunkMs = 0;
  std::function<void()> commit;
  std::optional<sim::CopyCut> cut;
};

uint32_t NotifyProgress(Session& session, uint32_t percent) {
  const uint32_t fromListeners = session.FsListeners().ForEach(
      [&](COstrumFSNotify* listener) { return listener->OnProgress(OstrumOperationCopy, percent); });
  const uint32_t fromInterfaces = session.InterfaceListeners().ForEach(
      [&](IFSAPINotify* listener) { return listener->OnProgress(OstrumOperationCopy, percent); });
  return fromListeners != 0 ? fromListeners : fromInterfaces;
}

void NotifyError(Session& session, uint32_t code) {
  session.FsListeners().ForEach([&](COstrumFSNotify* listener) { return listener->OnError(code); });
  session.InterfaceListeners().ForEach([&](IFSAPINotify* listener) { return listener->OnError(code); });
}

// Whether the transfer may go on after a chunk; the reason to stop otherwise.
uint32_t CheckBetweenChunks(const CopyJob& job, uint64_t done) {
  if (job.session->CancelRequested()) return ErrorCancelled;
  if (!sim::IsPluggedIn(job.session->Owner())) return ErrorConnectionLost;
  if (job.delayPerChunkMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(job.delayPerChunkMs));
  const auto percent = static_cast<uint32_t>(job.size == 0 ? 100 : done * 100 / job.size);
  return NotifyProgress(*job.session, percent) == 0 ? ResultOk : ErrorCancelled;
}

uint32_t CopyChunks(const CopyJob& job) {
  std::ifstream input(job.from, std::ios::binary);
  if (!input) return ErrorTransferFailed;
  std::ofstream output(job.to, std::ios::binary | std::ios::trunc);
  if (!output) return ErrorAccessDenied;
  std::vector<char> chunk(kChunkSize);
  uint64_t done = 0;
  do {
    input.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    auto count = static_cast<size_t>(input.gcount());
    const bool cutHere = job.cut && done + count >= job.cut->afterBytes;
    if (cutHere) count = static_cast<size_t>(job.cut->afterBytes - done);
    output.write(chunk.data(), static_cast<std::streamsize>(count));
    if (!output) return ErrorTransferFailed;
    if (cutHere) return job.cut->code;
    done += count;
    if (const uint32_t stop = CheckBetweenChunks(job, done); stop != 0) return stop;
  } while (done < job.size && input);
  output.close();
  return output ? ResultOk : ErrorTransferFailed;
}

// The copy proper; the file is in place before the listeners hear that the
// transfer is done, so that they may open it at once.
uint32_t CopyAndCommit(const CopyJob& job) {
  if (const uint32_t copied = CopyChunks(job); copied != ResultOk) return copied;
  job.commit();
  NotifyProgress(*job.session, OstrumStateTransferDone);
  return ResultOk;
}

// A PC path that is an existing folder takes the file under its phone name.
// PC paths are read as the platform reads them ("\" separates, as "/" does).
fs::path PcFile(const WCHAR* path, const std::u16string& name) {
  fs::path file(platform::HostPath(path));
  if (fs::is_directory(file)) file /= platform::Utf16ToUtf8(name);
  return file;
}

CopyJob CopyFromPhone(const std::shared_ptr<Session>& session, const sim::PhoneFileSystem& files,
                      const sim::PhonePath& phoneFile, const WCHAR* target) {
  const fs::path source = files.ReadableHostFile(phoneFile);
  const auto entry = files.FileInfo(phoneFile);
  const fs::path destination = PcFile(target, entry.name);
  if (!fs::is_directory(destination.parent_path().empty() ? "." : destination.parent_path()))
    throw uint32_t{ErrorFolderNotFound};
  const fs::path partial = destination.string() + ".ostrum-part";
  return {session, source, partial, entry.size, files.Description().faults.transferDelayMs,
          [=] {
            fs::last_write_time(partial, sim::FromFileTime(entry.modified));
            fs::rename(partial, destination);
          },
          sim::TakeCopyCut(session->Owner())};
}

CopyJob CopyToPhone(const std::shared_ptr<Session>& session, const sim::PhoneFileSystem& files,
                    const sim::PhonePath& phoneFile, const WCHAR* source) {
  const fs::path pcFile = PcFile(source, phoneFile.Name());
  if (!fs::is_regular_file(pcFile)) throw uint32_t{ErrorFileNotFound};
  const uint64_t size = fs::file_size(pcFile);
  const fs::path staged = files.StageWrite(phoneFile, size);
  return {session, pcFile, staged, size, files.Description().faults.transferDelayMs,
          [=, phone = files]() mutable {
            phone.CommitWrite(staged, phoneFile, OstrumAttributesWritten, sim::ToFileTime(fs::last_write_time(pcFile)));
          },
          sim::TakeCopyCut(session->Owner())};
}

// Everything a copy does once its arguments are known, on one thread of the
// API: a failure, from the phone's refusal to the last chunk, leaves nothing
// half-copied behind and reaches the listeners on that thread.
uint32_t RunCopy(const std::shared_ptr<Session>& session, bool toPc, const WCHAR* name, const WCHAR* source,
                 const WCHAR* target) {
  uint32_t answer = ErrorUnexpected;
  std::thread worker([&] {
    std::optional<CopyJob> job;
    answer = Guarded([&] {
      const auto files = session->Admit();
      job = toPc ? CopyFromPhone(session, files, session->ResolveName(name, source, files), target)
                 : CopyToPhone(session, files, session->ResolveName(name, target, files), source);
      return CopyAndCommit(*job);
    });
    if (answer == ResultOk) return;
    if (job) {
      std::error_code error;
      fs::remove(job->to, error);
    }
    NotifyError(*session, answer);
  });
  worker.join();
  return answer;
}

// Ends the session's transfer however the copy leaves.
class TransferScope {
 public:
  explicit TransferScope(Session& session) : session_(session) { session_.BeginTransfer(); }
  ~TransferScope() { session_.EndTransfer(); }
  TransferScope(const TransferScope&) = delete;
  TransferScope& operator=(const TransferScope&) = delete;

 private:
  Session& session_;
};

}  // namespace

OSTRUM_API uint32_t OstrumCopyFile(HANDLE session, uint32_t options, const WCHAR* name, const WCHAR* source,
                                   const WCHAR* target) {
  return Guarded([&] {
    CheckPointer(name);
    const bool toPc = options == OstrumCopyToPcFolder || options == OstrumCopyToPcFile;
    const bool toPhone = options == OstrumCopyToPhone || options == OstrumCopyToPhonePlain;
    if (!toPc && !toPhone) throw uint32_t{ErrorBadArgument};
    CheckPointer(toPc ? target : source);
    const auto owner = Api::Instance().sessions.Find(session);
    const uint32_t answer = sim::TakeCallAnswer(owner->Owner(), "OstrumCopyFile", TextOf(name));
    if (answer != ResultOk) throw answer;
    TransferScope transfer(*owner);
    return RunCopy(owner, toPc, name, source, target);
  });
}

OSTRUM_API uint32_t OstrumCancel(HANDLE session) {
  return Guarded([&] {
    return Api::Instance().sessions.Find(session)->CancelTransfer() ? ResultOk : ErrorNothingToCancel;
  });
}
