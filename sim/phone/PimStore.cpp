/*
 * Keeps a phone's contacts, calendar, notes, messages or bookmarks as items in one binary file per
 * kind, ordered by id. PimStore's readers work on what PimStores::Current gives for the file,
 * while its changes run as callbacks on PimStoreContents under the world's lock, through EditFile.
 * The contents note the id of each item put, erased or handed out for writing. PimFormat turns
 * those ids into log records, and also reads and writes the whole file. Both forms share the same
 * head and item functions, so a change of layout there alters the file and its log together.
 */
#include "sim/phone/PimStore.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>
#include <utility>

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/PhonePath.h"

namespace sim {

namespace {

// Folders lists them in this order, ahead of the folders of the store's own.
const char16_t* const kMessageFolders[] = {u"Inbox", u"Outbox", u"Sent", u"Drafts"};
constexpr char16_t kBookmarkRoot[] = u"\\";

// Takes exactly one bit: 3, which would be contacts and calendar together, throws just as 0 or 64
// does.
const char* FileNameOf(uint32_t contentBit) {
  switch (contentBit) {
    case 1: return "pim-contacts.dat";
    case 2: return "pim-calendar.dat";
    case 4: return "pim-notes.dat";
    case 8: return "pim-sms.dat";
    case 16: return "pim-mms.dat";
    case 32: return "pim-bookmarks.dat";
    default: throw uint32_t{ErrorBadArgument};
  }
}

// The file: a magic line, then little-endian fields, texts and byte strings
// each with a u32 length. Bytes of any kind (MMS PDUs) pass unchanged. Its
// change log holds an item as the file does ("item"), the decimal id of one
// removed ("removed") and the head, the file up to its item count ("pim").
constexpr char kMagic[] = "RUVSIM-PIM 1\n";

class Writer {
 public:
  void U8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
  // Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01.
  void U32(uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) U8(static_cast<uint8_t>(value >> shift));
  }
  void U64(uint64_t value) {
    U32(static_cast<uint32_t>(value));
    U32(static_cast<uint32_t>(value >> 32));
  }
  void Bytes(const std::string& bytes) {
    U32(static_cast<uint32_t>(bytes.size()));
    bytes_ += bytes;
  }
  void Text(const std::u16string& text) { Bytes(platform::Utf16ToUtf8(text)); }
  void Raw(std::string_view bytes) { bytes_ += bytes; }
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_;
};

// Reads from a view without copying it, so the bytes passed in must outlive the reader. A read
// past the end throws ErrorDevice.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}
  void Magic() {
    // The array's size counts the closing NUL, which the file doesn't hold, hence one less.
    if (Take(std::size(kMagic) - 1) != kMagic) throw uint32_t{ErrorDevice};
  }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)[0]); }
  uint32_t U32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{U8()} << shift;
    return value;
  }
  uint64_t U64() {
    // The low half is read in a statement of its own, because the operands of | may be evaluated
    // in either order and each read moves the position.
    const uint64_t low = U32();
    return low | uint64_t{U32()} << 32;
  }
  std::string Bytes() { return std::string(Take(U32())); }
  std::u16string Text() { return platform::Utf8ToUtf16(Bytes()); }
  // Every count is checked against what remains before anything is made of it.
  uint32_t Count(size_t smallestEntry) {
    const uint32_t count = U32();
    // Dividing what remains avoids the overflow that multiplying the count could bring. With 40
    // bytes left and entries of at least 17, a count of 2 passes and 3 throws.
    if (count > rest_.size() / smallestEntry) throw uint32_t{ErrorDevice};
    return count;
  }
  bool AtEnd() const { return rest_.empty(); }

 private:
  std::string_view Take(size_t length) {
    if (length > rest_.size()) throw uint32_t{ErrorDevice};
    const std::string_view taken = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return taken;
  }
  std::string_view rest_;
};

void WriteHead(Writer& writer, const PimStoreContents& contents) {
  writer.U64(contents.nextId);
  writer.U32(static_cast<uint32_t>(contents.ownFolders.size()));
  for (const std::u16string& folder : contents.ownFolders) writer.Text(folder);
}

void ReadHead(Reader& reader, PimStoreContents& contents) {
  contents.nextId = reader.U64();
  // A head from the change log replaces the one read before; without the clearing, the folders
  // would be listed twice.
  contents.ownFolders.clear();
  for (uint32_t count = reader.Count(4); count > 0; --count) contents.ownFolders.push_back(reader.Text());
}

void WriteItem(Writer& writer, const PimStoredItem& item) {
  writer.U64(item.id);
  writer.Text(item.folder);
  writer.Bytes(item.bytes);
  // Bit 0 is read and bit 1 is queued, so an item with both is stored as 3.
  writer.U8(static_cast<uint8_t>((item.read ? 1 : 0) | (item.queued ? 2 : 0)));
}

// An id at or past the next one would be given again.
PimStoredItem ReadItem(Reader& reader, const PimStoreContents& contents) {
  PimStoredItem item;
  item.id = reader.U64();
  item.folder = reader.Text();
  item.bytes = reader.Bytes();
  const uint8_t flags = reader.U8();
  item.read = (flags & 1) != 0;
  item.queued = (flags & 2) != 0;
  // Relies on the head having been read first. With nextId 5, an item 4 is taken and an item 5
  // refused.
  if (item.id >= contents.nextId) throw uint32_t{ErrorDevice};
  return item;
}

struct PimFormat {
  using Contents = PimStoreContents;
  static constexpr uint32_t kStoreFailure = ErrorDevice;
  static Contents Missing() { return {}; }

  static Contents Parse(std::string_view bytes) {
    Reader reader(bytes);
    reader.Magic();
    Contents contents;
    ReadHead(reader, contents);
    // The smallest item takes 17 bytes: 8 for the id, 4 for each of the two lengths and 1 for the
    // flags.
    for (uint32_t count = reader.Count(17); count > 0; --count) {
      PimStoredItem item = ReadItem(reader, contents);
      // Ids must rise strictly, which refuses duplicates too; the binary searches depend on this
      // order.
      if (!contents.items.empty() && item.id <= contents.items.back().id) throw uint32_t{ErrorDevice};
      contents.Put(std::move(item));
    }
    if (!reader.AtEnd()) throw uint32_t{ErrorDevice};
    // What the file holds is no change.
    contents.TakeTouchedIds();
    return contents;
  }

  static std::string Serialize(const Contents& contents) {
    Writer writer;
    writer.Raw(kMagic);
    WriteHead(writer, contents);
    writer.U32(static_cast<uint32_t>(contents.items.size()));
    for (const PimStoredItem& item : contents.items) WriteItem(writer, item);
    return writer.Take();
  }

  // The head goes first: a change cut short then at most leaves an id unused.
  static void TakeChanges(Contents& contents, std::string& records) {
    Writer head;
    WriteHead(head, contents);
    AppendHeadRecord(records, "pim", head.Take(), contents.writtenHead);
    // Each id is recorded by how it ended, not by its steps: one changed twice gives a single
    // "item", and one added and then erased gives a "removed".
    for (const uint64_t id : contents.TakeTouchedIds()) {
      // The const Find is chosen on purpose: the other overload would note the id as touched
      // again, right after the list was emptied.
      if (const PimStoredItem* item = std::as_const(contents).Find(id)) {
        Writer writer;
        WriteItem(writer, *item);
        AppendLogRecord(records, "item", writer.Take());
      } else {
        AppendLogRecord(records, "removed", std::to_string(id));
      }
    }
  }

  static void ApplyChange(Contents& contents, const LogRecord& record) {
    Reader reader(record.payload);
    if (record.tag == "pim") {
      ReadHead(reader, contents);
    } else if (record.tag == "item") {
      contents.Put(ReadItem(reader, contents));
    } else if (record.tag == "removed") {
      uint64_t id = 0;
      const char* const end = record.payload.data() + record.payload.size();
      const auto [parsed, error] = std::from_chars(record.payload.data(), end, id);
      // The whole payload must be a number: an empty one, "12x" or a value too large for 64 bits
      // is refused.
      if (error != std::errc{} || parsed != end) throw uint32_t{ErrorDevice};
      contents.Erase(id);
      // Returns here because the reader has consumed nothing of this payload, so the check for its
      // end below would throw.
      return;
    } else {
      throw uint32_t{ErrorDevice};
    }
    if (!reader.AtEnd()) throw uint32_t{ErrorDevice};
  }
};

using PimStores = CachedStore<PimFormat>;

}  // namespace

namespace {

template <class Items>
auto LowerBound(Items& items, uint64_t id) {
  return std::lower_bound(items.begin(), items.end(), id,
                          [](const PimStoredItem& item, uint64_t wanted) { return item.id < wanted; });
}

}  // namespace

// Notes the id as touched even if the caller then changes nothing, since a write through the
// pointer can't be seen here. The pointer holds only until items are next added or erased.
PimStoredItem* PimStoreContents::Find(uint64_t id) {
  const auto found = LowerBound(items.list_, id);
  if (found == items.list_.end() || found->id != id) return nullptr;
  touched_.push_back(id);
  return &*found;
}

const PimStoredItem* PimStoreContents::Find(uint64_t id) const {
  const auto found = LowerBound(items.list_, id);
  return found != items.list_.end() && found->id == id ? &*found : nullptr;
}

bool PimStoreContents::Erase(uint64_t id) {
  const auto found = LowerBound(items.list_, id);
  if (found == items.list_.end() || found->id != id) return false;
  items.list_.erase(found);
  touched_.push_back(id);
  return true;
}

// nextId only goes up here, so the id of an erased item isn't given again.
uint64_t PimStoreContents::Add(std::u16string folder, std::string bytes, bool read) {
  const uint64_t id = nextId++;
  Put({id, std::move(folder), std::move(bytes), read, false});
  return id;
}

// Adds the item, or replaces the one with its id, keeping the list in id order.
void PimStoreContents::Put(PimStoredItem item) {
  touched_.push_back(item.id);
  // New items come last, as their ids are the highest.
  if (items.list_.empty() || items.list_.back().id < item.id) {
    items.list_.push_back(std::move(item));
    return;
  }
  // The search can't reach the end here: the last id is at least this one, or the item would have
  // been appended above.
  const auto found = LowerBound(items.list_, item.id);
  if (found->id == item.id) {
    *found = std::move(item);
  } else {
    items.list_.insert(found, std::move(item));
  }
}

// Empties the list as it answers, so each change is handed over once. Touched ids 5, 3, 5 come out
// as 3, 5.
std::vector<uint64_t> PimStoreContents::TakeTouchedIds() {
  std::vector<uint64_t> ids = std::exchange(touched_, {});
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// The path is built from the member, as the parameter has been moved from by then; device_ must
// therefore stay declared before file_.
PimStore::PimStore(Device device, uint32_t contentBit)
    : device_(std::move(device)), contentBit_(contentBit), file_(device_.Folder() / FileNameOf(contentBit)) {}

std::vector<std::u16string> PimStore::Folders() const { return Folders(*PimStores::Current(file_)); }

std::vector<std::u16string> PimStore::Folders(const PimStoreContents& contents) const {
  std::vector<std::u16string> folders;
  if (IsMessageStore()) folders.assign(std::begin(kMessageFolders), std::end(kMessageFolders));
  if (IsBookmarkStore()) folders.emplace_back(kBookmarkRoot);
  // Stores other than messages and bookmarks have no folders, so HasFolder is false for any name
  // there.
  if (folders.empty()) return folders;
  folders.insert(folders.end(), contents.ownFolders.begin(), contents.ownFolders.end());
  return folders;
}

bool PimStore::HasFolder(const std::u16string& folder) const { return HasFolder(folder, *PimStores::Current(file_)); }

bool PimStore::HasFolder(const std::u16string& folder, const PimStoreContents& contents) const {
  const std::vector<std::u16string> folders = Folders(contents);
  return std::any_of(folders.begin(), folders.end(), [&](const std::u16string& kept) { return SameNameNoCase(kept, folder); });
}

std::u16string PimStore::DefaultFolder() const {
  if (IsMessageStore()) return u"Drafts";
  if (IsBookmarkStore()) return kBookmarkRoot;
  return {};
}

bool PimStore::IsFixedFolder(const std::u16string& folder) const {
  // The bookmark root must match exactly, while message folders match in any case: "INBOX" is
  // fixed too.
  if (IsBookmarkStore()) return folder == kBookmarkRoot;
  return IsMessageStore() && std::any_of(std::begin(kMessageFolders), std::end(kMessageFolders),
                                         [&](const char16_t* fixed) { return SameNameNoCase(fixed, folder); });
}

PimStoreContents PimStore::Contents() const { return *PimStores::Current(file_); }

std::optional<PimStoredItem> PimStore::Find(uint64_t id) const {
  // Held in a variable so that the contents stay alive until the found item has been copied.
  const auto current = PimStores::Current(file_);
  const PimStoredItem* found = current->Find(id);
  return found == nullptr ? std::nullopt : std::optional<PimStoredItem>(*found);
}

// The lock is held until the update is done. The callbacks passed in this file answer true when
// they changed something, and false when the id wasn't found.
void PimStore::EditFile(const std::function<bool(PimStoreContents&)>& change) const {
  WorldLock lock(device_.World());
  PimStores::Update(lock, file_, change);
}

uint64_t PimStore::Add(const std::u16string& folder, const std::string& bytes, bool read) {
  uint64_t id = 0;
  Edit([&](PimStoreContents& contents) {
    id = contents.Add(folder, bytes, read);
    return true;
  });
  return id;
}

// Only the bytes change; folder and flags stay. An unknown id is passed over without an error, as
// in Delete.
void PimStore::Replace(uint64_t id, const std::string& bytes) {
  Edit([&](PimStoreContents& contents) {
    PimStoredItem* item = contents.Find(id);
    if (item != nullptr) item->bytes = bytes;
    return item != nullptr;
  });
}

void PimStore::Delete(uint64_t id) {
  Edit([&](PimStoreContents& contents) { return contents.Erase(id); });
}

}  // namespace sim
