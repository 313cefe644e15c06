#include "sim/phone/PimStore.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "include/RuvResultCodes.h"
#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/PhonePath.h"

namespace sim {

namespace {

const char16_t* const kMessageFolders[] = {u"Inbox", u"Outbox", u"Sent", u"Drafts"};
constexpr char16_t kBookmarkRoot[] = u"\\";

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
// each with a u32 length. Bytes of any kind (MMS PDUs) pass unchanged.
constexpr char kMagic[] = "RUVSIM-PIM 1\n";

class Writer {
 public:
  void U8(uint8_t value) { bytes_.push_back(static_cast<char>(value)); }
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
  std::string Take() { return std::move(bytes_); }

 private:
  std::string bytes_ = kMagic;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {
    const std::string_view magic(kMagic);
    if (rest_.substr(0, magic.size()) != magic) throw uint32_t{ErrorDevice};
    rest_.remove_prefix(magic.size());
  }
  uint8_t U8() { return static_cast<uint8_t>(Take(1)[0]); }
  uint32_t U32() {
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8) value |= uint32_t{U8()} << shift;
    return value;
  }
  uint64_t U64() {
    const uint64_t low = U32();
    return low | uint64_t{U32()} << 32;
  }
  std::string Bytes() { return std::string(Take(U32())); }
  std::u16string Text() { return platform::Utf8ToUtf16(Bytes()); }
  // Every count is checked against what remains before anything is made of it.
  uint32_t Count(size_t smallestEntry) {
    const uint32_t count = U32();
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

struct PimFormat {
  using Contents = PimStoreContents;
  static constexpr uint32_t kStoreFailure = ErrorDevice;
  static Contents Missing() { return {}; }

  static Contents Parse(std::string_view bytes) {
    Reader reader(bytes);
    Contents contents;
    contents.nextId = reader.U64();
    for (uint32_t count = reader.Count(4); count > 0; --count) contents.ownFolders.push_back(reader.Text());
    for (uint32_t count = reader.Count(17); count > 0; --count) {
      PimStoredItem item;
      item.id = reader.U64();
      item.folder = reader.Text();
      item.bytes = reader.Bytes();
      const uint8_t flags = reader.U8();
      item.read = (flags & 1) != 0;
      item.queued = (flags & 2) != 0;
      if (item.id >= contents.nextId || (!contents.items.empty() && item.id <= contents.items.back().id)) {
        throw uint32_t{ErrorDevice};
      }
      contents.items.push_back(std::move(item));
    }
    if (!reader.AtEnd()) throw uint32_t{ErrorDevice};
    return contents;
  }

  static std::string Serialize(const Contents& contents) {
    Writer writer;
    writer.U64(contents.nextId);
    writer.U32(static_cast<uint32_t>(contents.ownFolders.size()));
    for (const std::u16string& folder : contents.ownFolders) writer.Text(folder);
    writer.U32(static_cast<uint32_t>(contents.items.size()));
    for (const PimStoredItem& item : contents.items) {
      writer.U64(item.id);
      writer.Text(item.folder);
      writer.Bytes(item.bytes);
      writer.U8(static_cast<uint8_t>((item.read ? 1 : 0) | (item.queued ? 2 : 0)));
    }
    return writer.Take();
  }
};

using PimStores = CachedStore<PimFormat>;

}  // namespace

PimStoredItem* PimStoreContents::Find(uint64_t id) {
  const auto found = std::lower_bound(items.begin(), items.end(), id,
                                      [](const PimStoredItem& item, uint64_t wanted) { return item.id < wanted; });
  return found != items.end() && found->id == id ? &*found : nullptr;
}

const PimStoredItem* PimStoreContents::Find(uint64_t id) const { return const_cast<PimStoreContents*>(this)->Find(id); }

bool PimStoreContents::Erase(uint64_t id) {
  PimStoredItem* found = Find(id);
  if (found == nullptr) return false;
  items.erase(items.begin() + (found - items.data()));
  return true;
}

uint64_t PimStoreContents::Add(std::u16string folder, std::string bytes, bool read) {
  const uint64_t id = nextId++;
  items.push_back({id, std::move(folder), std::move(bytes), read, false});
  return id;
}

PimStore::PimStore(Device device, uint32_t contentBit)
    : device_(std::move(device)), contentBit_(contentBit), file_(device_.Folder() / FileNameOf(contentBit)) {}

std::vector<std::u16string> PimStore::Folders() const { return Folders(*PimStores::Current(file_)); }

std::vector<std::u16string> PimStore::Folders(const PimStoreContents& contents) const {
  std::vector<std::u16string> folders;
  if (IsMessageStore()) folders.assign(std::begin(kMessageFolders), std::end(kMessageFolders));
  if (IsBookmarkStore()) folders.emplace_back(kBookmarkRoot);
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
  if (IsBookmarkStore()) return folder == kBookmarkRoot;
  return IsMessageStore() && std::any_of(std::begin(kMessageFolders), std::end(kMessageFolders),
                                         [&](const char16_t* fixed) { return SameNameNoCase(fixed, folder); });
}

PimStoreContents PimStore::Contents() const { return *PimStores::Current(file_); }

std::optional<PimStoredItem> PimStore::Find(uint64_t id) const {
  const auto current = PimStores::Current(file_);
  const PimStoredItem* found = current->Find(id);
  return found == nullptr ? std::nullopt : std::optional<PimStoredItem>(*found);
}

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
