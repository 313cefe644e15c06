// Phone files that a stored field refers to by the id of the phone's file
// table (a contact's picture, a setting's ringtone): the file read into the
// section beside the field, and on restore written back and registered
// again, its new id taking the stored one's place.
#include <algorithm>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/SettingsSection.h"
#include "core/vesk/VeskApi.h"
#include "outside/VeskPhonebook.h"
#include "platform/Owners.h"

namespace {

// Backup asks the phone which path stands behind an id, then writes a type byte followed by the
// file's record. It writes the path alone when the same path came up before in the caller's list,
// or when the caller allows it and the read fails in one of a few known ways. Restore runs the
// other way: the record is written to the phone first, and the path it landed on is then
// registered to obtain a new id.
constexpr uint32_t kReferenceDetail = 0;

std::u16string TextOf(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Reads that leave the path to be stored in place of the file.
bool LeavesPathOnly(uint32_t result) {
  return result == ErrorFileSkipped || result == ErrorAccessDenied || result == ErrorFolderNotFound;
}

}  // namespace

// A miss also adds the path, so asking about the same path twice answers false and then true.
// Paths are compared exactly, letter case included.
bool CDEHandlerQel::IsPathSeen(std::vector<std::u16string>& paths, const std::u16string& path) {
  if (std::find(paths.begin(), paths.end(), path) != paths.end()) return true;
  paths.push_back(path);
  return false;
}

uint32_t CDEHandlerQel::BackupReferencedFile(uint32_t value, uint8_t type, bool pathOnly,
                                             std::vector<std::u16string>* storedPaths) {
  if (!Connected()) return ErrorBadHandle;
  uint32_t result = OpenFileSystem();
  if (result != ResultOk) return result;
  CONTACT_PICTURE_MSG asked{ContactPictureMsgSize, value, nullptr};
  result = Send(VeskMsgContactPicture, &asked);
  // Takes over the path before any result is looked at, so the early returns below release it too.
  const platform::BstrOwner path(asked.path);
  if (result != ResultOk) return result;
  if (Cancelled()) return ErrorCancelled;
  if (path == nullptr) return ErrorBadArgument;
  const auto writePath = [&] {
    uint32_t written = Stored(WriteByte(type));
    if (written == ResultOk) written = Stored(WriteString(path.get()));
    return written;
  };
  // A later reference to the same path stores three things, the path-only marker, the type and the
  // path, in place of a second copy of the file.
  if (storedPaths != nullptr && IsPathSeen(*storedPaths, TextOf(path.get()))) {
    const uint32_t marked = Stored(WriteByte(backup::qel::kStoredPathOnly));
    return marked != ResultOk ? marked : writePath();
  }
  BSTR madeFull = nullptr;
  result = NormalizeDevicePath(true, path.get(), &madeFull);
  const platform::BstrOwner full(madeFull);
  BSTR madeFolder = nullptr;
  BSTR madeName = nullptr;
  if (result == ResultOk) result = SplitPath(full.get(), &madeFolder, &madeName, true);
  const platform::BstrOwner folder(madeFolder);
  const platform::BstrOwner name(madeName);
  if (result != ResultOk) return result;
  // The place of the type byte is kept because the marker may have to replace it once the read has
  // failed. The patched form then reads marker, type, path, just as for a path seen before.
  const uint64_t typeAt = GetPosition();
  result = Stored(WriteByte(type));
  if (result != ResultOk) return result;
  const uint32_t read = BackupDeviceFile(folder.get(), name.get(), false, kReferenceDetail);
  if (read == ResultOk) return ResultOk;
  if (pathOnly && LeavesPathOnly(read)) {
    const uint8_t marker = backup::qel::kStoredPathOnly;
    result = Stored(WriteAt(typeAt, sizeof marker, &marker));
    return result != ResultOk ? result : writePath();
  }
  // A failure that ends the run goes to the caller. Any other is answered as ResultOk once the
  // unreadable form is written, so the field keeps its place in the section.
  if (MapError(read) != ResultOk) return read;
  // The unreadable form: an empty folder where the record would begin.
  return Stored(WriteWord(0));
}

uint32_t CDEHandlerQel::RestoreReferencedFile(bool clear, uint32_t* id, backup::qel::RestoredPaths* paths) {
  if (id != nullptr) *id = 0;
  backup::qel::RestoredPaths own;
  backup::qel::RestoredPaths& written = paths != nullptr ? *paths : own;
  const size_t before = written.written.size();
  const std::u16string drive = backup::qel::StoredRecordDrive(*this);
  const uint32_t result = WriteDeviceFile(drive.c_str(), &written, true, clear);
  if (result != ResultOk) return result;
  // The list may already hold paths from earlier calls, so its growth shows that this call wrote a
  // file. Without the check, back() could name an older file or read an empty list.
  if (written.written.size() == before) return ErrorNotFound;
  uint32_t registered = 0;
  const uint32_t made = RegisterContactPicture(written.written.back().c_str(), &registered);
  if (made == ResultOk && id != nullptr) *id = registered;
  return made;
}

uint32_t CDEHandlerQel::RegisterContactPicture(const WCHAR* path, uint32_t* id) {
  if (id != nullptr) *id = 0;
  if (!Connected()) return ErrorBadHandle;
  BSTR madeBare = nullptr;
  // Registration takes the path normalized with false, where the backup normalizes with true
  // before it splits the path.
  uint32_t result = NormalizeDevicePath(false, path, &madeBare);
  const platform::BstrOwner bare(madeBare);
  if (result != ResultOk) return result;
  CONTACT_PICTURE_WRITE_MSG request{ContactPictureWriteMsgSize, 0, bare.get(), 0, 0};
  result = Send(VeskMsgContactPictureWrite, &request);
  if (result == ResultOk && id != nullptr) *id = request.pictureId;
  return result;
}
