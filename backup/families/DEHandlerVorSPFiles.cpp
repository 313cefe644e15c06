// The public files of the task-protocol smartphone handler: listed by the
// owners that declare them, merged by Name, written one record each into
// sub-item 0x1008, and written back to the phone on restore.
#include <algorithm>
#include <new>
#include <string_view>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/ContainerFile.h"
#include "backup/DeviceFolders.h"
#include "backup/HeapBlock.h"
#include "backup/OstrumRecords.h"
#include "backup/TemporaryFile.h"
#include "backup/families/ConMLTaskDocument.h"
#include "backup/families/DEHandlerVorSP.h"
#include "backup/families/DevicePaths.h"
#include "backup/families/VorSPDataSupport.h"
#include "core/Guarded.h"
#include "platform/Text.h"

using platform::BstrText;

namespace {

using backup::vorsp::NewText;
using backup::vorsp::SaturatedUnsignedOf;
using platform::BstrOwner;

// Where the task's result document holds its listed files, one File element each.
constexpr WCHAR kFilesPath[] = u"/ConML/Status/Task/ListPublicFiles/Results/Files/File";
// Files up to this listed size are read whole into memory for a backup.
constexpr uint32_t kLargestSmallBackup = 5'000'000;
// Stored files from this size on are written back through a temporary file.
constexpr uint32_t kSmallestLargeRestore = 5'000'000;
// 16 MiB, which bounds the memory that a large file takes while it is copied in either direction.
constexpr uint32_t kTransferChunk = 0x1000000;
constexpr WCHAR kTemporaryPrefix[] = u"TFR";
constexpr DWORD kBusyPauseMs = 1000;
constexpr int kBusyRetries = 3;
constexpr uint32_t kFileDetail = 0x4;
// The restored content of this section moves the progress by at most this many points if its sizes
// add up to sectionLength_.
constexpr uint32_t kRestoreShare = 95;
// "\\C:\": where the folders of a file below a drive's root begin.
constexpr size_t kDriveRootLength = 5;

// The text of the first child element `name` of a listed "File".
BstrOwner ChildText(IXMLDOMNode* file, const WCHAR* name) {
  const auto found = SelectConMLNodes(file, name);
  return found.empty() ? BstrOwner(SysAllocString(u"")) : ConMLNodeText(found.front().Get());
}

bool IsBusy(uint32_t result) { return result == ErrorDeviceBusy || result == ErrorBusyRetry; }

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// A stored file is only ever written where the phone's own paths lead: a
// folder "\\X:" with plain parts after it, and a plain name.
bool IsPlainStoredFile(std::u16string_view folder, std::u16string_view name) {
  // The length test must come first, as the tests after it read characters 2 and 3.
  if (folder.size() < 4 || folder.substr(0, 2) != u"\\\\" || folder[3] != u':') return false;
  const char16_t drive = folder[2];
  if (!((drive >= u'A' && drive <= u'Z') || (drive >= u'a' && drive <= u'z'))) return false;
  // Takes one backslash and one part per round: for \\C:\Data\Pics the rest is \Data\Pics, which
  // gives Data and then Pics. For \\C: the rest is empty, and the name alone is left to check.
  std::u16string_view rest = folder.substr(4);
  while (!rest.empty()) {
    if (rest.front() != u'\\') return false;
    rest.remove_prefix(1);
    // find gives npos for the last part, which min turns into the rest's length.
    const size_t next = std::min(rest.find(u'\\'), rest.size());
    if (!backup::qel::IsPlainName(rest.substr(0, next))) return false;
    rest.remove_prefix(next);
  }
  return backup::qel::IsPlainName(name);
}

// A temporary file's content, chunk by chunk.
class ChunkCopy {
 public:
  // The chunk is allocated once and reused for each round of a copy loop.
  explicit ChunkCopy(HANDLE heap) : chunk_(heap, kTransferChunk) {}
  uint8_t* Data() const { return chunk_.Get(); }
  // For 40,000,000 bytes the sizes are 16,777,216 twice and then 6,445,568.
  static uint32_t Size(uint64_t left) { return static_cast<uint32_t>(std::min<uint64_t>(kTransferChunk, left)); }

 private:
  backup::HeapBlock chunk_;
};

}  // namespace

// --- Backup ------------------------------------------------------------------------

uint32_t CDEHandlerVorSP::ListPublicFiles(BSTR uid, BSTR type, BSTR drive, PublicFileList* list) {
  const uint32_t typeNumber = SaturatedUnsignedOf(type);
  if (CancelRequested() || typeNumber < 1 || typeNumber > 9 || BstrText(type).empty()) return ResultOk;
  ConMLTaskDocument request;
  platform::ComRef<IXMLDOMNode> sid;
  platform::ComRef<IXMLDOMNode> drives;
  platform::ComRef<IXMLDOMNode> driveNode;
  // Each step runs only if those before it worked, since it hangs its node on one they made.
  // RunTask is handed the first failure along with the request.
  uint32_t built = request.Create(u"ListPublicFiles");
  if (built == ResultOk) built = request.Add(request.Root(), u"SID", nullptr, &sid);
  if (built == ResultOk) built = request.Add(sid.Get(), u"Type", type);
  if (built == ResultOk) built = request.Add(sid.Get(), u"UID", uid);
  if (built == ResultOk) built = request.Add(sid.Get(), u"Drives", nullptr, &drives);
  if (built == ResultOk) built = request.Add(drives.Get(), u"Drive", nullptr, &driveNode);
  if (built == ResultOk) built = request.Add(driveNode.Get(), u"Name", drive);
  BstrOwner result;
  uint32_t status = 0;
  if (const uint32_t ran = RunTask(built, request, &result, &status); ran != ResultOk) return ran;
  if (status >= ConMLStatusCancelled) return ResultOk;
  platform::ComRef<IXMLDOMDocument2> document;
  if (const uint32_t loaded = LoadConMLResult(result.get(), &document); loaded != ResultOk) return loaded;
  for (const platform::ComRef<IXMLDOMNode>& node : SelectConMLNodes(document.Get(), kFilesPath)) {
    auto file = std::make_unique<CSPPublicFile>();
    // Name alone is decoded from UTF-8; the other children are taken as they come.
    file->name = DecodeUtf8Bstr(ChildText(node.Get(), u"Name").get());
    file->modified = ChildText(node.Get(), u"Modified");
    file->userPerm = ChildText(node.Get(), u"UserPerm");
    file->size = SaturatedUnsignedOf(ChildText(node.Get(), u"Size").get());
    list->push_back(std::move(file));
  }
  return ResultOk;
}

// The list is merged through an index of the names already in it, so that
// a phone of many owners and files costs one look-up per listed file.
uint32_t CDEHandlerVorSP::CollectPublicFiles(PublicFileList* list) {
  return core::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    std::unordered_set<std::u16string> listed;
    // Names the caller's list already holds count as listed, so they are not added again.
    for (const auto& file : *list) listed.emplace(BstrText(file->name.get()));
    // Each uid leads to a chain of records linked by next. Cancelling ends the walk with success
    // and keeps what was collected so far.
    for (const auto& [uid, first] : deviceOwners_) {
      if (CancelRequested()) return ResultOk;
      for (CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
        if (CancelRequested()) return ResultOk;
        // A record without drives or without the file bit has nothing to ask the phone for.
        if (record->drives.empty() || (record->options & OwnerHasFilesBit0) == 0) continue;
        const BstrOwner type = backup::vorsp::DecimalText(record->type);
        for (const BstrOwner& drive : record->drives) {
          if (!IsOwnerDrive(drive.get())) continue;
          PublicFileList found;
          // The result is not looked at: an owner or drive that fails adds nothing more, and the
          // walk goes on to the next one.
          ListPublicFiles(uid.get(), type.get(), drive.get(), &found);
          for (auto& file : found) {
            // Each owner's record gets the name, even if another owner listed the file first; just
            // the merged list is kept free of repeats. This has to come before the move below,
            // which empties file.
            record->AddPublicFile(file->name.get());
            if (listed.emplace(BstrText(file->name.get())).second) list->push_back(std::move(file));
          }
        }
      }
    }
    return ResultOk;
  });
}

void CDEHandlerVorSP::FilterPublicFiles(PublicFileList* list) {
  CFileManager* userFiles = FileManager();
  if (userFiles == nullptr) return;
  std::erase_if(*list, [&](const std::unique_ptr<CSPPublicFile>& file) {
    BSTR path = SysAllocString((u"\\\\" + std::u16string(BstrText(file->name.get()))).c_str());
    return path != nullptr && userFiles->FindByName(&path, 0) == ResultOk;
  });
}

// Writes one record per file, so that a file that can't be read still takes its place in the
// sub-item, as a bare error code. The listed size decides between the way through memory and the
// way through a temporary file.
uint32_t CDEHandlerVorSP::BackupPublicFile(const CSPPublicFile& file) {
  return core::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    if (file.size == 0) {
      WriteDWord(ErrorBadArgument);
      return ErrorBadArgument;
    }
    BstrOwner name;
    BstrOwner folder;
    SplitDevicePath(file.name.get(), &name, &folder);
    // The phone calls and the record take folders in the form \\C:\Data, so C:\Data gets the
    // prefix and a folder that has it is left alone.
    if (!BstrText(folder.get()).starts_with(u"\\\\")) {
      folder = NewText(u"\\\\" + std::u16string(BstrText(folder.get())));
    }
    const WCHAR* folderText = folder.get();
    // SplitDevicePath leaves name null for a path without a backslash.
    const WCHAR* nameText = name ? name.get() : u"";
    return file.size <= kLargestSmallBackup ? BackupSmallPublicFile(folderText, nameText)
                                            : BackupLargePublicFile(file, folderText, nameText);
  });
}

// The record begins with the result of the read. The fields and the content follow only if that is
// ResultOk, so a reader can tell from the first number whether there is more.
uint32_t CDEHandlerVorSP::BackupSmallPublicFile(const WCHAR* folder, const WCHAR* name) {
  backup::FileRecord record;
  record.info.name = OstrumAllocString(name);
  if (record.info.name == nullptr) {
    WriteDWord(ErrorBadArgument);
    return ErrorOutOfMemory;
  }
  uint8_t* buffer = nullptr;
  const uint32_t read = RetryWhileBusy([&] {
    // A busy attempt may have left a buffer behind, so it is released before the next one
    // overwrites the pointer.
    OstrumFreeBuffer(buffer);
    buffer = nullptr;
    return OstrumReadFile(fileSystem_.get(), &record.info, &buffer, 0, folder);
  });
  // Takes ownership once the retries are over; until then the lambda releases the buffers itself.
  const std::unique_ptr<uint8_t, void (*)(uint8_t*)> content(buffer, OstrumFreeBuffer);
  WriteDWord(read);
  if (read != ResultOk) return read;
  // The content is written only after its fields, whose size says how many bytes follow.
  if (WriteItemRecordFields(folder, &record.info) == ResultOk && record.info.size != 0) {
    WriteBytes(record.info.size, content.get());
  }
  return read;
}

// The phone copies the file to the PC, and the record takes the copy as it
// is: its size field says how many content bytes follow, and a copy that
// cannot be stored whole leaves a failure record in its place.
uint32_t CDEHandlerVorSP::BackupLargePublicFile(const CSPPublicFile& file, const WCHAR* folder, const WCHAR* name) {
  // Reports the failed file by its full name and passes the code through, so that callers can
  // return the result of this call.
  auto failed = [&](uint32_t code) {
    Notify(DEOptionBackup | DEPhaseError, BackupFullBit, extraFlags_ | kFileDetail, code, file.name.get());
    return code;
  };
  // Filled by OstrumGetFileInfo with the file's details; CopyPublicFileRecord later replaces the
  // size with that of the copy.
  backup::FileRecord record;
  const uint32_t info = OstrumGetFileInfo(fileSystem_.get(), name, &record.info, folder);
  if (info != ResultOk) {
    WriteDWord(ErrorBadArgument);
    return info;
  }
  backup::TemporaryFile copy;
  if (copy.Create(kTemporaryPrefix) != ResultOk) {
    WriteDWord(ErrorBadArgument);
    return failed(ErrorUnexpected);
  }
  const uint32_t copied = OstrumCopyFile(fileSystem_.get(), OstrumCopyToPcFolder, name, folder, copy.Path());
  if (copied != ResultOk) {
    WriteDWord(ErrorBadArgument);
    return failed(copied);
  }
  const uint32_t stored = CopyPublicFileRecord(copy.Path(), folder, record.info);
  return stored == ResultOk ? ResultOk : failed(stored);
}

uint32_t CDEHandlerVorSP::CopyPublicFileRecord(const WCHAR* temporaryPath, const WCHAR* folder,
                                               OSTRUM_FILE_INFO& info) {
  // Remembered so that a record that breaks off halfway can be overwritten from its start.
  const uint64_t recordStart = GetPosition();
  backup::ContainerFile copy;
  uint32_t result = copy.Open(temporaryPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  uint64_t size = 0;
  if (result == ResultOk) result = copy.Size(size);
  // The record's size field has 32 bits, so a larger copy would be cut to a wrong length.
  if (result == ResultOk && size > UINT32_MAX) result = ErrorBadArgument;
  if (result != ResultOk) {
    WriteDWord(result);
    return result;
  }
  // The copy's length replaces the one the phone gave, since the loop below writes exactly that
  // many bytes.
  info.size = static_cast<uint32_t>(size);
  result = backup::WritePublicFileFields(*this, folder, info);
  ChunkCopy chunk(PrivateHeap());
  for (uint64_t done = 0; result == ResultOk && done < size;) {
    const uint32_t wanted = ChunkCopy::Size(size - done);
    uint32_t got = 0;
    result = copy.Read(chunk.Data(), wanted, got);
    // A short read means that the copy no longer has the length already written into the fields,
    // so the record can't be completed.
    if (result == ResultOk && got != wanted) result = ErrorUnexpected;
    if (result == ResultOk) result = WriteBytes(got, chunk.Data());
    done += got;
    // Cancelling counts as a failure here, because a partly written record must not stay as if it
    // were whole.
    if (result == ResultOk && CancelRequested()) result = ErrorCancelled;
  }
  // Goes back and puts the error code where the record began. If the position can't be set,
  // nothing is written, as the code would land in the middle of the content.
  if (result != ResultOk && SetPosition(recordStart) == ResultOk) WriteDWord(result);
  return result;
}

// --- Restore -----------------------------------------------------------------------

uint32_t CDEHandlerVorSP::RestorePublicFiles() {
  return core::Guarded([&]() -> uint32_t {
    if (CancelRequested()) return ResultOk;
    if (const uint32_t found = FindSubItem(backup::SPItemPublicFiles); found != ResultOk) return found;
    uint64_t begin = 0;
    uint64_t end = 0;
    if (const uint32_t extent = GetSubItemExtent(backup::SPItemPublicFiles, &begin, &end); extent != ResultOk) {
      return extent;
    }
    // The index is kept once built, so it is dropped here to be made anew from the owners as they
    // now stand.
    restorablePublicFiles_.reset();
    IndexRestorablePublicFiles();
    uint32_t firstFailure = ResultOk;
    // The loop has its own guarded call, so that an early return from it still reaches EndSubItem.
    const uint32_t read = core::Guarded([&]() -> uint32_t {
      backup::ContentRecordReader reader(*this, end);
      for (uint32_t count = reader.ReadCount(backup::kSPPublicFileRecordMinimum); count != 0 && !CancelRequested();
           --count) {
        if (const uint32_t stop = RestorePublicFile(reader, &firstFailure); stop != ResultOk) return stop;
      }
      return ResultOk;
    });
    EndSubItem();
    return firstFailure != ResultOk ? firstFailure : read;
  });
}

// Returns an error only when the loop must stop. In the other cases the reader has to end up just
// behind this record's content, whether it was written or skipped, or the next record would be
// read from the wrong place.
uint32_t CDEHandlerVorSP::RestorePublicFile(backup::ContentRecordReader& reader, uint32_t* firstFailure) {
  const backup::SPPublicFileRecord record = backup::ReadPublicFileFields(reader);
  // There is no content to step over here, so the next record follows directly.
  if (!record.folder) return ResultOk;
  const std::u16string_view folder = BstrText(record.folder.get());
  const std::u16string_view name = BstrText(record.name.get());
  bool write = IsPlainStoredFile(folder, name);
  if (write) {
    // Brings the stored parts back into the form that CheckRestorePath takes: \\C:\Data and a.jpg
    // become C:\Data\a.jpg.
    const BstrOwner path = NewText(std::u16string(folder.substr(2)) + u'\\' + std::u16string(name));
    write = CheckRestorePath(path.get());
  }
  if (write) {
    backup::FileRecord existing;
    // A file on the phone with the same size and modification time is taken as unchanged and not
    // written again.
    write = !(OstrumGetFileInfo(fileSystem_.get(), record.name.get(), &existing.info, record.folder.get()) ==
                  ResultOk &&
              existing.info.size == record.size && SameTime(existing.info.modified, record.modified));
  }
  if (write) {
    const uint32_t made =
        folder.size() <= kDriveRootLength
            ? ResultOk
            : backup::CreateDeviceFolders(fileSystem_.get(), std::u16string(folder.substr(0, kDriveRootLength)),
                                          std::u16string(folder.substr(kDriveRootLength)) + u'\\' +
                                              std::u16string(name));
    // The content is still unread at this point, so the caller must not go on to another record.
    if (made != ResultOk) return made;
    Notify(DEOptionRestore | DEPhaseSectionBegin, BackupFullBit, kFileDetail, 0, nullptr);
    const uint32_t written = WriteRestoredFile(reader, record);
    Notify(DEOptionRestore | DEPhaseSectionEnd, BackupFullBit, kFileDetail, written, nullptr);
    if (*firstFailure == ResultOk) *firstFailure = written;
  } else {
    reader.Skip(record.size);
  }
  // Skipped files count as well, so that progress follows the stored bytes. With a section length
  // of 1,000,000, a record of 200,000 bytes adds 19 points. A length of zero adds nothing, which
  // avoids the division.
  if (sectionLength_ != 0) progress_ += static_cast<double>(record.size) * kRestoreShare / sectionLength_;
  Notify(DEOptionRestore | DEPhaseProgress, BackupFullBit, 0, static_cast<uint32_t>(progress_), nullptr);
  return ResultOk;
}

// Reads the content (the reader has checked that it lies within the
// sub-item) and writes it to the phone: from memory for a small file,
// through a temporary copy that carries the stored time for a large one.
uint32_t CDEHandlerVorSP::WriteRestoredFile(backup::ContentRecordReader& reader,
                                            const backup::SPPublicFileRecord& record) {
  // The name and MIME type are borrowed from the record, which owns them and must outlive the
  // calls that use info.
  OSTRUM_FILE_INFO info{};
  info.name = record.name.get();
  info.attributes = record.attributes;
  info.modified = record.modified;
  info.size = record.size;
  info.mimeType = record.mimeType.get();
  // A file of exactly 5,000,000 bytes takes the temporary file here, although the backup still
  // reads that size into memory.
  if (record.size < kSmallestLargeRestore) {
    std::vector<uint8_t> content;
    try {
      // At least one byte, because data() of an empty vector may be null.
      content.resize(std::max<uint32_t>(record.size, 1));
    } catch (const std::bad_alloc&) {
      // Even without memory for the content, the reader must move past it to reach the next
      // record.
      reader.Skip(record.size);
      return ErrorOutOfMemory;
    }
    reader.ReadInto(record.size, content.data());
    return RetryWhileBusy(
        [&] { return OstrumWriteFile(fileSystem_.get(), &info, content.data(), record.folder.get()); });
  }
  backup::TemporaryFile temporary;
  if (temporary.Create(kTemporaryPrefix) != ResultOk) {
    reader.Skip(record.size);
    return ErrorUnexpected;
  }
  backup::ContainerFile copy;
  uint32_t result = copy.Open(temporary.Path(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  // Counts the bytes taken from the reader, not those written, so that the skip after the loop is
  // right even when a write fails.
  uint64_t done = 0;
  if (result == ResultOk) {
    ChunkCopy chunk(PrivateHeap());
    while (result == ResultOk && done < record.size) {
      const uint32_t count = ChunkCopy::Size(record.size - done);
      reader.ReadInto(count, chunk.Data());
      done += count;
      result = copy.Write(chunk.Data(), count);
      if (result == ResultOk && CancelRequested()) result = ErrorCancelled;
    }
  }
  // Steps over what the loop left unread. If writing the second chunk of a 40,000,000 byte file
  // fails, done is 33,554,432 and 6,445,568 bytes are skipped; after a full copy it is zero.
  reader.Skip(record.size - done);
  if (result == ResultOk) result = copy.Flush();
  // The time is set after the last write, since writing would change it again.
  if (result == ResultOk) result = copy.SetTimes(record.modified);
  // The copy was opened without sharing, so it has to be closed before OstrumCopyFile can read it.
  copy.Close();
  if (result != ResultOk) return result;
  return OstrumCopyFile(fileSystem_.get(), OstrumCopyToPhonePlain, record.name.get(), temporary.Path(),
                        record.folder.get());
}

// Decides whether a stored file may go back to the phone. The path starts with its drive letter,
// as in C:\Data\a.jpg, and must pass every test: an owner's drive, not held by the file manager,
// not in a memory excluded below, and listed for an owner that the phone still has.
bool CDEHandlerVorSP::CheckRestorePath(BSTR path) {
  const std::u16string_view text = BstrText(path);
  if (text.empty()) return false;
  const BstrOwner drive(SysAllocStringLen(text.data(), 1));
  if (!drive || !IsOwnerDrive(drive.get())) return false;
  if (CFileManager* userFiles = FileManager()) {
    BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (copy != nullptr && userFiles->FindByName(&copy, 0) == ResultOk) return false;
  }
  // For full backup content, the two memory bits rule out files under C:\Data and files on the
  // memory card.
  if ((contentBits_ & BackupFullBit) != 0) {
    if ((extraFlags_ & MemoryPhoneBit) != 0 && IsUnderCData(path)) return false;
    if ((extraFlags_ & MemoryCardBit) != 0 && IsOnMemoryCard(path)) return false;
  }
  // Builds the index if it is not there yet, so that it can be used on the next line.
  IndexRestorablePublicFiles();
  return restorablePublicFiles_->contains(std::u16string(text));
}

void CDEHandlerVorSP::IndexRestorablePublicFiles() {
  if (restorablePublicFiles_) return;
  // Makes the index exist even if no owner adds a name, so that an empty one is not built again on
  // each call.
  restorablePublicFiles_.emplace();
  for (const auto& [uid, first] : storedOwners_) {
    // Files of an owner that the phone doesn't have are left out and so are not restored.
    if (!deviceOwners_.contains(uid.get())) continue;
    for (const CSPDataOwner* record = first.get(); record != nullptr; record = record->next.get()) {
      for (const BstrOwner& name : record->publicFiles) restorablePublicFiles_->emplace(BstrText(name.get()));
    }
  }
}

// --- Shared ------------------------------------------------------------------------

uint32_t CDEHandlerVorSP::RetryWhileBusy(const std::function<uint32_t()>& attempt) {
  uint32_t result = attempt();
  for (int retry = 0; retry < kBusyRetries && IsBusy(result); ++retry) {
    // Waiting on the cancel event instead of sleeping lets a cancel end the pause early; the busy
    // result is then returned.
    if (WaitForSingleObject(CancelEvent(), kBusyPauseMs) == WAIT_OBJECT_0) break;
    result = attempt();
  }
  return result;
}
