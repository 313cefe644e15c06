// The task-protocol smartphone handler's owner-data backup: which owners take
// part for a transfer data type, the readiness wait before their requests,
// each owner's data gathered drive by drive in a temporary file and copied
// into the open sub-item as one entry.
#include <algorithm>
#include <deque>
#include <string>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/HeapBlock.h"
#include "backup/TemporaryFile.h"
#include "backup/families/ConMLTaskDocument.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/VorSPDataSupport.h"
#include "platform/Sync.h"

using backup::vorsp::AddElement;
using backup::vorsp::DecimalText;

namespace {

constexpr uint32_t kTransferChunk = 0x1000000;
constexpr WCHAR kTemporaryPrefix[] = u"TFR";
constexpr int kTemporaryAttempts = 3;
constexpr uint32_t kReadinessRounds = 50;
constexpr DWORD kReadinessPauseMs = 100;
constexpr uint32_t kNotReady = 3;
constexpr uint32_t kReady = 2;

bool IsAnyOf(BSTR text, std::initializer_list<const WCHAR*> literals) {
  return std::any_of(literals.begin(), literals.end(),
                     [&](const WCHAR* literal) { return BstrEqualsW(text, literal); });
}

// A temporary file of prefix "TFR", open for reading and writing; false when
// three attempts found none.
bool OpenTemporary(backup::TemporaryFile& temporary, backup::ContainerFile& file) {
  for (int attempt = 0; attempt < kTemporaryAttempts; ++attempt) {
    if (temporary.Create(kTemporaryPrefix) == ResultOk &&
        file.Open(temporary.Path(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS) == ResultOk) {
      return true;
    }
  }
  return false;
}

}  // namespace

HANDLE CDEHandlerVorSP::PrivateHeap() {
  // A maximum size of 0 makes the heap growable, which the 16 MB blocks of kTransferChunk need; a
  // heap of fixed size limits how large one block may be.
  if (!privateHeap_) privateHeap_.reset(HeapCreate(HEAP_GENERATE_EXCEPTIONS, kTransferChunk, 0));
  if (!privateHeap_) throw uint32_t{ErrorOutOfMemory};
  return privateHeap_.get();
}

// Judges the owner by the transfer type, its Type and its OwnerSupportsInc flag. Of the transfer
// types 2 to 7, an owner of Type 1 without the flag keeps only 6, and with it 5, 6 and 7. Type 2
// keeps only 3 without the flag, and 2, 3 and 4 with it. Above Type 0 only the two lowest bits
// count, so Type 5 is judged like Type 1.
bool CDEHandlerVorSP::IsOwnerExcluded(BSTR transferType, const CSPDataOwner& record) {
  if (IsAnyOf(transferType, {u"8", u"9"})) return SysStringLen(record.packageName.get()) == 0;
  const bool hasFiles = (record.options & (OwnerHasFilesBit0 | OwnerHasFilesBit1)) != 0;
  const bool supportsInc = (record.options & OwnerSupportsInc) != 0;
  // Type 0 with files is settled here, because neither Type bit is set and the tests below would
  // exclude it from nothing.
  if (record.type == 0 && hasFiles) return !(supportsInc && IsAnyOf(transferType, {u"4", u"5", u"7"}));
  const bool bit0 = (record.type & 0x1) != 0;
  const bool bit1 = (record.type & 0x2) != 0;
  if (bit0 && IsAnyOf(transferType, {u"2", u"3", u"4"})) return true;
  if (bit1 && IsAnyOf(transferType, {u"5", u"6", u"7"})) return true;
  if (!supportsInc && bit0 && IsAnyOf(transferType, {u"5", u"7"})) return true;
  return !supportsInc && bit1 && IsAnyOf(transferType, {u"2", u"4"});
}

// Each part's bytes go to the file as they come; an append that fails ends
// the request with the failure, which then stays the call's.
uint32_t CDEHandlerVorSP::AppendReplyData(backup::ContainerFile& file, const VARIANT& data) {
  const backup::vorsp::ByteArrayView bytes(data);
  if (bytes.Size() == 0) return ResultOk;
  // The outcome is also kept in the member, because RequestData answers a failed append and a
  // failed task alike as a plain result code, and FetchOwner needs to tell them apart.
  temporaryWriteFailure_ = file.Write(bytes.Data(), bytes.Size());
  return temporaryWriteFailure_;
}

uint32_t CDEHandlerVorSP::RequestData(BSTR typeText, BSTR uid, BSTR drive, BSTR transferType,
                                      backup::ContainerFile& file) {
  // Cleared before anything can return, since FetchOwner reads it after the call and would
  // otherwise see the failure of an earlier drive.
  temporaryWriteFailure_ = ResultOk;
  return backup::vorsp::Guarded([&]() -> uint32_t {
    // A cancel answers ResultOk with nothing appended; FetchOwner then finds an empty file and
    // copies no entry.
    if (CancelRequested()) return ResultOk;
    ConMLTaskDocument document;
    if (const uint32_t created = document.Create(u"RequestData"); created != ResultOk) return created;
    const platform::ComRef<IXMLDOMNode> sid = AddElement(document, document.Root(), u"SID");
    AddElement(document, sid.Get(), u"Type", typeText);
    AddElement(document, sid.Get(), u"UID", uid);
    const platform::ComRef<IXMLDOMNode> drives = AddElement(document, sid.Get(), u"Drives");
    AddElement(document, AddElement(document, drives.Get(), u"Drive").Get(), u"Name", drive);
    AddElement(document, sid.Get(), u"TransferDataType", transferType);
    const platform::BstrOwner taskXml = backup::vorsp::TaskText(document);
    platform::BstrOwner resultXml;
    platform::VariantOwner data;
    uint32_t taskId = 0;
    uint32_t status = 0;
    auto execute = [&](BSTR text) {
      BSTR latest = resultXml.release();
      const uint32_t result = ExecuteTask(text, &latest, &taskId, &status, data.Put());
      resultXml.reset(latest);
      return result;
    };
    if (const uint32_t result = execute(taskXml.get()); result != ResultOk) return result;
    // Status 206 means that more parts follow. Each part is appended before the next task replaces
    // `data`, and the same task text is sent again with the phone's task id, say 7, in an ID
    // element placed in front of it.
    while (status == ConMLStatusPartial) {
      if (const uint32_t appended = AppendReplyData(file, data.Get()); appended != ResultOk) return appended;
      const std::string prefix = "<ID>" + std::to_string(taskId) + "</ID>\n";
      std::u16string next(prefix.begin(), prefix.end());
      next.append(taskXml.get(), SysStringLen(taskXml.get()));
      const platform::BstrOwner nextXml = backup::vorsp::NewText(next);
      if (const uint32_t result = execute(nextXml.get()); result != ResultOk) return result;
    }
    // ExecuteTask returns ResultOk for these too, with the failure only in the status. The 300 of
    // a cancel also ends here, and RequestAllData turns it into ErrorCancelled at its end.
    if (status >= ConMLStatusCancelled) return ErrorUnexpected;
    return AppendReplyData(file, data.Get());
  });
}

// An entry is whole or absent: a copy that cannot finish takes the position
// back to where the entry began, so that what follows overwrites it.
uint32_t CDEHandlerVorSP::CopyTempFileToBackup(BSTR uid, BSTR typeText, BSTR transferType, BSTR drive,
                                               backup::ContainerFile& file) {
  if (CancelRequested()) return ResultOk;
  const uint64_t entryStart = GetPosition();
  const uint32_t copied = backup::vorsp::Guarded([&]() -> uint32_t {
    uint32_t result = WriteWord(0);
    for (BSTR text : {uid, typeText, transferType, drive}) {
      if (result == ResultOk) result = WriteString(text);
    }
    uint64_t size = 0;
    if (file.Size(size) != ResultOk) size = 0;
    if (result == ResultOk) {
      result = backupFormatVersion_ < 2 ? WriteDWord(static_cast<uint32_t>(size))
                                        : WriteBytes(sizeof(size), &size);
    }
    if (result != ResultOk || size == 0) return result;
    temporaryBytesCopied_ += size;
    // The parts were appended one after another, so the file position is at the end; without going
    // back, the first read would find no bytes.
    if (const uint32_t rewound = file.Seek(0); rewound != ResultOk) return rewound;
    const backup::HeapBlock buffer(PrivateHeap(), kTransferChunk);
    for (uint64_t done = 0; done < size;) {
      uint32_t got = 0;
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kTransferChunk, size - done));
      if (const uint32_t read = file.Read(buffer.Get(), want, got); read != ResultOk) return read;
      // Without this an early end of the file would repeat the read for ever, and the size already
      // written in the entry's head would not match its data.
      if (got == 0) return ErrorUnexpected;
      if (const uint32_t written = WriteBytes(got, buffer.Get()); written != ResultOk) return written;
      done += got;
      if (CancelRequested()) return ErrorCancelled;
    }
    return ResultOk;
  });
  if (copied != ResultOk) SetPosition(entryStart);
  return copied;
}

void CDEHandlerVorSP::ReportOwner(uint32_t status, const CSPDataOwner& record, uint32_t result) {
  Notify(status, BackupFullBit, 0, result, record.packageName.get());
}

// Each owner drive of the record in turn. A failure on the PC (an append to
// the temporary file, the copy into the container) stays the call's result.
uint32_t CDEHandlerVorSP::FetchOwner(BSTR uid, const CSPDataOwner& record, BSTR transferType,
                                     uint32_t& localFailure) {
  const platform::BstrOwner typeText = DecimalText(record.type);
  uint32_t last = ResultOk;
  for (const platform::BstrOwner& drive : record.drives) {
    if (!IsOwnerDrive(drive.get())) continue;
    backup::TemporaryFile temporary;
    backup::ContainerFile file;
    if (!OpenTemporary(temporary, file)) continue;
    last = RequestData(typeText.get(), uid, drive.get(), transferType, file);
    uint32_t outcome = last;
    // After a failed request only the member tells a failed append from a failure of the task
    // itself; after a good one, whatever fails below happens on the PC.
    bool onThePC = temporaryWriteFailure_ != ResultOk;
    uint64_t size = 0;
    if (outcome == ResultOk) {
      onThePC = true;
      outcome = file.Flush();
      if (outcome == ResultOk) outcome = file.Size(size);
      if (outcome == ResultOk && size != 0) {
        outcome = CopyTempFileToBackup(uid, typeText.get(), transferType, drive.get(), file);
      }
    }
    if (outcome == ResultOk) continue;
    // Only the first PC failure is kept, while `last` follows the latest drive's request. The
    // failed drive is reported and the next one still gets its turn.
    if (onThePC && localFailure == ResultOk) localFailure = outcome;
    ReportOwner(DEOptionBackup | DEPhaseError, record, outcome);
  }
  return last;
}

uint32_t CDEHandlerVorSP::RequestAllData(BSTR transferType, double share) {
  if (CancelRequested()) return ResultOk;
  struct Work {
    platform::BstrOwner uid;
    CSPDataOwner* record;
  };
  std::deque<Work> work;
  const uint32_t listed = backup::vorsp::Guarded([&]() -> uint32_t {
    for (const auto& [uid, first] : deviceOwners_) {
      // The share is added while the queue is built, before any data is requested: a share of 30
      // over 12 owners moves the progress by 2.5 for each, whether it takes part or not.
      progress_ += share / static_cast<double>(deviceOwners_.size());
      Notify(DEOptionBackup | DEPhaseProgress, BackupFullBit, 0, static_cast<uint32_t>(progress_),
             first->packageName.get());
      for (CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
        if (record->type < 0 || record->type > 9 || IsOwnerExcluded(transferType, *record)) continue;
        // The record is only borrowed from deviceOwners_, so nothing called while the queue lives
        // may remove or replace it.
        work.push_back({backup::vorsp::CopyText(uid.get()), record});
        break;
      }
    }
    return ResultOk;
  });
  if (listed != ResultOk) return listed;
  // Owners not yet ready go to the back, so that those that are ready are
  // fetched meanwhile; rounds without progress end the wait for all.
  uint32_t last = ResultOk;
  uint32_t localFailure = ResultOk;
  size_t lastCount = 0;
  uint32_t rounds = kReadinessRounds;
  while (!work.empty()) {
    if (work.size() == lastCount) {
      // A round is one queue entry, not a pass over the queue. If no entry leaves, 50 rounds give
      // 50 status queries and 49 pauses of 100 ms, about 4.9 seconds plus the queries' own time,
      // shared among all waiting owners. Each entry that leaves starts the count anew.
      if (--rounds == 0) {
        for (const Work& dropped : work) ReportOwner(DEOptionBackup | DEPhaseError, *dropped.record, ErrorBusyRetry);
        break;
      }
      if (WaitForSingleObject(CancelEvent(), kReadinessPauseMs) == WAIT_OBJECT_0) break;
    } else {
      lastCount = work.size();
      rounds = kReadinessRounds;
    }
    Work entry = std::move(work.front());
    work.pop_front();
    CSPDataOwner& record = *entry.record;
    if (record.dataOwnerStatus == kNotReady) {
      GetDataOwnerStatusOne(entry.uid.get(), DecimalText(record.type).get());
      if (record.dataOwnerStatus == kNotReady) {
        work.push_back(std::move(entry));
        continue;
      }
    }
    // For Type 1 it is not enough that the status is no longer 3: anything but 2 drops the owner
    // with a busy report, and the shorter queue still counts as progress.
    if (record.type == 1 && record.dataOwnerStatus != kReady) {
      ReportOwner(DEOptionBackup | DEPhaseError, record, ErrorBusyRetry);
      continue;
    }
    last = FetchOwner(entry.uid.get(), record, transferType, localFailure);
  }
  // A cancel seen inside a request ends it as a failed task; the backup
  // must still end as cancelled.
  if (CancelRequested()) return ErrorCancelled;
  // A failure on the PC outranks the phone's answers: `last` holds only the latest fetched owner's
  // result, so a later success would hide an earlier failed write.
  return localFailure != ResultOk ? localFailure : last;
}
