/*
 * Presents host folders as the drives of a phone: phone paths are resolved to host paths without
 * regard to case, and the device description adds attributes, MIME types, memory sizes and planned
 * faults. Lookups go through ExistingFile or ExistingFolder, which throw a uint32_t status when
 * the path does not fit. A write has three steps: StageWrite checks and picks a hidden name, the
 * bytes are written there, and CommitWrite puts the file in place. Commits, deletions and new
 * folders happen under the world lock and are journalled, and the description's entries follow
 * where they are affected.
 */
#include "sim/phone/PhoneFileSystem.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/phone/DriveIndex.h"
#include "sim/phone/Faults.h"
#include "sim/phone/FileTimes.h"
#include "sim/phone/WriteJournal.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

struct MimeByExtension {
  const char16_t* extension;
  const char16_t* mimeType;
};

const MimeByExtension kMimeTypes[] = {
    {u".jpg", u"image/jpeg"}, {u".jpeg", u"image/jpeg"}, {u".png", u"image/png"},   {u".gif", u"image/gif"},
    {u".bmp", u"image/bmp"},  {u".mid", u"audio/midi"},  {u".mp3", u"audio/mpeg"},  {u".amr", u"audio/amr"},
    {u".3gp", u"video/3gpp"}, {u".mp4", u"video/mp4"},   {u".txt", u"text/plain"},  {u".xml", u"text/xml"},
    {u".vcf", u"text/x-vcard"},
};

std::u16string MimeTypeOf(std::u16string_view name) {
  for (const auto& entry : kMimeTypes) {
    const std::u16string_view extension = entry.extension;
    // Case is ignored, so "Photo.JPG" gets image/jpeg. A name that is nothing but an extension,
    // such as ".jpg", gets no type.
    if (name.size() > extension.size() && SameNameNoCase(name.substr(name.size() - extension.size()), extension))
      return entry.mimeType;
  }
  return {};
}

std::u16string HostName(const fs::path& path) { return PhoneNameOf(path.filename().string()); }

std::u16string FoldedKey(std::string_view path) { return FoldedName(platform::Utf8ToUtf16(path)); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// symlink_status looks at the entry itself, so a symbolic link is neither a plain folder nor a
// plain file and stays out of the listings. An entry that cannot be examined is treated the same
// way.
bool IsPlainFolder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(fs::symlink_status(path, error));
}

bool IsPlainFile(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(fs::symlink_status(path, error));
}

// Host names that are not phone names: the staging files of unfinished writes.
bool IsHidden(const fs::path& path) { return path.filename().string().starts_with(".ostrum-"); }

bool SamePath(const std::string& left, const std::string& right) {
  return SameNameNoCase(platform::Utf8ToUtf16(left), platform::Utf8ToUtf16(right));
}

// Searches the given entries one by one, because the index that FileAttributesOf builds holds
// positions in description_ only.
const PathAttributes* FindEntry(const std::vector<PathAttributes>& entries, const std::string& key) {
  for (const auto& entry : entries) {
    if (SamePath(entry.path, key)) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string HostNameOf(std::u16string_view phoneName) {
  // The host would take these two names for the folder itself and its parent, so their dots are
  // escaped.
  if (phoneName == u"." || phoneName == u"..") return phoneName.size() == 1 ? "%2E" : "%2E%2E";
  std::string host;
  for (char c : platform::Utf16ToUtf8(phoneName)) {
    // The percent sign is escaped as well, or a phone name that contains "%2F" would come back
    // from PhoneNameOf with a slash. "50%/a" becomes "50%25%2Fa".
    if (c == '%' || c == '/') {
      host += c == '%' ? "%25" : "%2F";
    } else {
      host += c;
    }
  }
  return host;
}

std::u16string PhoneNameOf(std::string_view hostName) {
  std::string phone;
  for (size_t i = 0; i < hostName.size(); ++i) {
    // Only a percent sign with two hex digits after it is an escape; otherwise it stands for
    // itself, so "100%" stays "100%".
    if (hostName[i] == '%' && i + 2 < hostName.size() && HexValue(hostName[i + 1]) >= 0 &&
        HexValue(hostName[i + 2]) >= 0) {
      phone += static_cast<char>(HexValue(hostName[i + 1]) * 16 + HexValue(hostName[i + 2]));
      i += 2;
    } else {
      phone += hostName[i];
    }
  }
  // Converted only once the whole name is decoded, since an escape stands for one UTF-8 byte and a
  // character may take several.
  return platform::Utf8ToUtf16(phone);
}

const PathAttributes* PhoneFileSystem::FileAttributesOf(const PhonePath& file) const {
  // Built on the first lookup, from folded path to position in the description's vectors, which
  // makes lookups ignore case. A pointer returned from here holds only until the next
  // SetDescription.
  if (!index_) {
    index_.emplace();
    for (size_t i = 0; i < description_.files.size(); ++i) index_->files.emplace(FoldedKey(description_.files[i].path), i);
    for (size_t i = 0; i < description_.folders.size(); ++i)
      index_->folders.emplace(FoldedKey(description_.folders[i].path), i);
  }
  const auto found = index_->files.find(FoldedKey(DescriptionPath(file)));
  return found == index_->files.end() ? nullptr : &description_.files[found->second];
}

const PathAttributes* PhoneFileSystem::FolderAttributesOf(const PhonePath& folder) const {
  // Called only because it builds the index; its answer is not used.
  FileAttributesOf(folder);
  const auto found = index_->folders.find(FoldedKey(DescriptionPath(folder)));
  return found == index_->folders.end() ? nullptr : &description_.folders[found->second];
}

void PhoneFileSystem::SetDescription(DeviceDescription description) {
  description_ = std::move(description);
  // The positions in the index belong to the old vectors, so it is dropped and built again on the
  // next lookup.
  index_.reset();
}

// The description's entries and the journal name a path by its FileText without the first two
// units; a key to be compared with them has to be made here.
std::string DescriptionPath(const PhonePath& path) { return platform::Utf16ToUtf8(path.FileText().substr(2)); }

PhoneFileSystem::PhoneFileSystem(Device device, DeviceDescription description)
    : device_(std::move(device)), description_(std::move(description)) {}

// Walks the path part by part and corrects each one to the spelling found on the host. A part that
// does not exist keeps the spelling asked for, so the path of a file still to be created resolves
// too.
PhoneFileSystem::ResolvedPath PhoneFileSystem::Resolve(const PhonePath& path) const {
  if (path.IsRoot()) return {device_.Folder(), path};
  if (description_.MemoryOfDrive(static_cast<char>(path.drive)) == nullptr) throw uint32_t{ErrorPathNotFound};
  const fs::path drive = device_.DriveFolder(static_cast<char>(path.drive));
  ResolvedPath resolved{drive, path};
  for (auto& part : resolved.phone.parts) {
    fs::path next = resolved.host / HostNameOf(part);
    std::error_code error;
    // An exact name wins, and the search that ignores case runs only when there is none. Asked for
    // "PHOTOS" where the host has "Photos", both the host path and the phone path take "Photos".
    if (!fs::exists(fs::symlink_status(next, error))) {
      if (const std::string host = EntryNoCase(drive, resolved.host, part); !host.empty()) {
        next = resolved.host / host;
        part = HostName(next);
      }
    }
    resolved.host = next;
  }
  return resolved;
}

fs::path PhoneFileSystem::ExistingFolder(const PhonePath& folder) const {
  const fs::path host = HostPath(folder);
  if (!folder.IsRoot() && !IsPlainFolder(host)) throw uint32_t{ErrorFolderNotFound};
  return host;
}

// Tells the failures apart by status: a bare drive is a bad file name, a folder is denied, and a
// missing file, a link or a staging file is not found.
fs::path PhoneFileSystem::ExistingFile(const PhonePath& file) const {
  if (file.parts.empty()) throw uint32_t{ErrorBadFileName};
  const fs::path host = HostPath(file);
  if (IsPlainFolder(host)) throw uint32_t{ErrorAccessDenied};
  if (!IsPlainFile(host) || IsHidden(host)) throw uint32_t{ErrorFileNotFound};
  return host;
}

// A status thrown on the way counts as not there. Unlike in the listings, a symbolic link does
// count as an entry here.
bool PhoneFileSystem::EntryExists(const PhonePath& path) const {
  try {
    std::error_code error;
    return fs::exists(fs::symlink_status(HostPath(path), error));
  } catch (uint32_t) {
    return false;
  }
}

bool PhoneFileSystem::FolderExists(const PhonePath& folder) const {
  try {
    ExistingFolder(folder);
    return true;
  } catch (uint32_t) {
    return false;
  }
}

std::u16string PhoneFileSystem::MemoryName(char16_t drive) const {
  const auto* memory = description_.MemoryOfDrive(static_cast<char>(drive));
  return memory ? platform::Utf8ToUtf16(memory->name) : std::u16string{};
}

PhoneFolderEntry PhoneFileSystem::FolderInfo(const PhonePath& folder) const {
  const auto resolved = Resolve(folder);
  if (!folder.IsRoot() && !IsPlainFolder(resolved.host)) throw uint32_t{ErrorFolderNotFound};
  // Name and path come from the resolved path and so carry the stored spelling. The modification
  // time starts as 0, which is what the root keeps.
  PhoneFolderEntry entry{resolved.phone.Name(), resolved.phone, FolderAttributes, 0, MemoryName(folder.drive)};
  if (!folder.IsRoot()) {
    entry.modified = WholeSeconds(ToFileTime(fs::last_write_time(resolved.host)));
    if (const auto* listed = FolderAttributesOf(folder)) entry.attributes = listed->attributes;
  }
  return entry;
}

std::vector<PhoneFolderEntry> PhoneFileSystem::Folders(const PhonePath& folder) const {
  std::vector<PhoneFolderEntry> folders;
  if (folder.IsRoot()) {
    for (const auto& memory : description_.memories) {
      PhonePath drive;
      drive.drive = static_cast<char16_t>(memory.drive);
      // A drive that the description lists but that has no folder on the host is skipped.
      if (FolderExists(drive)) folders.push_back(FolderInfo(drive));
    }
    return folders;
  }
  for (const auto& entry : fs::directory_iterator(ExistingFolder(folder))) {
    if (IsPlainFolder(entry.path()) && !IsHidden(entry.path()))
      folders.push_back(FolderInfo(folder.Child(HostName(entry.path()))));
  }
  // directory_iterator promises no order, so the sort makes the listing repeatable. It compares
  // code units, which puts "Z" before "a".
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return folders;
}

PhoneFileEntry PhoneFileSystem::FileEntry(const PhonePath& file, const fs::path& host) const {
  PhoneFileEntry entry{file.Name(), FileAttributesDefault, WholeSeconds(ToFileTime(fs::last_write_time(host))),
                       fs::file_size(host), MimeTypeOf(file.Name())};
  if (const auto* listed = FileAttributesOf(file)) {
    entry.attributes = listed->attributes;
    // A listed entry without a MIME type leaves the one taken from the extension in place; its
    // attributes apply either way.
    if (!listed->mimeType.empty()) entry.mimeType = platform::Utf8ToUtf16(listed->mimeType);
  }
  return entry;
}

std::vector<PhoneFileEntry> PhoneFileSystem::Files(const PhonePath& folder) const {
  std::vector<PhoneFileEntry> files;
  if (folder.IsRoot()) return files;
  for (const auto& entry : fs::directory_iterator(ExistingFolder(folder))) {
    if (IsPlainFile(entry.path()) && !IsHidden(entry.path()))
      files.push_back(FileEntry(folder.Child(HostName(entry.path())), entry.path()));
  }
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return files;
}

PhoneFileEntry PhoneFileSystem::FileInfo(const PhonePath& file) const {
  const fs::path host = ExistingFile(file);
  // Named after the host file, so the entry shows the stored spelling even when the caller asked
  // in another case.
  return FileEntry(file.Parent().Child(HostName(host)), host);
}

fs::path PhoneFileSystem::ReadableHostFile(const PhonePath& file) const {
  const fs::path host = ExistingFile(file);
  for (const auto& name : description_.faults.unreadableFiles) {
    // Matched by name alone, whatever the folder. The description's own spelling is passed on
    // because UnreadableAnswer looks up the status by exactly that.
    if (SameNameNoCase(platform::Utf8ToUtf16(name), file.Name())) throw UnreadableAnswer(name);
  }
  return host;
}

std::vector<uint8_t> PhoneFileSystem::ReadFile(const PhonePath& file) const {
  std::ifstream stream(ReadableHostFile(file), std::ios::binary | std::ios::ate);
  if (!stream) throw uint32_t{ErrorTransferFailed};
  // Read in one piece; a file that changes size meanwhile is read to its end.
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max<std::streamoff>(stream.tellg(), 0)));
  stream.seekg(0);
  stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(stream.gcount()));
  // A short read sets eof and means that the file shrank. Otherwise exactly the size seen at
  // opening was read, and bytes added since then are fetched below.
  if (stream.eof()) return bytes;
  bytes.insert(bytes.end(), std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  return bytes;
}

void PhoneFileSystem::CheckSpace(char16_t drive, uint64_t size, const fs::path& replaced) const {
  if (description_.faults.storageFull) throw uint32_t{ErrorDeviceFull};
  const auto* memory = description_.MemoryOfDrive(static_cast<char>(drive));
  std::error_code error;
  const uint64_t replacedSize = IsPlainFile(replaced) ? fs::file_size(replaced, error) : 0;
  // The file to be replaced counts as gone already. On a memory of 1000 with 900 used, 300 of them
  // by the old file, 400 new bytes just fit and 401 are refused.
  const uint64_t used = DriveBytes(device_.DriveFolder(memory->drive)) - replacedSize;
  if (used + size > memory->size) throw uint32_t{ErrorDeviceFull};
}

// Only checks and picks a name: no file is created and no space reserved. Whoever calls it writes
// to the returned path, then hands that to CommitWrite or removes it.
fs::path PhoneFileSystem::StageWrite(const PhonePath& file, uint64_t size) const {
  if (file.parts.empty()) throw uint32_t{ErrorBadFileName};
  const fs::path folder = ExistingFolder(file.Parent());
  const fs::path target = HostPath(file);
  if (IsPlainFolder(target)) throw uint32_t{ErrorAccessDenied};
  CheckSpace(file.drive, size, target);
  static std::atomic<unsigned> stagedCount{0};
  // Lies in the target's own folder, so that the rename stays within one file system and replaces
  // the target in one step. Process id and counter keep concurrent writers apart, and the prefix
  // has to match the one IsHidden looks for.
  return folder / (".ostrum-" + std::to_string(::getpid()) + "-" + std::to_string(++stagedCount));
}

void PhoneFileSystem::CommitWrite(const fs::path& staged, const PhonePath& file, uint32_t attributes,
                                  uint64_t modified) {
  WorldLock lock(device_.World());
  // Resolved again under the lock, since StageWrite takes none and the folder may have changed in
  // between.
  const fs::path target = HostPath(file);
  const uint64_t stored = WholeSeconds(modified != 0 ? modified : ToFileTime(fs::last_write_time(staged)));
  // Set before the rename, so that the file appears under its real name with its final time. A
  // `modified` of 0 means the time at which the staged file was written.
  fs::last_write_time(staged, FromFileTime(stored));
  fs::rename(staged, target);
  // Recorded under the name the target has on the host, which may differ in case from the one
  // asked for.
  RecordAttributes(lock, file.Parent().Child(HostName(target)), attributes);
  std::error_code unknown;
  const uintmax_t size = fs::file_size(target, unknown);
  JournalPhoneWrite(lock, device_, {PhoneWriteKind::FileWritten, DescriptionPath(file), unknown ? 0 : size});
}

uint32_t PhoneFileSystem::UnreadableAnswer(const std::string& name) const {
  const auto code = description_.faults.unreadableCodes.find(name);
  return code != description_.faults.unreadableCodes.end() ? code->second : uint32_t{ErrorTransferFailed};
}

void PhoneFileSystem::WriteFile(const PhonePath& file, std::span<const uint8_t> bytes, uint32_t attributes,
                                uint64_t modified) {
  // Comes first, so that an answer other than ResultOk leaves no staging file behind.
  if (const uint32_t answer = TakeWriteAnswer(device_); answer != ResultOk) throw answer;
  const fs::path staged = StageWrite(file, bytes.size());
  {
    // The enclosing block closes the stream before CommitWrite runs; bytes flushed later would be
    // missing from the journalled size and would change the time set there.
    std::ofstream stream(staged, std::ios::binary);
    stream.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!stream) {
      std::error_code error;
      fs::remove(staged, error);
      throw uint32_t{ErrorDeviceFull};
    }
  }
  CommitWrite(staged, file, attributes, modified);
}

// `held` is the lock CommitWrite already has, so the file and its entry change under the same one.
void PhoneFileSystem::RecordAttributes(const WorldLock& held, const PhonePath& file, uint32_t attributes) {
  const std::string key = DescriptionPath(file);
  // A file of the default attributes that the description does not list
  // keeps no entry: the description stays as it is, unwritten.
  if (attributes == FileAttributesDefault && FindEntry(device_.SharedDescription()->files, key) == nullptr) return;
  device_.Update(held, [&](DeviceDescription& description) {
    std::string mimeType;
    // The MIME type is not among the parameters, so it is carried over from the old entry before
    // that is erased. With default attributes an entry survives only if it has such a type.
    if (const auto* listed = FindEntry(description.files, key)) mimeType = listed->mimeType;
    std::erase_if(description.files, [&](const PathAttributes& entry) { return SamePath(entry.path, key); });
    if (attributes != FileAttributesDefault || !mimeType.empty()) description.files.push_back({key, attributes, mimeType});
    // Brings this object's own copy, and with it the index, in step with the updated description.
    SetDescription(description);
  });
}

void PhoneFileSystem::DeleteFile(const PhonePath& file) {
  WorldLock lock(device_.World());
  // Looked up only once the lock is held, so that another holder cannot delete or replace the file
  // between the check and the removal.
  const fs::path host = ExistingFile(file);
  fs::remove(host);
  const std::string key = DescriptionPath(file);
  JournalPhoneWrite(lock, device_, {PhoneWriteKind::FileDeleted, key});
  device_.Update(lock, [&](DeviceDescription& description) {
    std::erase_if(description.files, [&](const PathAttributes& entry) { return SamePath(entry.path, key); });
    SetDescription(description);
  });
}

void PhoneFileSystem::CreateFolder(const PhonePath& folder) {
  if (folder.parts.empty()) throw uint32_t{ErrorFolderExists};
  WorldLock lock(device_.World());
  const fs::path parent = HostPath(folder.Parent());
  // Creates one level only: the parent has to be there already.
  if (!IsPlainFolder(parent)) throw uint32_t{ErrorPathNotFound};
  const fs::path host = HostPath(folder);
  if (IsPlainFolder(host)) throw uint32_t{ErrorFolderExists};
  if (IsPlainFile(host)) throw uint32_t{ErrorAlreadyExists};
  // A folder is not measured against the memory's size; only the planned fault refuses it for lack
  // of space.
  if (description_.faults.storageFull) throw uint32_t{ErrorDeviceFull};
  fs::create_directory(host);
  JournalPhoneWrite(lock, device_, {PhoneWriteKind::FolderCreated, DescriptionPath(folder)});
}

void PhoneFileSystem::DeleteFolder(const PhonePath& folder, bool withContents) {
  if (folder.parts.empty()) throw uint32_t{ErrorFolderAccessDenied};
  WorldLock lock(device_.World());
  const fs::path host = ExistingFolder(folder);
  // The test looks at the host folder, so a staging file counts as content although the listings
  // hide it.
  if (!withContents && !fs::is_empty(host)) throw uint32_t{ErrorFolderNotEmpty};
  fs::remove_all(host);
  const std::string prefix = DescriptionPath(folder);
  JournalPhoneWrite(lock, device_, {PhoneWriteKind::FolderDeleted, prefix});
  device_.Update(lock, [&](DeviceDescription& description) {
    const auto below = [&](const PathAttributes& entry) {
      const std::u16string path = platform::Utf8ToUtf16(entry.path);
      const std::u16string folderPath = platform::Utf8ToUtf16(prefix);
      // The test for a backslash right after the prefix spares neighbours: deleting "C:\Foto"
      // drops the entry "C:\Foto\a.jpg" but keeps "C:\Fotos\a.jpg". The length is compared first,
      // so that the unit looked at exists.
      return SameNameNoCase(path, folderPath) ||
             (path.size() > folderPath.size() && path[folderPath.size()] == u'\\' &&
              SameNameNoCase(path.substr(0, folderPath.size()), folderPath));
    };
    std::erase_if(description.files, below);
    std::erase_if(description.folders, below);
    SetDescription(description);
  });
}

std::vector<std::string> PhoneFileSystem::MemoryNames() const {
  std::vector<std::string> names;
  for (const auto& memory : description_.memories) names.push_back(memory.name);
  return names;
}

MemoryValues PhoneFileSystem::Memory(std::string_view name) const {
  for (const auto& memory : description_.memories) {
    if (!SameNameNoCase(platform::Utf8ToUtf16(memory.name), platform::Utf8ToUtf16(name))) continue;
    MemoryValues values{memory.size, 0, DriveBytes(device_.DriveFolder(memory.drive))};
    // Comparing before subtracting keeps `free` from wrapping when the drive's folder holds more
    // than the memory's size.
    values.free = (description_.faults.storageFull || values.used >= values.total) ? 0 : values.total - values.used;
    // Overwritten only after `free` was worked out from the real figure; all bits set is how an
    // unknown use is reported.
    if (memory.usedUnknown) values.used = ~uint64_t{0};
    return values;
  }
  throw uint32_t{ErrorBadArgument};
}

}  // namespace sim
