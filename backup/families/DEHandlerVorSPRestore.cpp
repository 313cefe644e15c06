// The task-protocol smartphone handler's owner-data restore: the stored
// owners of sub-item 0x1001, each owner-data entry supplied to the phone in
// chunks, and the reboot an owner asks for. Every read stays inside its
// sub-item: a count, a string or an entry that would cross the sub-item's
// end ends it before anything is allocated or supplied for it.
#include <algorithm>
#include <cstring>
#include <string_view>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/families/ConMLTaskDocument.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/VorSPDataSupport.h"
#include "platform/Sync.h"

using backup::vorsp::AddElement;
using backup::vorsp::ByteArrayView;
using backup::vorsp::DecimalText;

namespace {

constexpr uint32_t kOwnersSubItem = 0x1001;
// The most entry data held in one chunk, 16 MiB. Larger entries are sent by topping the chunk up
// again.
constexpr uint32_t kTransferChunk = 0x1000000;
constexpr uint32_t kNotReady = 3;
constexpr uint32_t kReady = 2;
// Fifty polls with a pause between them make 49 pauses of 100 ms, so a Type 1 owner is given about
// 4.9 seconds plus the time of the polls.
constexpr uint32_t kTypeOneMostPolls = 50;
constexpr DWORD kReadinessPauseMs = 100;
constexpr DWORD kPollPauseMs = 50;
constexpr uint16_t kEntryMarker = 0;
// Stored bytes account for at most 95 points of progress when they add up to the section length.
constexpr double kRestoreShare = 95.0;
constexpr std::u16string_view kJavaPrefix = u"JAVA_";

}  // namespace

// The reads of one sub-item, none past its end.
class CDEHandlerVorSP::SubItemReader {
 public:
  // The reader does not seek. It counts along with the file, so the file must already stand at
  // `position` when the reader is made.
  SubItemReader(CFileAccess& file, uint64_t position, uint64_t end) : file_(file), position_(position), end_(end) {}

  uint64_t Position() const { return position_; }
  uint64_t Left() const { return end_ - position_; }
  // Divides instead of multiplying, so a huge stored count cannot overflow the test. With 100
  // bytes left and 25 per item, 4 items fit and 5 do not.
  bool Fits(uint64_t count, uint64_t itemBytes) const { return itemBytes == 0 || count <= Left() / itemBytes; }

  bool Bytes(uint64_t count, void* buffer) {
    // Checked before the file is touched, and the position moves only after a successful read. A
    // count of 0 succeeds without a read.
    if (count > Left()) return false;
    if (count != 0 && file_.ReadBytes(static_cast<uint32_t>(count), buffer) != ResultOk) return false;
    position_ += count;
    return true;
  }
  template <class Number>
  bool Value(Number& value) {
    uint8_t bytes[sizeof(Number)] = {};
    if (!Bytes(sizeof(bytes), bytes)) return false;
    value = 0;
    // Numbers are stored low byte first, whatever the host's order: the bytes 01 10 give 0x1001.
    for (size_t at = 0; at < sizeof(bytes); ++at) value |= static_cast<Number>(Number{bytes[at]} << (8 * at));
    return true;
  }
  // An XrbString; null for a count of 0.
  bool String(platform::BstrOwner& text) {
    uint16_t count = 0;
    // The count is in 16-bit units, without a terminator. It is checked against the bytes left
    // before the string is allocated.
    if (!Value(count) || !Fits(count, sizeof(WCHAR))) return false;
    text.reset();
    if (count == 0) return true;
    text.reset(SysAllocStringLen(nullptr, count));
    if (!text) throw uint32_t{ErrorOutOfMemory};
    return Bytes(uint64_t{count} * sizeof(WCHAR), text.get());
  }
  // Where the file now is, after reads made without the reader.
  bool Follow(uint64_t position) {
    // A position behind the reader is refused as well as one past the end, so a stray seek cannot
    // make the same bytes be read twice.
    if (position < position_ || position > end_) return false;
    position_ = position;
    return true;
  }

 private:
  CFileAccess& file_;
  uint64_t position_;
  uint64_t end_;
};

namespace {

// Byte size of the shortest stored owner record: two empty strings, three
// numbers, two counts and the more byte.
constexpr uint64_t kShortestOwnerRecord = 2 + 4 * 3 + 2 + 4 + 4 + 1;

bool StartsWithJava(BSTR uid) {
  return uid != nullptr && std::u16string_view(uid, SysStringLen(uid)).starts_with(kJavaPrefix);
}

uint32_t ElementCount(const VARIANT& value) { return ByteArrayView(value).Size(); }

}  // namespace

VARIANT ConcatByteArrays(const VARIANT& a, const VARIANT& b) {
  const ByteArrayView first(a);
  const ByteArrayView second(b);
  // Added in 64 bits: two 32-bit sizes can exceed what one array can hold, and a wrapped sum would
  // give a target too small for the copies below.
  const uint64_t total = uint64_t{first.Size()} + second.Size();
  if (total > UINT32_MAX) throw uint32_t{ErrorOutOfMemory};
  VARIANT joined = backup::vorsp::NewByteArray(static_cast<uint32_t>(total));
  if (total == 0) return joined;
  // Owns the new array during the copying and frees it should something throw. Detach then passes
  // it to the caller, who has to clear it.
  platform::VariantOwner owned;
  *owned.Put() = joined;
  const ByteArrayView target(owned.Get());
  if (first.Size() != 0) std::memcpy(target.Data(), first.Data(), first.Size());
  if (second.Size() != 0) std::memcpy(target.Data() + first.Size(), second.Data(), second.Size());
  return owned.Detach();
}

// Reads one stored owner, its whole chain; false when any part of it would
// cross the sub-item's end.
bool CDEHandlerVorSP::ReadStoredChain(SubItemReader& reader, platform::BstrOwner& uid,
                                      std::unique_ptr<CSPDataOwner>& chain) {
  // `tail` points at the empty link where the next record goes, so the stored order is kept
  // without walking the chain again. After a failure `chain` may hold the records read so far, and
  // the caller drops them.
  std::unique_ptr<CSPDataOwner>* tail = &chain;
  // Starts at 1 because an owner has at least one record. The byte after each record then says
  // whether another follows.
  for (uint8_t more = 1; more != 0;) {
    if (!reader.Fits(1, kShortestOwnerRecord)) return false;
    auto record = std::make_unique<CSPDataOwner>();
    platform::BstrOwner recordUid;
    uint32_t type = 0;
    uint32_t count = 0;
    if (!reader.String(recordUid) || !reader.Value(type) || !reader.Value(record->sizeReplyValue) ||
        !reader.Value(record->options) || !reader.String(record->packageName)) {
      return false;
    }
    record->type = static_cast<int32_t>(type);
    // Even an empty string takes its 2-byte count, so that is the least a drive can occupy. A
    // count too large for the bytes left is rejected before the loop starts.
    if (!reader.Value(count) || !reader.Fits(count, sizeof(uint16_t))) return false;
    for (; count > 0; --count) {
      platform::BstrOwner drive;
      if (!reader.String(drive)) return false;
      record->drives.push_back(std::move(drive));
    }
    if (!reader.Value(count) || !reader.Fits(count, sizeof(uint16_t))) return false;
    for (; count > 0; --count) {
      platform::BstrOwner file;
      if (!reader.String(file)) return false;
      record->publicFiles.push_back(std::move(file));
    }
    if (!reader.Value(more)) return false;
    // The chain goes under the first UID that is not null; the UIDs of later records are read past
    // and dropped.
    if (!uid) uid = std::move(recordUid);
    *tail = std::move(record);
    tail = &(*tail)->next;
  }
  return true;
}

// A stored owner the device does not list is offered to it whole: a copy of
// each record of the chain, a Type 3 record as a Type 1 and a Type 2 one.
void CDEHandlerVorSP::OfferStoredOwner(BSTR uid, const CSPDataOwner& chain) {
  // Such an owner is not offered to a phone that announced version 1.0, though RestoreReadOwners
  // still keeps it in storedOwners_.
  if (StartsWithJava(uid) && BstrEqualsW(deviceConMLVersion_.get(), u"1.0")) return;
  if (deviceOwners_.find(uid) != deviceOwners_.end()) return;
  std::unique_ptr<CSPDataOwner> offered;
  std::unique_ptr<CSPDataOwner>* tail = &offered;
  for (const CSPDataOwner* record = &chain; record != nullptr; record = record->next.get()) {
    const bool split = record->type == 3;
    // A record that is not split leaves the loop after its first pass, so the 2 is used just for
    // Type 3. A chain of types 3, 0 is offered as 1, 2, 0.
    for (const int32_t type : {split ? 1 : record->type, 2}) {
      *tail = record->CopyAlone();
      (*tail)->type = type;
      tail = &(*tail)->next;
      if (!split) break;
    }
  }
  deviceOwners_.emplace(backup::vorsp::CopyText(uid), std::move(offered));
}

uint32_t CDEHandlerVorSP::EndBadSubItem() {
  // The sub-item is closed before the error is reported. The caller returns this result directly,
  // so its own EndSubItem is not reached and the sub-item is not ended twice.
  EndSubItem();
  NotifyProgress(DEOptionRestore, DEPhaseError, BackupFullBit, 0, ErrorBadSection, nullptr);
  return ErrorBadSection;
}

uint32_t CDEHandlerVorSP::RestoreReadOwners() {
  return backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    if (const uint32_t found = FindSubItem(kOwnersSubItem); found != ResultOk) return found;
    uint64_t begin = 0;
    uint64_t end = 0;
    if (GetSubItemExtent(kOwnersSubItem, &begin, &end) != ResultOk) return EndBadSubItem();
    SubItemReader reader(*this, begin, end);
    uint32_t count = 0;
    // A count that could not fit even with the shortest records, 25 bytes each, is refused before
    // any owner is read.
    if (!reader.Value(count) || !reader.Fits(count, kShortestOwnerRecord)) return EndBadSubItem();
    while (count != 0 && !CancelRequested()) {
      const uint64_t start = reader.Position();
      platform::BstrOwner uid;
      std::unique_ptr<CSPDataOwner> chain;
      if (!ReadStoredChain(reader, uid, chain)) return EndBadSubItem();
      // Has to come before the move into storedOwners_, which may take both the UID and the chain.
      // The offer makes its own copies.
      OfferStoredOwner(uid.get(), *chain);
      // A UID stored twice keeps its first chain.
      storedOwners_.try_emplace(std::move(uid), std::move(chain));
      AdvanceRestoreProgress(reader.Position() - start);
      // `count` runs downward, so this reports at every tenth owner and at the last: 23 owners
      // report at 21, 11 and 1.
      if (count % 10 == 1) {
        NotifyProgress(DEOptionRestore, DEPhaseProgress, BackupFullBit, 0, static_cast<uint32_t>(progress_),
                       nullptr);
      }
      --count;
    }
    EndSubItem();
    return ResultOk;
  });
}

void CDEHandlerVorSP::AdvanceRestoreProgress(uint64_t bytes) {
  // An unknown length of 0 would divide by zero, so progress then stands still. Otherwise bytes
  // worth half the section add 47.5. The sum is kept as a double, so that small entries are not
  // rounded away.
  if (sectionLength_ == 0) return;
  progress_ += static_cast<double>(bytes) * kRestoreShare / static_cast<double>(sectionLength_);
}

// One entry's strings and size; false when they, or the data the size
// names, would cross the sub-item's end.
bool CDEHandlerVorSP::ReadEntryHead(SubItemReader& reader, StoredEntry& entry) {
  if (!reader.String(entry.uid) || !reader.String(entry.typeText) || !reader.String(entry.transferType) ||
      !reader.String(entry.drive)) {
    return false;
  }
  uint32_t shortSize = 0;
  // Backups before format version 2 store the size in 32 bits, later ones in the full width of
  // entry.size. Reading the wrong width would shift everything that follows in the sub-item.
  if (backupFormatVersion_ < 2) {
    if (!reader.Value(shortSize)) return false;
    entry.size = shortSize;
  } else if (!reader.Value(entry.size)) {
    return false;
  }
  return entry.size <= reader.Left();
}

uint32_t CDEHandlerVorSP::RestoreSection(uint32_t id) {
  return backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    if (const uint32_t found = FindSubItem(id); found != ResultOk) return found;
    uint64_t begin = 0;
    uint64_t end = 0;
    if (GetSubItemExtent(id, &begin, &end) != ResultOk) return EndBadSubItem();
    SubItemReader reader(*this, begin, end);
    uint16_t marker = 0;
    if (!reader.Value(marker)) return EndBadSubItem();
    while (marker == kEntryMarker) {
      StoredEntry entry;
      if (!ReadEntryHead(reader, entry)) return EndBadSubItem();
      if (entry.size != 0) {
        // An entry that cannot be supplied does not end the section: its failure is reported and
        // the next entry is tried. The section then still returns ResultOk, and the first such
        // failure stays in firstRestoreFailure_.
        const uint32_t supplied = SupplyOwnerData(entry.uid.get(), entry.typeText.get(), entry.transferType.get(),
                                                  entry.drive.get(), entry.size);
        // SupplyOwnerData reads and skips through the file itself, so the reader has to catch up
        // before the next marker is read. A position outside the sub-item ends the section as bad.
        if (!reader.Follow(GetPosition())) return EndBadSubItem();
        if (static_cast<int32_t>(supplied) < 0) {
          if (firstRestoreFailure_ == ResultOk) firstRestoreFailure_ = supplied;
          NotifyProgress(DEOptionRestore, DEPhaseError, BackupFullBit, 0, supplied, nullptr);
        } else {
          AdvanceRestoreProgress(entry.size);
          NotifyProgress(DEOptionRestore, DEPhaseProgress, BackupFullBit, 0, static_cast<uint32_t>(progress_),
                         nullptr);
        }
      }
      // Checked before the next marker is read, because a cancelled supply may leave the file in
      // the middle of the entry's data.
      if (CancelRequested()) break;
      if (!reader.Value(marker)) return EndBadSubItem();
    }
    EndSubItem();
    return ResultOk;
  });
}

// `count` bytes of the open sub-item as a byte array.
VARIANT CDEHandlerVorSP::ReadChunk(uint32_t count) {
  // Holds the array while it is filled, so a failed read frees it. That failure is thrown, so
  // callers have to run inside Guarded.
  platform::VariantOwner chunk;
  *chunk.Put() = backup::vorsp::NewByteArray(count);
  if (count == 0) return chunk.Detach();
  const ByteArrayView bytes(chunk.Get());
  if (const uint32_t read = ReadBytes(count, bytes.Data()); read != ResultOk) throw read;
  return chunk.Detach();
}

void CDEHandlerVorSP::SkipEntryBytes(uint64_t count) {
  if (count != 0) SetPosition(GetPosition() + count);
}

// One request with what the chunk holds; the codec keeps the bytes it did
// not take in the chunk. A failed exchange is status 404 and its failure.
uint32_t CDEHandlerVorSP::SendChunk(BSTR document, uint32_t* taskId, VARIANT* chunk, uint32_t* status,
                                    platform::BstrOwner& resultXml) {
  platform::VariantOwner request;
  // The task id goes into the request and is handed to DecodeReply with the answer, so the next
  // chunk goes out under the id left there.
  const HRESULT encoded = codec_->EncodeSupplyData(document, *taskId, maxObjectSize_, chunk, request.Put());
  if (FAILED(encoded)) throw static_cast<uint32_t>(encoded);
  platform::VariantOwner reply;
  // A failed exchange is returned with a status that ends the caller's loop, whereas a codec
  // failure is thrown and ends the supply at once.
  if (const uint32_t exchanged = SendReceiveWbxml(&request.Get(), reply.Put()); exchanged != ResultOk) {
    *status = ConMLStatusSendFailed;
    return exchanged;
  }
  BSTR decoded = nullptr;
  platform::VariantOwner data;
  const HRESULT answer = codec_->DecodeReply(&reply.Get(), taskId, status, &decoded, data.Put());
  if (FAILED(answer)) throw static_cast<uint32_t>(answer);
  resultXml.reset(decoded);
  return ResultOk;
}

// The chunk topped up to its first size with the entry's next bytes.
void CDEHandlerVorSP::TopUpChunk(platform::VariantOwner& chunk, uint32_t first, uint64_t& read, uint64_t size) {
  const uint32_t unconsumed = ElementCount(chunk.Get());
  const uint64_t remaining = size - read;
  if (remaining == 0) return;
  // Fills just the room the phone left. With a first chunk of 0x1000000 bytes and 0x400000 not
  // taken, at most 0xC00000 more are read, so the chunk does not outgrow its first size.
  const uint32_t more = static_cast<uint32_t>(std::min<uint64_t>(remaining, first - unconsumed));
  platform::VariantOwner added;
  *added.Put() = ReadChunk(more);
  read += more;
  // The bytes not yet taken come first, since they precede the new ones in the entry.
  VARIANT joined = ConcatByteArrays(chunk.Get(), added.Get());
  *chunk.Put() = joined;
}

uint32_t CDEHandlerVorSP::SupplyDataChunks(BSTR document, BSTR* resultXml, uint32_t* taskId, uint32_t* status,
                                           uint64_t size) {
  // Declared outside the guarded part, as is `latest`, so the clean-up at the end still knows how
  // far the entry was read when something throws.
  uint64_t read = 0;
  platform::BstrOwner latest;
  const uint32_t result = backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    const uint32_t first = static_cast<uint32_t>(std::min<uint64_t>(size, kTransferChunk));
    platform::VariantOwner chunk;
    *chunk.Put() = ReadChunk(first);
    read = first;
    uint32_t outcome = SendChunk(document, taskId, &chunk.Get(), status, latest);
    // Runs until the phone reports Ok or a status from ConMLStatusCancelled upward. A partial
    // status sends more data; another one below that limit means the task is still running and is
    // polled.
    while (*status != ConMLStatusOk && *status < ConMLStatusCancelled) {
      if (*status == ConMLStatusPartial) {
        // A phone that asks for more than the entry holds would be sent
        // empty requests for ever.
        if (read == size && ElementCount(chunk.Get()) == 0) return ErrorUnexpected;
        TopUpChunk(chunk, first, read, size);
        // A failed exchange here ends the loop with status 404; the result stays.
        SendChunk(document, taskId, &chunk.Get(), status, latest);
        continue;
      }
      // Doubles as the pause between polls. A cancel is sent to the phone, but the loop goes on
      // until a status ends it.
      if (WaitForSingleObject(CancelEvent(), kPollPauseMs) == WAIT_OBJECT_0) SendCancel();
      // The poll may replace the text, so ownership is given up for the call and whatever comes
      // back is taken over again.
      BSTR polled = latest.release();
      platform::VariantOwner data;
      const uint32_t answered = PollTaskStatus(&polled, taskId, status, data.Put());
      latest.reset(polled);
      if (answered != ResultOk) {
        *status = ConMLStatusSendFailed;
        outcome = answered;
      }
    }
    return outcome;
  });
  // Done on success and failure alike: the caller's old text is freed and the latest one handed
  // over. `*resultXml` must therefore be null or a valid string on entry.
  SysFreeString(*resultXml);
  *resultXml = latest.release();
  // Leaves the file at the entry's end however the supply went. If 16 MiB of a 40 MiB entry were
  // read, the other 24 MiB are skipped.
  SkipEntryBytes(size - read);
  return result;
}

// The Type 1 owner's wait until it is ready; ErrorCancelled when a cancel
// comes first.
uint32_t CDEHandlerVorSP::WaitForTypeOne(BSTR uid, CSPDataOwner& record) {
  const platform::BstrOwner typeOne = backup::vorsp::NewText(u"1");
  for (uint32_t polls = 0; record.dataOwnerStatus == kNotReady && polls < kTypeOneMostPolls;) {
    GetDataOwnerStatusOne(uid, typeOne.get());
    // There is no pause after the last poll. Running out of polls also returns ResultOk, so the
    // caller must check dataOwnerStatus itself.
    if (++polls < kTypeOneMostPolls && WaitForSingleObject(CancelEvent(), kReadinessPauseMs) == WAIT_OBJECT_0) {
      return ErrorCancelled;
    }
  }
  return ResultOk;
}

uint32_t CDEHandlerVorSP::SupplyOwnerData(BSTR uid, BSTR typeText, BSTR transferType, BSTR drive, uint64_t size) {
  // Tells whether the entry's bytes are dealt with. While it is false, the exits below leave them
  // unread and the skip at the end moves past them. The cancel paths set it to true without
  // reading, as RestoreSection then stops before the next marker.
  bool entryRead = false;
  const uint32_t result = backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) {
      entryRead = true;
      return ResultOk;
    }
    ConMLTaskDocument document;
    if (const uint32_t created = document.Create(u"SID"); created != ResultOk) return created;
    const auto found = deviceOwners_.find(uid);
    if (found == deviceOwners_.end()) return ErrorBadArgument;
    const int32_t type = backup::vorsp::IntegerOf(typeText);
    CSPDataOwner* record = found->second.get();
    while (record != nullptr && record->type != type) record = record->next.get();
    // No record of the phone can take the entry: it is not restored.
    if (record == nullptr) return ErrorBadArgument;
    if (record->type == 1) {
      if (WaitForTypeOne(uid, *record) != ResultOk) {
        entryRead = true;
        return ErrorCancelled;
      }
      // Covers an owner still not ready after the last poll and one in some other state; the entry
      // is skipped and reported as busy.
      if (record->dataOwnerStatus != kReady) return ErrorBusyRetry;
    }
    if (!IsOwnerDrive(drive)) return ErrorBadArgument;
    AddElement(document, document.Root(), u"Type", DecimalText(record->type).get());
    AddElement(document, document.Root(), u"UID", uid);
    const platform::ComRef<IXMLDOMNode> drives = AddElement(document, document.Root(), u"Drives");
    AddElement(document, AddElement(document, drives.Get(), u"Drive").Get(), u"Name", drive);
    AddElement(document, document.Root(), u"TransferDataType", transferType);
    AddElement(document, document.Root(), u"Data");
    const platform::BstrOwner supplyXml = backup::vorsp::TaskText(document);
    // Set before the call because SupplyDataChunks skips its own remainder, even on failure. A
    // second skip would land inside a later entry.
    entryRead = true;
    BSTR resultXml = nullptr;
    uint32_t taskId = 0;
    uint32_t status = 0;
    const uint32_t supplied = SupplyDataChunks(supplyXml.get(), &resultXml, &taskId, &status, size);
    SysFreeString(resultXml);
    if (static_cast<int32_t>(supplied) < 0) return supplied;
    // Reported before the status is judged, so a refused package is announced too: the value is 0
    // for ConMLStatusOk and the distance from it otherwise.
    if (SysStringLen(record->packageName.get()) != 0) {
      NotifyProgress(DEOptionRestore, DEPhaseProgress, BackupFullBit, 0, status - ConMLStatusOk,
                     record->packageName.get());
    }
    // A supply the phone refused is not a restored entry.
    return status >= ConMLStatusCancelled ? ErrorUnexpected : ResultOk;
  });
  if (!entryRead) SkipEntryBytes(size);
  return result;
}

uint32_t CDEHandlerVorSP::RebootIfRequired() {
  for (const auto& [uid, first] : deviceOwners_) {
    // The flag is read from the first record of the chain. One reboot serves all owners, so the
    // search stops at the first that asks, and the outcome of the reboot does not change the
    // result.
    if ((first->options & OwnerRequiresBoot) == 0) continue;
    NotifyProgress(DEOptionRestore, DEPhaseRestart, BackupFullBit, 0, 0, nullptr);
    Reboot();
    break;
  }
  return ResultOk;
}

uint32_t CDEHandlerVorSP::Reboot() {
  return backup::vorsp::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    ConMLTaskDocument document;
    if (const uint32_t created = document.Create(u"Reboot"); created != ResultOk) return created;
    platform::BstrOwner resultXml;
    uint32_t status = 0;
    if (const uint32_t ran = RunTask(ResultOk, document, &resultXml, &status); ran != ResultOk) return ran;
    // A status other than Ok is returned unchanged, so the result may be a protocol status instead
    // of a result code.
    return status == ConMLStatusOk ? ResultOk : status;
  });
}
