/*
 * Keeps a phone's messages as files in numbered folders of its file system, with most of a
 * message's fields written in the file name and the address and lengths in a header before the
 * payload. A small XML record beside them holds the counters and the added folders; it is read and
 * changed through the cached store, with changes made under the world lock. Prepare creates the
 * record and folders that are missing, and the calls that list or change messages run it before
 * they touch the files. Import moves files from the exchange folder into the message folders by
 * way of Add. Find looks a message up by its id, and Delete and MarkRead then extend the result to
 * all parts of a split message.
 */
#include "sim/phone/MessageFiles.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include <pugixml.hpp>

#include "RuvResultCodes.h"
#include "outside/VeskMessageFiles.h"
#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/StoreFile.h"

namespace sim {

namespace {

constexpr char16_t kHex[] = u"0123456789abcdef";
constexpr size_t kNameLength = 42;
constexpr size_t kHeaderSize = MessageFileHeaderSize;
constexpr size_t kAddressOffset = 94;
constexpr size_t kAddressUnits = 40;
constexpr uint8_t kPredefinedFolders = 6;
constexpr uint8_t kReadStatus = 5;

// The counters and the phone's own folder names.
struct MessageFilesContents {
  // The number the next message gets, not the last one given out; the group key below works the
  // same way.
  uint32_t nextMessageId = 1;
  uint16_t nextGroupKey = 1;
  uint32_t restored = 0;
  // Holds only folders added through AddFolder or read from the record; the six predefined ones
  // come from a fixed table in Folders.
  std::map<uint8_t, std::u16string> folders;
};

// Tells CachedStore how the record is read and written. A record that cannot be parsed throws the
// store failure, which the status-returning methods of MessageFiles catch and answer.
struct MessageFilesFormat {
  using Contents = MessageFilesContents;
  static constexpr uint32_t kStoreFailure = MessageFileStatusStoreFailed;

  static Contents Missing() { return {}; }
  static Contents Parse(std::string_view bytes) {
    pugi::xml_document document;
    if (!document.load_buffer(bytes.data(), bytes.size())) throw uint32_t{kStoreFailure};
    const pugi::xml_node root = document.child("messagefiles");
    if (!root) throw uint32_t{kStoreFailure};
    Contents contents;
    // A missing counter reads as 1, the same start as in a new record.
    contents.nextMessageId = root.attribute("next-id").as_uint(1);
    contents.nextGroupKey = static_cast<uint16_t>(root.attribute("next-group").as_uint(1));
    contents.restored = root.attribute("restored").as_uint();
    for (const pugi::xml_node folder : root.children("folder")) {
      const unsigned code = folder.attribute("code").as_uint();
      // One bad folder code rejects the whole record. The check comes before the narrowing below,
      // which would otherwise turn 0x101 into folder 1.
      if (code == 0 || code > 0xFF) throw uint32_t{kStoreFailure};
      contents.folders[static_cast<uint8_t>(code)] = platform::Utf8ToUtf16(folder.attribute("name").as_string());
    }
    return contents;
  }
  static std::string Serialize(const Contents& contents) {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("messagefiles");
    root.append_attribute("next-id") = contents.nextMessageId;
    root.append_attribute("next-group") = contents.nextGroupKey;
    // Left out while 0, which Parse reads back as 0 from the missing attribute.
    if (contents.restored != 0) root.append_attribute("restored") = contents.restored;
    for (const auto& [code, name] : contents.folders) {
      pugi::xml_node folder = root.append_child("folder");
      folder.append_attribute("code") = code;
      folder.append_attribute("name") = platform::Utf16ToUtf8(name).c_str();
    }
    return DocumentText(document);
  }
};

using MessageFileStores = CachedStore<MessageFilesFormat>;

// Writes from the last digit backwards, zero-filled: 0x1A in 4 digits gives "001a". Higher digits
// that do not fit are dropped, so a status written in one digit keeps only its low 4 bits. The
// text must already be long enough.
void PutHex(std::u16string& text, size_t first, uint32_t value, size_t digits) {
  for (size_t i = 0; i < digits; ++i) text[first + digits - 1 - i] = kHex[(value >> (4 * i)) & 0xF];
}

// Gives nothing when the field runs past the end or holds a character that is no hex digit, so
// callers may ask before checking the length of the name. Upper-case digits are accepted, though
// PutHex writes lower-case ones. With at most 8 digits the value cannot overflow.
std::optional<uint32_t> ReadHex(std::u16string_view text, size_t first, size_t digits) {
  if (first + digits > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = first; i < first + digits; ++i) {
    const char16_t c = text[i];
    uint32_t digit = 0;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value << 4 | digit;
  }
  return value;
}

// Puts the highest octet first: 0x0102 in 2 octets gives 01 02. The range must already exist in
// the vector.
void PutBigEndian(std::vector<uint8_t>& bytes, size_t offset, uint32_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

// Does no bounds check of its own; ReadHeader makes sure of a whole header before it calls this.
uint32_t GetBigEndian(const std::vector<uint8_t>& bytes, size_t offset, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value = value << 8 | bytes[offset + i];
  return value;
}

// A device name's fields; nothing for a name the phone did not make.
std::optional<MessageFile> ParseDeviceName(std::u16string_view name) {
  const auto id = ReadHex(name, 0, 8);
  const auto seconds = ReadHex(name, 8, 8);
  const auto group = ReadHex(name, 16, 4);
  const auto status = ReadHex(name, 26, 1);
  const auto count = ReadHex(name, 33, 2);
  const auto number = ReadHex(name, 35, 2);
  // The length check also guards name[20] below, which is read directly. Characters after the 42nd
  // are tolerated and ignored.
  if (name.size() < kNameLength || !id || !seconds || !group || !status || !count || !number) return std::nullopt;
  MessageFile file;
  file.messageId = *id;
  file.seconds = *seconds;
  file.GroupKey = static_cast<uint16_t>(*group);
  file.kind = name[20];
  file.status = static_cast<uint8_t>(*status);
  file.partCount = static_cast<uint8_t>(*count);
  file.partNumber = static_cast<uint8_t>(*number);
  // The name as found is kept, not rebuilt from the fields: Delete and MarkRead use it to reach
  // the file on the device.
  file.name = name;
  return file;
}

// The header's fields of a file the phone holds.
void ReadHeader(const std::vector<uint8_t>& bytes, MessageFile& file) {
  // Too short for a header: all octets count as payload, and the header's fields keep their
  // defaults.
  if (bytes.size() < kHeaderSize) {
    file.payload = bytes;
    return;
  }
  file.version = static_cast<uint16_t>(GetBigEndian(bytes, 0, 2));
  const uint32_t length = GetBigEndian(bytes, 4, 4);
  file.payloadLength = length;
  file.totalLength = GetBigEndian(bytes, 8, 4);
  for (size_t i = 0; i < kAddressUnits; ++i) {
    const auto unit = static_cast<char16_t>(GetBigEndian(bytes, kAddressOffset + 2 * i, 2));
    // A zero unit ends the address; one that fills all 40 units has no zero and ends with the
    // field.
    if (unit == 0) break;
    file.address += unit;
  }
  // The payload ends at the stored length or at the end of the file, whichever comes first: a
  // length of 20 with 12 octets present gives 12. The length is widened before the addition so
  // that a huge value cannot wrap where size_t is 64 bits wide.
  const size_t end = std::min<size_t>(bytes.size(), kHeaderSize + static_cast<size_t>(length));
  file.payload.assign(bytes.begin() + kHeaderSize, bytes.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

// Must use the same positions as ParseDeviceName, or files written here are not found again.
// Positions without a field stay '0'. Message 0x1A gives a name that starts with "0000001a".
std::u16string MessageFile::DeviceName() const {
  std::u16string text(kNameLength, u'0');
  PutHex(text, 0, messageId, 8);
  PutHex(text, 8, seconds, 8);
  PutHex(text, 16, GroupKey, 4);
  text[20] = kind;
  PutHex(text, 26, status, 1);
  PutHex(text, 33, partCount, 2);
  PutHex(text, 35, partNumber, 2);
  return text;
}

std::vector<uint8_t> MessageFile::Bytes() const {
  std::vector<uint8_t> bytes(kHeaderSize, 0);
  PutBigEndian(bytes, 0, version, 2);
  // A length set in the file wins over the real one, so a file whose header disagrees with its
  // contents can be written, and one read by ReadHeader keeps its stored lengths. Without one, the
  // payload's size is used, and the total below adds the header.
  PutBigEndian(bytes, 4, payloadLength.value_or(static_cast<uint32_t>(payload.size())), 4);
  PutBigEndian(bytes, 8, totalLength.value_or(static_cast<uint32_t>(kHeaderSize + payload.size())), 4);
  // Units beyond 40 are dropped, as they would run past the address field.
  for (size_t i = 0; i < address.size() && i < kAddressUnits; ++i) PutBigEndian(bytes, kAddressOffset + 2 * i, address[i], 2);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

// Reads a different layout from that of a device name: the folder and a reference are part of it,
// and status, count and number sit one place earlier (25, 32 and 34 instead of 26, 33 and 35).
// What follows the first 42 characters is the recipient, which may be empty.
std::optional<ExchangeName> ParseExchangeName(std::u16string_view name) {
  const auto folder = ReadHex(name, 6, 2);
  const auto seconds = ReadHex(name, 8, 8);
  const auto reference = ReadHex(name, 18, 2);
  const auto status = ReadHex(name, 25, 1);
  const auto count = ReadHex(name, 32, 2);
  const auto number = ReadHex(name, 34, 2);
  if (name.size() < kNameLength || !folder || !seconds || !reference || !status || !count || !number) {
    return std::nullopt;
  }
  // Only the two known kinds are accepted: '1' for multimedia and '2' for text, the same marks the
  // fixtures use.
  if (name[20] != u'1' && name[20] != u'2') return std::nullopt;
  return ExchangeName{static_cast<uint8_t>(*folder), *seconds,
                      static_cast<uint8_t>(*reference), name[20],
                      static_cast<uint8_t>(*status), static_cast<uint8_t>(*count),
                      static_cast<uint8_t>(*number), std::u16string(name.substr(kNameLength))};
}

PhonePath MessageSettingsFolder() {
  return PhonePath{u'C', {u"predefhiddenfolder", u"oru_msg_platform", u"settings"}};
}

std::string NewMessageStoreRecord() { return MessageFilesFormat::Serialize(MessageFilesFormat::Missing()); }

namespace {

// The record lies inside the phone's own C drive, so its host path is put together from the host
// names of the settings folder's parts.
std::filesystem::path RecordHostFile(const Device& device) {
  std::filesystem::path host = device.DriveFolder('C');
  for (const std::u16string& part : MessageSettingsFolder().parts) host /= HostNameOf(part);
  return host / kMessageStoreRecord;
}

}  // namespace

// The record's path is computed from device_, so device_ has to stay declared before file_ in the
// class.
MessageFiles::MessageFiles(Device device) : device_(std::move(device)), file_(RecordHostFile(device_)) {}

// The folder name is the code in hex without a leading zero: 5 gives "5" and 0x1F gives "1f".
// These folders lie beside the exchange folder, under the same parent.
PhonePath MessageFiles::FolderPath(uint8_t code) const {
  std::u16string name;
  if (code >= 16) name += kHex[code >> 4];
  name += kHex[code & 0xF];
  return ExchangePath().Parent().Child(name);
}

PhonePath MessageFiles::ExchangePath() const { return PhonePath{u'C', {u"predefmessages", u"exchange"}}; }

// Only looks, and creates nothing, unlike the calls that run Prepare.
bool MessageFiles::Present() const {
  return PhoneFileSystem(device_, device_.Description()).FolderExists(ExchangePath().Parent());
}

void MessageFiles::Prepare() const {
  PhoneFileSystem files(device_, device_.Description());
  if (!std::filesystem::exists(file_)) {
    // A phone filled before its record moved to the settings folder keeps it
    // in the device folder.
    std::ifstream earlier(device_.Folder() / kMessageStoreRecord, std::ios::binary);
    const std::string record = earlier ? std::string(std::istreambuf_iterator<char>(earlier), {}) : NewMessageStoreRecord();
    WorldLock lock(device_.World());
    std::filesystem::create_directories(file_.parent_path());
    // Asked again under the lock: another process may have written the record since the first
    // look, and its counters must not be overwritten.
    if (!std::filesystem::exists(file_)) std::ofstream(file_, std::ios::binary) << record;
  }
  // Parents come before their children, because the folders are created in this order.
  std::vector<PhonePath> wanted{ExchangePath().Parent(), ExchangePath()};
  for (uint8_t code = 1; code <= kPredefinedFolders; ++code) wanted.push_back(FolderPath(code));
  // The snapshot is held for the loop: a change made meanwhile may drop the cache's own.
  const auto current = MessageFileStores::Current(file_);
  for (const auto& [code, name] : current->folders) wanted.push_back(FolderPath(code));
  for (const PhonePath& folder : wanted) {
    if (!files.FolderExists(folder)) files.CreateFolder(folder);
  }
}

uint32_t MessageFiles::Folders(std::vector<MessageFolder>& folders) const {
  static const char16_t* const kNames[] = {u"Inbox", u"Outbox", u"Sent", u"Archive", u"Drafts", u"Templates"};
  try {
    // Emptied first, so a failure while the record is read leaves only the predefined folders in
    // the list. Added folders follow them in order of their codes.
    folders.clear();
    for (uint8_t code = 1; code <= kPredefinedFolders; ++code) folders.push_back({code, kNames[code - 1]});
    const auto current = MessageFileStores::Current(file_);
    for (const auto& [code, name] : current->folders) folders.push_back({code, name});
    return 0;
  } catch (uint32_t code) {
    return code;
  }
}

// Hands out the current counter and stores the next one under the lock, so two processes do not
// get the same number. Import calls this with the lock already held, so it relies on WorldLock
// being nestable in one thread.
uint32_t MessageFiles::NextNumber(bool forGroup) {
  uint32_t number = 0;
  WorldLock lock(device_.World());
  MessageFileStores::Update(lock, file_, [&](MessageFilesContents& contents) {
    if (forGroup) {
      number = contents.nextGroupKey++;
      // Group key 0 means a message of its own.
      if (contents.nextGroupKey == 0) contents.nextGroupKey = 1;
    } else {
      number = contents.nextMessageId++;
    }
    return true;
  });
  return number;
}

std::vector<MessageFile> MessageFiles::Files(uint8_t folder) const {
  Prepare();
  PhoneFileSystem files(device_, device_.Description());
  std::vector<MessageFile> found;
  for (const PhoneFileEntry& entry : files.Files(FolderPath(folder))) {
    std::optional<MessageFile> file = ParseDeviceName(entry.name);
    // Files whose names do not parse are passed over without an error, so a foreign file in the
    // folder does no harm to the listing.
    if (!file) continue;
    file->folder = folder;
    ReadHeader(files.ReadFile(FolderPath(folder).Child(entry.name)), *file);
    found.push_back(std::move(*file));
  }
  return found;
}

std::vector<std::u16string> MessageFiles::ExchangeNames() const {
  Prepare();
  std::vector<std::u16string> names;
  for (const PhoneFileEntry& entry : PhoneFileSystem(device_, device_.Description()).Files(ExchangePath())) {
    names.push_back(entry.name);
  }
  return names;
}

// Adding a code that is already in the record renames that folder. The record is changed first,
// since Prepare reads the added codes from it to create the folders.
void MessageFiles::AddFolder(const MessageFolder& folder) {
  {
    WorldLock lock(device_.World());
    MessageFileStores::Update(lock, file_, [&](MessageFilesContents& contents) {
      contents.folders[folder.code] = folder.name;
      return true;
    });
  }
  Prepare();
}

MessageFile MessageFiles::Add(MessageFile file) {
  Prepare();
  // An id set by the caller is kept and does not move the counter; 0 asks for a new one. This must
  // come before DeviceName, which writes the id into the name.
  if (file.messageId == 0) file.messageId = NextNumber(false);
  PhoneFileSystem files(device_, device_.Description());
  const std::vector<uint8_t> bytes = file.Bytes();
  file.name = file.DeviceName();
  files.WriteFile(FolderPath(file.folder).Child(file.name), bytes, FileAttributesDefault, 0);
  return file;
}

// Gives all parts one new group key and their count, but leaves the part numbers as they came.
// Each part still gets a message id of its own in Add. If Add throws, the parts stored before it
// stay on the phone.
std::vector<MessageFile> MessageFiles::AddSplit(std::vector<MessageFile> parts) {
  const auto key = static_cast<uint16_t>(NextNumber(true));
  for (MessageFile& part : parts) {
    part.GroupKey = key;
    part.partCount = static_cast<uint8_t>(parts.size());
    part = Add(std::move(part));
  }
  return parts;
}

uint32_t MessageFiles::Import(uint32_t& taken) {
  taken = 0;
  try {
    // The whole run: a writer in another process must not add files while
    // the folder is taken in and emptied, nor two imports take one file.
    WorldLock lock(device_.World());
    Prepare();
    PhoneFileSystem files(device_, device_.Description());
    std::vector<MessageFolder> folders;
    if (const uint32_t status = Folders(folders); status != 0) return status;
    uint32_t result = 0;
    // Parts of one split message share their folder, reference and count.
    std::map<std::tuple<uint8_t, uint8_t, uint8_t>, uint16_t> groups;
    for (const PhoneFileEntry& entry : files.Files(ExchangePath())) {
      const PhonePath source = ExchangePath().Child(entry.name);
      const std::optional<ExchangeName> name = ParseExchangeName(entry.name);
      // A name that parses but points to a folder the phone does not have is treated like an
      // unreadable one: the file is not stored.
      const bool known = name && std::any_of(folders.begin(), folders.end(),
                                             [&](const MessageFolder& folder) { return folder.code == name->folder; });
      if (known) {
        MessageFile file;
        file.folder = name->folder;
        file.seconds = name->seconds;
        file.kind = name->kind;
        file.status = name->status;
        file.address = name->recipient.substr(0, kAddressUnits);
        file.payload = files.ReadFile(source);
        // Only text parts with a reference and a count above 1 are grouped; the others keep the
        // default key and stand alone.
        if (name->kind == u'2' && name->reference != 0 && name->partCount > 1) {
          const auto group = std::make_tuple(name->folder, name->reference, name->partCount);
          // The first part of a group draws the key and later ones reuse it: two files for folder
          // 2 with reference 0x5A and count 2 both get, say, key 7. The name's reference is not
          // stored itself.
          if (!groups.contains(group)) groups[group] = static_cast<uint16_t>(NextNumber(true));
          file.GroupKey = groups[group];
          file.partCount = name->partCount;
          file.partNumber = name->partNumber;
        }
        try {
          Add(std::move(file));
          ++taken;
        } catch (uint32_t) {
          // One file that cannot be stored does not end the run; the remaining files are still
          // tried, and the failure is answered at the end. The count in taken then tells how many
          // got through.
          result = MessageFileStatusFull;
        }
      }
      // Reached for stored, unknown and failed files alike, so a finished run leaves none of the
      // listed files behind. A failing read or delete throws past this loop instead and leaves the
      // rest in place.
      files.DeleteFile(source);
    }
    return result;
  } catch (uint32_t code) {
    return code;
  }
}

// Moves the id counter past the message files now on the phone, so that new messages do not reuse
// their ids, and counts the restore.
uint32_t MessageFiles::TakeInRestored() {
  try {
    std::vector<MessageFolder> folders;
    if (const uint32_t status = Folders(folders); status != 0) return status;
    Prepare();
    uint32_t highest = 0;
    for (const MessageFolder& folder : folders) {
      for (const MessageFile& file : Files(folder.code)) highest = std::max(highest, file.messageId);
    }
    WorldLock lock(device_.World());
    MessageFileStores::Update(lock, file_, [&](MessageFilesContents& contents) {
      // The counter is only raised: with a highest id of 41, a counter of 7 becomes 42, while one
      // of 50 stays.
      contents.nextMessageId = std::max(contents.nextMessageId, highest + 1);
      ++contents.restored;
      return true;
    });
    return 0;
  } catch (uint32_t code) {
    return code;
  }
}

uint32_t MessageFiles::Restored() const { return MessageFileStores::Current(file_)->restored; }

void MessageFiles::RemoveOwnFolders() {
  Prepare();
  PhoneFileSystem files(device_, device_.Description());
  std::map<uint8_t, std::u16string> own;
  {
    WorldLock lock(device_.World());
    MessageFileStores::Update(lock, file_, [&](MessageFilesContents& contents) {
      // The record is emptied before the folders are deleted; otherwise a Prepare running in
      // between would create them again from the record.
      own = std::exchange(contents.folders, {});
      return true;
    });
  }
  for (const auto& [code, name] : own) {
    if (files.FolderExists(FolderPath(code))) files.DeleteFolder(FolderPath(code), true);
  }
}

// Searches the folders in the order Folders gives and returns the first match. Only the name is
// parsed, so address and payload are not filled in. It does not run Prepare; its callers do that
// first. A failure to list the folders looks the same as no match.
std::optional<MessageFile> MessageFiles::Find(uint32_t messageId) const {
  std::vector<MessageFolder> folders;
  if (Folders(folders) != 0) return std::nullopt;
  PhoneFileSystem files(device_, device_.Description());
  for (const MessageFolder& folder : folders) {
    for (const PhoneFileEntry& entry : files.Files(FolderPath(folder.code))) {
      std::optional<MessageFile> file = ParseDeviceName(entry.name);
      if (!file || file->messageId != messageId) continue;
      file->folder = folder.code;
      return file;
    }
  }
  return std::nullopt;
}

namespace {

// The files of a message: the one found and, for a split message, every
// file of its folder with the same group key.
template <class Each>
void ForEachPart(PhoneFileSystem& files, const PhonePath& folder, const MessageFile& found, Each&& each) {
  for (const PhoneFileEntry& entry : files.Files(folder)) {
    const std::optional<MessageFile> file = ParseDeviceName(entry.name);
    if (!file) continue;
    // Key 0 marks a message of its own, so it is matched by id; matching by key would take in all
    // the unsplit messages of the folder.
    const bool part = found.GroupKey != 0 ? file->GroupKey == found.GroupKey : file->messageId == found.messageId;
    if (part) each(*file);
  }
}

}  // namespace

uint32_t MessageFiles::Delete(uint32_t messageId) {
  try {
    Prepare();
    const std::optional<MessageFile> found = Find(messageId);
    if (!found) return MessageFileStatusNoMessage;
    PhoneFileSystem files(device_, device_.Description());
    const PhonePath folder = FolderPath(found->folder);
    // The id of any one part is enough to delete the whole split message.
    ForEachPart(files, folder, *found, [&](const MessageFile& part) { files.DeleteFile(folder.Child(part.name)); });
    return 0;
  } catch (uint32_t code) {
    return code;
  }
}

uint32_t MessageFiles::MarkRead(uint32_t messageId, uint8_t& folderCode, char16_t* kind) {
  try {
    Prepare();
    const std::optional<MessageFile> found = Find(messageId);
    if (!found) return MessageFileStatusNoMessage;
    // Both outputs are set before any file is changed, so they are filled even when marking fails
    // later; without a match they are left alone.
    folderCode = found->folder;
    if (kind != nullptr) *kind = found->kind;
    PhoneFileSystem files(device_, device_.Description());
    const PhonePath folder = FolderPath(found->folder);
    // The part is taken by value so its status can be changed, while its name field still holds
    // the old file name.
    ForEachPart(files, folder, *found, [&](MessageFile part) {
      // Needed for more than speed: with the status already 5 the new name would normally equal
      // the old one, and the delete below would remove the file just written.
      if (part.status == kReadStatus) return;
      const PhonePath old = folder.Child(part.name);
      const std::vector<uint8_t> bytes = files.ReadFile(old);
      part.status = kReadStatus;
      // The status lives in the name, so marking means writing the same octets under a new name.
      // The old file goes last, so a failed write does not lose the message.
      files.WriteFile(folder.Child(part.DeviceName()), bytes, FileAttributesDefault, 0);
      files.DeleteFile(old);
    });
    return 0;
  } catch (uint32_t code) {
    return code;
  }
}

}  // namespace sim
