/*
 * Copies a phone's user files into sections of a backup file and back, one memory at a time, and
 * answers lookups on stored files. Backup and Restore both pass through Run, which opens a phone
 * session, lists the top-level folders and lets ForEachMemory handle the selected memories. A
 * backup walks the folder tree, appends file bytes to the section's data and then writes the
 * entries gathered in current_ as its index; a restore reads that index first and fetches the
 * bytes by offset. The lookups search accumulated_, so a run or ListUserFileSections has to fill
 * it beforehand. Session and heap live for one run, and the cancel flag is polled between files
 * and chunks.
 */
#include "backup/DEHandlerUF.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/BackupRecords.h"
#include "backup/ContainerFile.h"
#include "backup/DeviceFolders.h"
#include "backup/OstrumRecords.h"
#include "backup/HeapBlock.h"
#include "backup/TemporaryFile.h"
#include "backup/UserFilePaths.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "core/device/DeviceHandler.h"
#include "core/device/OnScopeExit.h"
#include "platform/Files.h"
#include "platform/Thread.h"

namespace {

using backup::FileRecord;
using backup::Listing;

constexpr SIZE_T kHeapInitialSize = 8'000'000;
// Files from this size on move through a temporary file, in chunks.
constexpr uint32_t kLargeFileSize = 5'000'000;
// Larger than kLargeFileSize, so a file of 6,000,000 bytes goes through a temporary file in one
// chunk, while one of 20,000,000 takes chunks of 8, 8 and 4 million.
constexpr uint32_t kChunkSize = 8'000'000;
// The names of the handler's temporary files begin with it.
constexpr WCHAR kTemporaryPrefix[] = u"DEU";
// Wait before the one further try that a failed file gets, in either direction.
constexpr DWORD kRetryPauseMs = 500;
// A device file is compared with the stored one only above this size.
constexpr uint32_t kCompareAboveSize = 1024;
// Combined with a memory's bit to mark a message as being about one file rather than the whole
// memory.
constexpr uint32_t kFileDetail = 4;
// Sent after each chunk stored from the temporary file. It is a fixed value and does not grow with
// the chunks.
constexpr uint32_t kBackupChunkPercent = 99;
// The restore's counterpart, sent for each chunk put into the temporary file, before the phone
// transfer starts.
constexpr uint32_t kRestoreChunkValue = 1;
constexpr uint32_t kMaxPercent = 100;

// Transfer events the handler passes on, and the state of a finished one.
constexpr uint32_t kTransferOperations[] = {0x200, 0x800, 0x1000, 0x10000};
constexpr uint32_t kModeOperation = 0x10000;
constexpr uint32_t kLastPercentState = 100;

// Tests the top bit: 0x80000005 is negative and fails, 0x00000005 does not. A code can therefore
// differ from ResultOk without being a failure, and the two tests are not interchangeable.
bool IsFailure(uint32_t result) { return static_cast<int32_t>(result) < 0; }
// The loops hand these two results up at once instead of retrying or going on to the next file.
bool EndsTheRun(uint32_t result) { return result == ErrorCancelled || result == ErrorConnectionLost; }
// A protected file that still grants reading or writing does not count; both rights have to be
// absent.
bool IsProtected(uint32_t attributes) {
  return (attributes & OstrumAttributeProtected) != 0 &&
         (attributes & (OstrumAttributeRead | OstrumAttributeWrite)) == 0;
}

// Null becomes an empty view. The view borrows the characters, so the string has to outlive it.
std::u16string_view TextOf(const WCHAR* text) { return text == nullptr ? std::u16string_view() : text; }
std::u16string_view TextOf(const platform::BstrOwner& text) {
  return text ? std::u16string_view(text.get(), SysStringLen(text.get())) : std::u16string_view();
}

// Empty text becomes a null string, so an entry directly in the gallery root has a null folder and
// users of the field must allow for that. Lack of memory is thrown as a result code, which means
// callers have to run below core::Guarded.
platform::BstrOwner NewString(std::u16string_view text) {
  if (text.empty()) return nullptr;
  platform::BstrOwner made(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
  if (!made) throw uint32_t{ErrorOutOfMemory};
  return made;
}

// Both halves must match exactly; there is no tolerance for a time that was rounded.
bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}


}  // namespace

namespace backup {

// Ties the bit that selects a memory to its name on the phone and to the section that stores its
// files.
struct UserFileMemory {
  uint32_t bit;
  const char16_t* name;  // in the phone's top-level listing
  const GUID* section;
  // Restored instead when the section is missing under DEOptionContentRestore.
  const GUID* contentRestoreFallback;
};

}  // namespace backup

namespace {

// The row order is the order in which memories are processed and sections searched. Card and disk
// stand in for each other in a content restore; the phone memory has no substitute.
constexpr backup::UserFileMemory kMemories[] = {
    {MemoryPhoneBit, u"DEV", &backup::XrbSectionPhoneFiles, nullptr},
    {MemoryCardBit, u"MMC", &backup::XrbSectionCardFiles, &backup::XrbSectionDiskFiles},
    {MemoryDiskBit, u"HDD", &backup::XrbSectionDiskFiles, &backup::XrbSectionCardFiles},
};

}  // namespace

// Does nothing after a finished run, since Run has closed the session by then.
CDEHandlerUF::~CDEHandlerUF() { CloseSession(); }

// --- Notifications --------------------------------------------------------------

void CDEHandlerUF::Tell(uint32_t phase, uint32_t detail, uint32_t value, const WCHAR* text) {
  // The run's options are merged into the phase, so a receiver can tell from that one value which
  // kind of run is speaking.
  Notify(options_.load() | phase, BackupUserFilesBit, detail, value, text);
}

void CDEHandlerUF::SetCurrentFile(std::u16string path) {
  // The lock keeps OnProgress from copying a path that is being replaced. An empty path means that
  // no file is in transfer.
  CAutoLock hold(currentFileLock_.Native());
  currentFile_ = std::move(path);
}

// Translates transfer events into notifications. The answer is ResultOk even for events that are
// dropped, so a problem while reporting does not show in it.
uint32_t CDEHandlerUF::OnProgress(uint32_t operation, uint32_t state) {
  core::Guarded([&] {
    if (std::find(std::begin(kTransferOperations), std::end(kTransferOperations), operation) ==
        std::end(kTransferOperations)) {
      return;
    }
    // The path is copied under the lock and reported after its release, so the lock is not held
    // while the receiver runs.
    std::u16string file;
    {
      CAutoLock hold(currentFileLock_.Native());
      file = currentFile_;
    }
    if (file.empty()) return;
    const uint32_t memory = memoryBit_.load();
    // The finished state is tested first, whatever the operation. A mode event then passes its
    // state on unlimited, while for the other operations a state above 100 is dropped.
    if (state == OstrumStateTransferDone) {
      Tell(DEPhaseFileDone, memory | kFileDetail, 0, file.c_str());
    } else if (operation == kModeOperation) {
      Tell(DEPhaseModeOn, memory, state, file.c_str());
    } else if (state <= kLastPercentState) {
      Tell(DEPhaseProgress, memory | kFileDetail, state, file.c_str());
    }
  });
  return ResultOk;
}

// The error code is not passed on here; a failed copy is reported with its code through
// FileFailed.
uint32_t CDEHandlerUF::OnError(uint32_t) {
  Tell(DEPhaseFileEnd, memoryBit_.load(), 0);
  return ResultOk;
}

// Returns the code it was given, so a caller can report and leave in one statement.
uint32_t CDEHandlerUF::FileFailed(uint32_t code, const std::u16string& text) {
  Tell(DEPhaseError, memoryBit_.load() | kFileDetail, code, text.c_str());
  return code;
}

void CDEHandlerUF::AdvanceMemoryProgress(uint64_t bytes) {
  // With 200 bytes in total, a file of 50 adds 25 percent. The sum stays a double so that small
  // files add up, and only the message is cut to a whole number. It is capped at 100 because the
  // sizes added may exceed the announced total. A total of zero leaves the percentage alone, but
  // the message still goes out.
  if (totalBytes_ != 0) {
    memoryProgress_ = std::min<double>(
        kMaxPercent, memoryProgress_ + static_cast<double>(bytes) / static_cast<double>(totalBytes_) * 100.0);
  }
  Tell(DEPhaseProgress, memoryBit_.load(), static_cast<uint32_t>(memoryProgress_));
}

// --- The run ---------------------------------------------------------------------

uint32_t CDEHandlerUF::Backup(uint32_t options, uint32_t content, uint32_t memories, uint32_t,
                              const DEVICE_ACCESS_INFO*) {
  // Either backup option is enough here, and both together are accepted.
  const bool valid = (options & (DEOptionBackup | DEOptionContentBackup)) != 0 && (content & BackupUserFilesBit) != 0;
  return Run(valid, options, memories, false);
}

uint32_t CDEHandlerUF::Restore(uint32_t options, uint32_t content, uint32_t memories, uint32_t,
                               const DEVICE_ACCESS_INFO*) {
  // Exactly one of the two restore options must be set: with both, the masked value equals neither
  // and the call is refused.
  const uint32_t restoreBits = options & (DEOptionRestore | DEOptionContentRestore);
  const bool valid =
      (restoreBits == DEOptionRestore || restoreBits == DEOptionContentRestore) && (content & BackupUserFilesBit) != 0;
  return Run(valid, options, memories, true);
}

uint32_t CDEHandlerUF::Cancel() {
  return core::Guarded([&] {
    // The flag stops the work between transfers, and OstrumCancel breaks off one that is under
    // way. The lock keeps the session from being closed during that call.
    cancel_.store(true);
    CAutoLock hold(sessionLock_.Native());
    if (session_ != nullptr) OstrumCancel(session_);
  });
}

uint32_t CDEHandlerUF::Run(bool argumentsValid, uint32_t options, uint32_t memories, bool restore) {
  const uint32_t result = core::Guarded([&]() -> uint32_t {
    if (!argumentsValid) return ErrorBadArgument;
    options_.store(options);
    // Clears a cancel left over from an earlier run.
    cancel_.store(false);
    // A maximum size of 0 lets the heap grow beyond its first 8,000,000 bytes. Allocations that
    // fail in it raise an exception instead of returning null, but HeapCreate itself still answers
    // null on failure.
    heap_.reset(HeapCreate(HEAP_GENERATE_EXCEPTIONS, kHeapInitialSize, 0));
    if (!heap_) return ErrorOutOfMemory;
    return RunSession(memories, restore);
  });
  // From here on the steps run whatever the result was, refused arguments included, so the
  // receiver gets its closing message in each case.
  CloseSession();
  if (restore) AppendCurrentIndex();
  Tell(DEPhaseSectionEnd, 0, 0);
  heap_.reset();
  return result;
}

uint32_t CDEHandlerUF::OpenSession() {
  CDeviceHandler* device = Device();
  if (device == nullptr) return ErrorBadArgument;
  uint32_t media = device->ConnectionMedia();
  uint32_t deviceId = 0;
  // The handle is received in a local and without the lock, so Cancel is not held up while the
  // connection is made. Only a session that opened is published in session_.
  HANDLE opened = nullptr;
  const uint32_t result = OstrumOpenFS(device->DeviceString(1), &media, &opened, &deviceId);
  if (result != ResultOk) return result;
  CAutoLock hold(sessionLock_.Native());
  session_ = opened;
  StartListening(session_);
  return ResultOk;
}

void CDEHandlerUF::CloseSession() {
  CAutoLock hold(sessionLock_.Native());
  if (session_ == nullptr) return;
  // Listening has to stop while the handle is still valid, hence before the close. Clearing
  // session_ afterwards makes a second call harmless and keeps Cancel off a closed handle.
  StopListening(session_);
  OstrumCloseFS(session_);
  session_ = nullptr;
}

uint32_t CDEHandlerUF::RunSession(uint32_t memories, bool restore) {
  Tell(DEPhaseConnecting, 0, 0);
  const uint32_t opened = OpenSession();
  if (opened != ResultOk) return opened;
  Tell(DEPhaseConnected, 0, 0);
  uint32_t selected = 0;
  // The number of selected memories travels as the value of the message below: phone and card
  // together give 2.
  for (const Memory& memory : kMemories) selected += (memories & memory.bit) != 0 ? 1 : 0;
  Tell(DEPhaseSectionBegin, 0, selected);
  Listing topLevel;
  const uint32_t listed = OstrumGetFolderListing(session_, OstrumListingOneLevel, 0, nullptr, &topLevel.root, 0);
  if (listed != ResultOk) return listed;
  const uint32_t result = restore ? RestoreMemories(topLevel.root, memories) : BackupMemories(topLevel.root, memories);
  if (IsFailure(result)) Tell(DEPhaseError, 0, result);
  return result;
}

// --- Gallery roots ---------------------------------------------------------------

std::u16string CDEHandlerUF::LocateGalleryRoot(const OSTRUM_FOLDER_LISTING& topLevel, const Memory& memory,
                                               bool restore) {
  // Stays empty if the phone does not list the memory, which the callers turn into
  // ErrorNotSupported. Later code appends names directly, so a root has to end in a backslash.
  std::u16string root;
  for (uint32_t i = 0; topLevel.subFolders != nullptr && i < topLevel.subFolderCount; ++i) {
    const OSTRUM_FOLDER_LISTING& node = topLevel.subFolders[i];
    if (node.folder != nullptr && TextOf(node.folder->memoryName) == memory.name) {
      root = TextOf(node.folderPath);
      break;
    }
  }
  // Card and disk use the listed folder as it is. The phone memory goes on to a subfolder that
  // depends on the device type.
  if (memory.bit != MemoryPhoneBit) return root;
  const uint32_t type = Device()->DeviceType();
  std::u16string candidate = root;
  if (type == DeviceTypeQel) {
    if (root.empty()) {
      candidate = u"\\\\predefgallery\\";
    } else if (root.find(u':') != std::u16string::npos) {
      candidate += u"predefgallery\\";
    }
  } else if (type == DeviceTypeVorA) {
    candidate += u"Quenor\\";
  } else if (type == DeviceTypeVorB) {
    candidate += u"Data\\";
  }
  // The candidate replaces the listed root only if the phone can enter it. As a side effect it
  // becomes the phone's current folder, which WriteFileToDevice later asks for.
  if (!candidate.empty() && !IsFailure(OstrumSetCurrentFolder(session_, candidate.c_str()))) root = candidate;
  const uint32_t options = options_.load();
  // The options are compared as a whole, so any further option bit leaves the files in the gallery
  // root itself.
  if (restore && !root.empty() && type == DeviceTypeQel &&
      (options == DEOptionRestore || options == DEOptionContentRestore)) {
    root = HeaderSubFolder(root);
  }
  return root;
}

// A backup of another phone goes into a folder of its own below the gallery
// root, named by the backup's header. Only a plain name is taken: a header
// could name any folder otherwise.
std::u16string CDEHandlerUF::HeaderSubFolder(const std::u16string& galleryRoot) {
  DE_FILE_INFO info{};
  info.cbSize = sizeof(info);
  // Without a readable header there is nothing to name a folder by, and the files go straight into
  // the gallery root.
  if (GetFileInfo(&info) != ResultOk) return galleryRoot;
  core::OnScopeExit release([&info] { backup::FreeFileInfo(info); });
  if (TextOf(info.string5) == TextOf(Device()->InfoString(3))) return galleryRoot;
  // A folder that already exists is as good as a new one, so repeated restores share it. The
  // result is handed out as well, since the caller must tell a refused name from the end of the
  // run.
  auto tryFolder = [&](const std::u16string& name, uint32_t& result) {
    result =
        backup::IsPlainName(name) ? OstrumCreateFolder(session_, name.c_str(), galleryRoot.c_str()) : ErrorBadArgument;
    return result == ResultOk || result == ErrorFolderExists;
  };
  uint32_t result = 0;
  const std::u16string byModel(TextOf(info.string3));
  if (tryFolder(byModel, result)) return galleryRoot + byModel + u'\\';
  if (EndsTheRun(result)) return {};
  // Second choice when the model name is refused: an identity of 123 gives the folder Phone(123).
  // If that fails too, the empty answer makes the memory unsupported.
  const std::u16string byIdentity = u"Phone(" + std::u16string(TextOf(info.deviceIdentity)) + u")";
  if (tryFolder(byIdentity, result)) return galleryRoot + byIdentity + u'\\';
  return {};
}

// --- Backup ----------------------------------------------------------------------

uint32_t CDEHandlerUF::ForEachMemory(uint32_t memories, bool backup,
                                     const std::function<uint32_t(const Memory&)>& handle) {
  // Outcome of the memory handled last. It is the answer only if the run ended early, or if no
  // loss was recorded and no memory succeeded.
  uint32_t result = ResultOk;
  // The first memory whose section did not reach the file, or whose files
  // the file holds did not all reach the phone.
  uint32_t firstLoss = ResultOk;
  bool someSucceeded = false;
  for (const Memory& memory : kMemories) {
    if ((memories & memory.bit) == 0) continue;
    // Only a backup stops before the remaining memories; a cancel that came
    // after the last file of a memory leaves the later ones untouched too.
    if (backup && (EndsTheRun(result) || cancel_.load())) {
      if (!EndsTheRun(result)) result = ErrorCancelled;
      break;
    }
    Tell(DEPhaseSectionBegin, memory.bit, 0);
    // Has to be set before the handler runs, because the file messages and transfer callbacks take
    // the memory from here.
    memoryBit_.store(memory.bit);
    const uint32_t step = handle(memory);
    if (IsFailure(step)) {
      Tell(DEPhaseError, memory.bit, step);
    } else {
      someSucceeded = true;
    }
    // A memory without files is reported, then not counted as a failure.
    result = backup && step == ErrorNotFound ? ResultOk : step;
    // In a restore, a selected memory that the backup file does not hold is no loss. Only the
    // first loss is kept; later ones do not replace it.
    if (firstLoss == ResultOk && (backup || HoldsMemory(memory)) && LosesSection(result, !backup)) firstLoss = result;
    Tell(DEPhaseSectionEnd, memory.bit, 0);
  }
  // The order sets the priority: a cancel or lost connection comes first, then the first loss,
  // then any success. If the phone memory succeeds and the disk fails in a way LosesSection does
  // not count, the answer is ResultOk.
  if (EndsTheRun(result)) return result;
  if (firstLoss != ResultOk) return firstLoss;
  return someSucceeded ? ResultOk : result;
}

// Mirrors the choice of section in RestoreMemories, fallback included; the two have to change
// together.
bool CDEHandlerUF::HoldsMemory(const Memory& memory) const {
  if (HasSection(*memory.section)) return true;
  return options_.load() == DEOptionContentRestore && memory.contentRestoreFallback != nullptr &&
         HasSection(*memory.contentRestoreFallback);
}

uint32_t CDEHandlerUF::BackupMemories(const OSTRUM_FOLDER_LISTING& topLevel, uint32_t memories) {
  return ForEachMemory(memories, true, [&](const Memory& memory) {
    const std::u16string root = LocateGalleryRoot(topLevel, memory, false);
    return root.empty() ? ErrorNotSupported : BackupFolderTree(root, *memory.section);
  });
}

// Stores one memory as a section with file data first and index second, because offsets and check
// words are known only once the bytes are written. The tree is listed before the section begins,
// so a failed listing leaves nothing to undo.
uint32_t CDEHandlerUF::BackupFolderTree(const std::u16string& galleryRoot, const GUID& section) {
  Listing tree;
  const uint32_t listed =
      OstrumGetFolderListing(session_, OstrumListingWholeTree, 0, galleryRoot.c_str(), &tree.root, 0);
  if (listed != ResultOk) return listed;
  const uint32_t begun = BeginSection(section);
  if (begun != ResultOk) return begun;
  const uint32_t dataBegun = BeginSubItem(backup::XrbSubItemFileData);
  if (dataBegun != ResultOk) {
    AbortSection();
    return dataBegun;
  }
  memoryProgress_ = 0.0;
  totalBytes_ = tree.root.folder != nullptr ? tree.root.folder->treeByteSize : 0;
  ClearCurrentIndex();
  // Whatever ends the walk, the section is cut off before the file is closed.
  const uint32_t walked = core::Guarded([&] { return BackupFolderFiles(galleryRoot, tree.root); });
  // A walk that stored no file takes its section back as well. ForEachMemory reports the
  // ErrorNotFound but does not count it as a failure.
  if (IsFailure(walked) || current_.empty()) {
    CloseSubItem();
    AbortSection();
    ClearCurrentIndex();
    return IsFailure(walked) ? walked : ErrorNotFound;
  }
  // The count must be taken before WriteFileIndex, which moves the entries out of current_ and
  // leaves it empty.
  SetSectionItemCount(static_cast<uint32_t>(current_.size()));
  EndSubItem();
  // WriteFileIndex appends the entries even if writing them fails, so the old length is needed to
  // drop them. With 10 entries before and 5 added, a failed close cuts the list back to 10. The
  // minimum keeps the resize from ever adding null entries.
  const size_t accumulatedBefore = accumulated_.size();
  uint32_t result = WriteFileIndex(section);
  if (result == ResultOk) {
    result = CloseSection();
  } else {
    AbortSection();
  }
  // A section that did not reach the file names no file of the run.
  if (result != ResultOk) {
    accumulated_.resize(std::min(accumulated_.size(), accumulatedBefore));
    ClearCurrentIndex();
  }
  return result;
}

uint32_t CDEHandlerUF::BackupFolderFiles(const std::u16string& galleryRoot, const OSTRUM_FOLDER_LISTING& node) {
  const uint32_t memory = memoryBit_.load();
  std::u16string relative;
  // The phone listed a folder outside the tree asked for: nothing of it is stored.
  if (!backup::FolderBelowRoot(galleryRoot, TextOf(node.folderPath), relative)) {
    Tell(DEPhaseError, memory, ErrorBadArgument, node.folderPath);
    // ResultOk lets the neighbouring folders go on; this folder and its subfolders are left out.
    return ResultOk;
  }
  uint32_t result = ResultOk;
  for (uint32_t i = 0; node.files != nullptr && i < node.fileCount; ++i) {
    const OSTRUM_FILE_INFO& file = node.files[i];
    if (cancel_.load()) return ErrorCancelled;
    // A protected file gets the same begin, error and end messages as a failed copy, but no entry.
    // Its size still counts towards the progress below.
    if (IsProtected(file.attributes)) {
      const std::u16string path = relative + std::u16string(TextOf(file.name));
      Tell(DEPhaseSectionBegin, memory | kFileDetail, 0, path.c_str());
      Tell(DEPhaseError, memory | kFileDetail, ErrorFileSkipped, path.c_str());
      Tell(DEPhaseSectionEnd, memory | kFileDetail, 0, path.c_str());
    } else {
      auto entry = std::make_unique<XrbFileIndexEntry>();
      entry->folder = NewString(relative);
      entry->name = NewString(TextOf(file.name));
      entry->attributes = file.attributes;
      entry->modified = file.modified;
      entry->size = file.size;
      uint32_t copied = CopyFileIntoSection(node.folderPath, *entry);
      if (IsFailure(copied) && !EndsTheRun(copied)) {
        // The second try takes its own offset, so bytes the first one left in the section are not
        // referred to by the entry.
        Sleep(kRetryPauseMs);
        copied = CopyFileIntoSection(node.folderPath, *entry);
      }
      if (EndsTheRun(copied)) return copied;
      // Only a copied file enters the index. One that failed twice has been reported and does not
      // fail the walk.
      if (copied == ResultOk) current_.push_back(std::move(entry));
      result = ResultOk;
    }
    // Uses the listed size, since the total comes from the phone's listing too.
    AdvanceMemoryProgress(file.size);
  }
  for (uint32_t i = 0; node.subFolders != nullptr && i < node.subFolderCount; ++i) {
    result = BackupFolderFiles(galleryRoot, node.subFolders[i]);
    if (EndsTheRun(result)) return result;
  }
  return result;
}

uint32_t CDEHandlerUF::CopyFileIntoSection(const WCHAR* deviceFolder, XrbFileIndexEntry& entry) {
  const std::u16string text = backup::EntryPath(entry);
  SetCurrentFile(text);
  const uint32_t memory = memoryBit_.load();
  Tell(DEPhaseSectionBegin, memory | kFileDetail, 0, text.c_str());
  // The guard keeps an exception from skipping the end message and the clearing of the current
  // file. A size of 4,999,999 is copied in memory, 5,000,000 through a temporary file.
  const uint32_t result = core::Guarded([&] {
    return entry.size < kLargeFileSize ? CopySmallFile(deviceFolder, entry, text)
                                       : CopyLargeFile(deviceFolder, entry, text);
  });
  Tell(DEPhaseSectionEnd, memory | kFileDetail, 0, text.c_str());
  SetCurrentFile({});
  return result;
}

uint32_t CDEHandlerUF::CopySmallFile(const WCHAR* deviceFolder, XrbFileIndexEntry& entry, const std::u16string& text) {
  FileRecord record;
  record.info.name = OstrumAllocString(entry.name ? entry.name.get() : u"");
  if (record.info.name == nullptr) throw uint32_t{ErrorOutOfMemory};
  uint8_t* buffer = nullptr;
  const uint32_t read = OstrumReadFile(session_, &record.info, &buffer, 0, deviceFolder);
  // Releases the library's buffer on each way out, including a failed write.
  core::OnScopeExit freeBuffer([&buffer] { OstrumFreeBuffer(buffer); });
  if (read != ResultOk) return FileFailed(read, text);
  // What the read returned replaces the values from the listing, as the file may have changed
  // since. The size must be the one that belongs to this buffer.
  entry.attributes = record.info.attributes;
  entry.modified = record.info.modified;
  entry.size = record.info.size;
  entry.checkWord = backup::CheckWordOf(buffer, entry.size);
  // Taken before the write, which moves the position. An empty file writes nothing but still gets
  // an entry.
  entry.offset = GetPosition();
  return entry.size == 0 ? ResultOk : WriteBytes(entry.size, buffer);
}

// The copy ends at the end of the temporary file: a file the phone gave
// shorter than listed is stored as it came, and the entry says how long.
uint32_t CDEHandlerUF::CopyLargeFile(const WCHAR* deviceFolder, XrbFileIndexEntry& entry, const std::u16string& text) {
  auto failed = [&](uint32_t code) { return FileFailed(code, text); };
  backup::TemporaryFile temporary;
  if (temporary.Create(kTemporaryPrefix) != ResultOk) return failed(ErrorUnexpected);
  // Allocated ahead of the transfer, so a lack of memory ends the attempt before the phone copies
  // anything.
  backup::HeapBlock chunk(heap_.get(), kChunkSize);
  // A cancel that came before the copy began finds no transfer to break off.
  if (cancel_.load()) return failed(ErrorCancelled);
  const WCHAR* name = entry.name ? entry.name.get() : u"";
  const uint32_t copied = OstrumCopyFile(session_, OstrumCopyToPcFolder, name, deviceFolder, temporary.Path());
  if (copied != ResultOk) {
    FileFailed(copied, text);
    return failed(copied);
  }
  backup::ContainerFile file;
  uint32_t result = file.Open(temporary.Path(), GENERIC_READ, 0, OPEN_EXISTING);
  if (result != ResultOk) return failed(result);
  uint8_t first[sizeof(uint32_t)] = {};
  uint32_t got = 0;
  result = file.Read(first, sizeof(first), got);
  // Back to the start after reading the bytes for the check word; otherwise the stored copy would
  // lack them.
  if (result == ResultOk) result = file.Seek(0);
  if (result != ResultOk) return failed(result);
  entry.checkWord = backup::CheckWordOf(first, got);
  entry.offset = GetPosition();
  uint64_t stored = 0;
  // A file listed with 20,000,000 bytes is read as 8, 8 and 4 million. If the temporary file ends
  // at 18,000,000, the third read brings 2 million, which are stored before the short read ends
  // the loop.
  while (stored < entry.size) {
    const uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(kChunkSize, entry.size - stored));
    result = file.Read(chunk.Get(), wanted, got);
    if (result != ResultOk || got == 0) break;
    result = WriteBytes(got, chunk.Get());
    if (result != ResultOk) break;
    stored += got;
    Tell(DEPhaseProgress, memoryBit_.load() | kFileDetail, kBackupChunkPercent, text.c_str());
    if (cancel_.load()) {
      result = ErrorCancelled;
      break;
    }
    if (got < wanted) break;
  }
  entry.size = static_cast<uint32_t>(stored);
  return result == ResultOk ? ResultOk : failed(result);
}

// --- Restore ---------------------------------------------------------------------

uint32_t CDEHandlerUF::RestoreMemories(const OSTRUM_FOLDER_LISTING& topLevel, uint32_t memories) {
  return ForEachMemory(memories, false, [&](const Memory& memory) {
    const GUID* section = memory.section;
    // The index is read before the root is located, because locating it may create a folder on the
    // phone. A memory without a stored section thus leaves no folder behind.
    uint32_t step = ReadFileIndex(section);
    if (step != ResultOk && options_.load() == DEOptionContentRestore && memory.contentRestoreFallback != nullptr) {
      // The section is remembered along with its index, since the offsets read from one section
      // are valid only against its own file data.
      section = memory.contentRestoreFallback;
      step = ReadFileIndex(section);
    }
    if (step != ResultOk) return step;
    const std::u16string root = LocateGalleryRoot(topLevel, memory, true);
    return root.empty() ? ErrorNotSupported : RestoreFolderTree(root, *section);
  });
}

uint32_t CDEHandlerUF::WithSubItem(const GUID& section, uint32_t id,
                                   const std::function<uint32_t(uint64_t begin, uint64_t end)>& body) {
  // Opens a section, looks up one sub-item and hands its extent to the body. The body's result is
  // the answer once the extent is known.
  const uint32_t opened = OpenSection(section);
  if (opened != ResultOk) return opened;
  // Registered only after the section opened, and then run on each way out, including an exception
  // from the body.
  core::OnScopeExit close([this] {
    EndSubItem();
    CloseSection();
  });
  const uint32_t found = FindSubItem(id);
  if (found != ResultOk) return found;
  uint64_t begin = 0, end = 0;
  const uint32_t extent = GetSubItemExtent(id, &begin, &end);
  return extent != ResultOk ? extent : body(begin, end);
}

// Expects current_ to hold the index of this same section; ReadFileIndex has opened and closed the
// section once already to fill it.
uint32_t CDEHandlerUF::RestoreFolderTree(const std::u16string& galleryRoot, const GUID& section) {
  return WithSubItem(section, backup::XrbSubItemFileData, [&](uint64_t dataBegin, uint64_t dataEnd) {
    return RestoreEntries(galleryRoot, dataBegin, dataEnd);
  });
}

uint32_t CDEHandlerUF::RestoreEntries(const std::u16string& galleryRoot, uint64_t dataBegin, uint64_t dataEnd) {
  memoryProgress_ = 0.0;
  totalBytes_ = 0;
  // The total comes from the index rather than the phone, so the sizes added after each entry
  // match it.
  for (const auto& entry : current_) totalBytes_ += entry->size;
  // A file that does not reach the phone leaves the others to go on and
  // is the memory's answer.
  uint32_t firstFailure = ResultOk;
  for (const auto& entry : current_) {
    if (cancel_.load()) return ErrorCancelled;
    const uint32_t result = RestoreEntry(galleryRoot, *entry, dataBegin, dataEnd);
    if (EndsTheRun(result)) return result;
    if (firstFailure == ResultOk && IsFailure(result)) firstFailure = result;
    AdvanceMemoryProgress(entry->size);
  }
  return firstFailure;
}

// A stored entry reaches the phone only with names that stay below the
// gallery root and bytes that lie inside the section's file data.
uint32_t CDEHandlerUF::RestoreEntry(const std::u16string& galleryRoot, XrbFileIndexEntry& entry, uint64_t dataBegin,
                                    uint64_t dataEnd) {
  if (Device()->DeviceType() != DeviceTypeQel && entry.folder) {
    // Cleaned before the checks below, so that they judge the folder that will be used. The entry
    // itself is changed, and later lookups see the cleaned folder too.
    entry.folder = NewString(backup::CleanStoredFolder(TextOf(entry.folder)));
  }
  const bool namesSafe = backup::IsSafeStoredFolder(TextOf(entry.folder)) && backup::IsPlainName(TextOf(entry.name));
  // A refused entry is announced like an attempted one but not retried, as a second look would
  // find the same names and offsets.
  if (!namesSafe || !backup::EntryLiesWithin(entry, dataBegin, dataEnd)) {
    const std::u16string text = backup::EntryPath(entry);
    const uint32_t detail = memoryBit_.load() | kFileDetail;
    Tell(DEPhaseSectionBegin, detail, 0, text.c_str());
    Tell(DEPhaseError, detail, ErrorBadBackupFile, text.c_str());
    Tell(DEPhaseSectionEnd, detail, 0, text.c_str());
    return ErrorBadBackupFile;
  }
  uint32_t result = RestoreFile(galleryRoot, entry);
  if (IsFailure(result) && !EndsTheRun(result)) {
    Sleep(kRetryPauseMs);
    result = RestoreFile(galleryRoot, entry);
  }
  return result;
}

uint32_t CDEHandlerUF::RestoreFile(const std::u16string& galleryRoot, const XrbFileIndexEntry& entry) {
  const std::u16string text = backup::EntryPath(entry);
  SetCurrentFile(text);
  const uint32_t detail = memoryBit_.load() | kFileDetail;
  Tell(DEPhaseSectionBegin, detail, 0, text.c_str());
  // Every attempt that does not write the file says so, whatever stopped it.
  const uint32_t result = core::Guarded([&] { return WriteFileToDevice(galleryRoot, entry, text); });
  // The functions that write to the phone only return their codes; this is where a failed attempt
  // gets its error message.
  if (IsFailure(result)) FileFailed(result, text);
  Tell(DEPhaseSectionEnd, detail, 0, text.c_str());
  SetCurrentFile({});
  return result;
}

uint32_t CDEHandlerUF::WriteFileToDevice(const std::u16string& galleryRoot, const XrbFileIndexEntry& entry,
                                         const std::u16string& text) {
  // At most four bytes are compared: a file of 3 bytes checks 3, an empty one none. This comes
  // before any call to the phone, so a mismatch changes nothing there.
  const uint32_t checked = static_cast<uint32_t>(std::min<uint64_t>(entry.size, sizeof(uint32_t)));
  uint8_t first[sizeof(uint32_t)] = {};
  if (checked != 0 && (ReadAt(entry.offset, checked, first) != ResultOk ||
                       !backup::MatchesCheckWord(entry.checkWord, first, checked))) {
    return ErrorShortRead;
  }
  const std::u16string folder(TextOf(entry.folder));
  const std::u16string target = galleryRoot + folder;
  // Remains true for files directly in the gallery root, which needs no creating.
  bool folderExisted = true;
  if (!folder.empty()) {
    WCHAR* current = nullptr;
    // Consecutive files of one folder find it current already and save the call that enters it.
    const bool alreadyThere = OstrumGetCurrentFolder(session_, &current) == ResultOk && TextOf(current) == target;
    OstrumFreeString(current);
    if (!alreadyThere) {
      const uint32_t entered = OstrumSetCurrentFolder(session_, target.c_str());
      if (IsFailure(entered)) {
        if (EndsTheRun(entered)) return entered;
        // Being unable to enter the folder is taken to mean that it does not exist. A folder made
        // just now cannot hold an older copy, so the comparison below is skipped.
        folderExisted = false;
        const uint32_t created = backup::CreateDeviceFolders(session_, galleryRoot, folder);
        if (created != ResultOk) return created;
      }
    }
  }
  // Equal size and time count as the same file, which is left alone and reported as restored; the
  // contents are not compared. A file of 1024 bytes is written each time, one of 1025 is compared
  // first.
  if (entry.size > kCompareAboveSize && folderExisted) {
    FileRecord existing;
    if (OstrumGetFileInfo(session_, entry.name.get(), &existing.info, target.c_str()) == ResultOk &&
        existing.info.size == entry.size && SameTime(existing.info.modified, entry.modified)) {
      return ResultOk;
    }
  }
  return entry.size < kLargeFileSize ? WriteSmallFile(target, entry) : WriteLargeFile(target, entry, text);
}

uint32_t CDEHandlerUF::WriteSmallFile(const std::u16string& target, const XrbFileIndexEntry& entry) {
  // At least one byte is requested, so an empty file also has a block to pass to the phone.
  backup::HeapBlock buffer(heap_.get(), std::max<SIZE_T>(entry.size, 1));
  if (entry.size != 0) {
    const uint32_t read = ReadAt(entry.offset, entry.size, buffer.Get());
    if (read != ResultOk) return read;
  }
  OSTRUM_FILE_INFO record{};
  // The name is borrowed: the entry goes on owning it, and this plain record does not free it.
  record.name = entry.name.get();
  record.attributes = entry.attributes;
  record.modified = entry.modified;
  record.size = entry.size;
  return OstrumWriteFile(session_, &record, buffer.Get(), target.c_str());
}

// Gathers the stored bytes in a temporary file on the PC and gives the phone that file as a whole.
// A cancel or read error on the way leaves the phone without a partial file.
uint32_t CDEHandlerUF::WriteLargeFile(const std::u16string& target, const XrbFileIndexEntry& entry,
                                      const std::u16string& text) {
  backup::TemporaryFile temporary;
  if (temporary.Create(kTemporaryPrefix) != ResultOk) return ErrorUnexpected;
  backup::HeapBlock chunk(heap_.get(), kChunkSize);
  backup::ContainerFile file;
  uint32_t result = file.Open(temporary.Path(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  if (result != ResultOk) return result;
  for (uint64_t done = 0; done < entry.size;) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(kChunkSize, entry.size - done));
    result = ReadAt(entry.offset + done, count, chunk.Get());
    if (result == ResultOk) result = file.Write(chunk.Get(), count);
    if (result != ResultOk) return result;
    done += count;
    Tell(DEPhaseProgress, memoryBit_.load() | kFileDetail, kRestoreChunkValue, text.c_str());
    if (cancel_.load()) return ErrorCancelled;
  }
  // The copy call takes no time of its own, so the stored one is put on the temporary file first.
  // The file was opened without sharing and must be closed before the library can read it.
  result = file.SetTimes(entry.modified);
  file.Close();
  if (result == ResultOk) {
    result = OstrumCopyFile(session_, OstrumCopyToPhone, entry.name.get(), temporary.Path(), target.c_str());
  }
  return result;
}

// --- File index ------------------------------------------------------------------

uint32_t CDEHandlerUF::WriteFileIndex(const GUID&) {
  return core::Guarded([&]() -> uint32_t {
    const uint32_t begun = BeginSubItem(backup::XrbSubItemFileIndex);
    if (begun != ResultOk) return begun;
    const uint32_t written = backup::WriteFileIndexPayload(*this, current_);
    EndSubItem();
    // Moves the entries out of current_ even if the payload failed; BackupFolderTree cuts them off
    // again in that case.
    AppendCurrentIndex();
    return written;
  });
}

uint32_t CDEHandlerUF::ReadFileIndex(const GUID* section) {
  return core::Guarded([&]() -> uint32_t {
    // Cleared ahead of the other steps, so a section that cannot be opened does not leave the
    // previous memory's entries behind.
    ClearCurrentIndex();
    if (section == nullptr) return ErrorBadPointer;
    return WithSubItem(*section, backup::XrbSubItemFileIndex,
                       [this](uint64_t, uint64_t end) { return backup::ReadFileIndexPayload(*this, end, current_); });
  });
}

uint32_t CDEHandlerUF::ListUserFileSections() {
  ClearAccumulatedIndex();
  for (const Memory& memory : kMemories) {
    // The result is not looked at: a memory without a section adds nothing and does not stop the
    // others.
    ReadFileIndex(memory.section);
    AppendCurrentIndex();
  }
  return ResultOk;
}

void CDEHandlerUF::AppendCurrentIndex() {
  // Only the pointers move, so the address of an entry stays the same. Clearing current_ then
  // removes the null pointers left behind.
  for (auto& entry : current_) accumulated_.push_back(std::move(entry));
  current_.clear();
}

// --- File manager ----------------------------------------------------------------

const XrbFileIndexEntry* CDEHandlerUF::FirstEntryIn(std::u16string_view text) const {
  // Looks for each stored path inside the text, not the other way round: a text of X\Images\a.jpg
  // matches the entry path Images\a.jpg. The first match in list order wins, even if a later path
  // is longer. The pointer belongs to accumulated_ and ends with its entry.
  for (const auto& entry : accumulated_) {
    const std::u16string path = backup::EntryPath(*entry);
    if (!path.empty() && text.find(path) != std::u16string_view::npos) return entry.get();
  }
  return nullptr;
}

uint32_t CDEHandlerUF::FindFile(const OSTRUM_FILE_INFO* file) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(file);
    for (const auto& entry : accumulated_) {
      // The folder is not compared, so a file of the same name, size and time in another folder
      // also counts as found.
      if (TextOf(entry->name) == TextOf(file->name) && entry->size == file->size &&
          SameTime(entry->modified, file->modified)) {
        return ResultOk;
      }
    }
    return ErrorNotFound;
  });
}

uint32_t CDEHandlerUF::FindByName(BSTR* text, uint32_t size) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(text);
    // The caller's string is taken over and its variable set to null, so it is freed whether or
    // not an entry is found.
    const platform::BstrOwner owned(std::exchange(*text, nullptr));
    const XrbFileIndexEntry* entry = FirstEntryIn(TextOf(owned));
    if (entry == nullptr) return ErrorNotFound;
    // A size of 0 accepts the entry whatever its size. Only the first matching entry is tested,
    // not later ones of another size.
    return size == 0 || size == entry->size ? ResultOk : ErrorNotFound;
  });
}

uint32_t CDEHandlerUF::OpenFileForName(BSTR* text, BSTR* pcPath) {
  return core::Guarded([&]() -> uint32_t {
    // Both pointers are checked before either string is taken, so a null argument leaves the
    // caller's strings untouched.
    core::CheckPointer(text);
    core::CheckPointer(pcPath);
    const platform::BstrOwner ownedText(std::exchange(*text, nullptr));
    const platform::BstrOwner ownedPath(std::exchange(*pcPath, nullptr));
    const XrbFileIndexEntry* entry = FirstEntryIn(TextOf(ownedText));
    // Without a match no file is created, and the answer is still ResultOk.
    if (entry == nullptr) return ResultOk;
    backup::ContainerFile file;
    const uint32_t created = file.Open(ownedPath.get(), GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (created != ResultOk) return created;
    return ReadEntryBytes(*entry, [&file](const void* bytes, uint32_t count) { return file.Write(bytes, count); });
  });
}

// The bytes are read from the section being worked on, or else from the
// user-file section whose file data holds them, opened for the length of the
// read: they never come from outside a section.
uint32_t CDEHandlerUF::ReadEntryBytes(const XrbFileIndexEntry& entry,
                                      const std::function<uint32_t(const void*, uint32_t)>& write) {
  auto copy = [&]() -> uint32_t {
    // Does not use the handler's heap, which exists only during a run, while lookups also come
    // outside one. The buffer holds between 1 and 8,000,000 bytes.
    std::vector<uint8_t> chunk(std::min<uint32_t>(std::max<uint32_t>(entry.size, 1), kChunkSize));
    for (uint64_t done = 0; done < entry.size;) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(chunk.size(), entry.size - done));
      // Failures leave the loop as exceptions, so a caller has to run below core::Guarded, as
      // OpenFileForName does.
      core::ThrowIfFailed(ReadAt(entry.offset + done, count, chunk.data()));
      core::ThrowIfFailed(write(chunk.data(), count));
      done += count;
    }
    return ResultOk;
  };
  // A section already open is the only one tried, as opening another would disturb the work on it.
  if (IsSectionOpen()) {
    uint64_t begin = 0, end = 0;
    const bool inside = GetSubItemExtent(backup::XrbSubItemFileData, &begin, &end) == ResultOk &&
                        backup::EntryLiesWithin(entry, begin, end);
    return inside ? copy() : ErrorBadBackupFile;
  }
  for (const Memory& memory : kMemories) {
    // Tells apart a section that does not hold the bytes, where the search goes on, from a copy
    // that was started here, whose result is final.
    bool inside = false;
    const uint32_t result = WithSubItem(*memory.section, backup::XrbSubItemFileData, [&](uint64_t begin, uint64_t end) {
      inside = backup::EntryLiesWithin(entry, begin, end);
      return inside ? copy() : ErrorBadBackupFile;
    });
    if (inside) return result;
  }
  return ErrorBadBackupFile;
}
