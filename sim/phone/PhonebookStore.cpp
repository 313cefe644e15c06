/*
 * Keeps a phone's phonebook: the entries of its memories, its records, its pictures and a short
 * list of user changes. Requests that answer with a status go through Use, and changes that report
 * failure by throwing go through Edit; both work on a Contents that the cached store loads and
 * saves. A full save writes one XML element, while a smaller one appends a log record for each
 * changed entry or picture, then the head that holds the rest. Edits to entries and pictures must
 * therefore go through the methods of Contents, which note the changed keys.
 */
#include "sim/phone/PhonebookStore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <sstream>
#include <utility>

#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/PhonePath.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

// The reply counts an entry's fields in a u8.
constexpr size_t kMostFields = 255;
// Numbers one entry keeps, per memory.
constexpr size_t kPhoneNumbers = 5;
constexpr size_t kSimNumbers = 1;
// Once there are more user changes than this the oldest are dropped, so UserChangesSince can
// answer for the last 64 at most.
constexpr size_t kChangesKept = 64;
constexpr uint32_t kStoreFailure = PhonebookStatusStoreFailed;

bool IsAddress(uint8_t type) { return type == PhonebookTypeAddress; }

// Callers narrow the result to a smaller integer, so `most` has to fit the type they cast to.
uint32_t FileNumber(const pugi::xml_attribute& attribute, uint32_t most = UINT32_MAX) {
  return StoreNumber(attribute, kStoreFailure, most);
}

// Texts are the elements' character data, read without line-end changes so
// that every character comes back as it went in.
constexpr unsigned kParseOptions = (pugi::parse_default | pugi::parse_ws_pcdata) & ~pugi::parse_eol;

// The element is written for an empty text too. An address needs this, since its texts are told
// apart only by their position.
void SaveText(pugi::xml_node parent, const char* name, const std::u16string& text) {
  parent.append_child(name).append_child(pugi::node_pcdata).set_value(platform::Utf16ToUtf8(text).c_str());
}

std::u16string LoadText(const pugi::xml_node& node) { return platform::Utf8ToUtf16(node.text().get()); }

using EntryKey = std::pair<uint8_t, uint16_t>;  // memory, location

}  // namespace

// Decides which member of a value is compared, saved and loaded. A type that no test matches
// counts as a Number, so every type id has a form.
PhonebookValueForm PhonebookFormOf(uint8_t type) {
  const bool text = (type >= 0x07 && type <= 0x0B) || type == 0x12 || type == 0x2C || (type >= 0x34 && type <= 0x36) ||
                    type == 0x38 || type == 0x39 || type == 0x3E || type == 0x3F || (type >= 0x46 && type <= 0x49) ||
                    (type >= 0x52 && type <= 0x56);
  if (text) return PhonebookValueForm::Text;
  if (type == PhonebookTypeDate) return PhonebookValueForm::Date;
  if (IsAddress(type)) return PhonebookValueForm::Address;
  if (IsPhonebookFileType(type)) return PhonebookValueForm::File;
  return PhonebookValueForm::Number;
}

// Only the members that the type's form uses are compared; whatever the others hold makes no
// difference.
bool PhonebookValue::operator==(const PhonebookValue& other) const {
  if (index != other.index || type != other.type) return false;
  switch (PhonebookFormOf(type)) {
    case PhonebookValueForm::Text:
      // The number type counts for phone numbers alone.
      return (type != PhonebookTypeNumber || numberType == other.numberType) && text == other.text;
    case PhonebookValueForm::Date:
      return date.year == other.date.year && std::equal(date.parts, date.parts + 4, other.date.parts);
    case PhonebookValueForm::Address:
      return address == other.address;
    case PhonebookValueForm::File:
      return pictureId == other.pictureId;
    case PhonebookValueForm::Number:
      return number == other.number;
  }
  return false;
}

// The whole phonebook in memory. TakeChanges logs only the keys found in `changed` and
// `changedPictures`, so an entry or picture altered without its key being noted there would be
// missing from the log. The other members are written together as the head and need no such note.
struct PhonebookStore::Contents {
  // While this is false the SIM memory is hidden from Memory(), but its description and entries
  // are kept and show again when it is set.
  bool sim = true;
  // The value that the next new entry receives.
  uint32_t nextValue = 1;
  AnswerFault fault;
  // Both the count of user changes and the sequence number of the latest one.
  uint64_t userChanges = 0;
  std::vector<std::pair<uint64_t, uint8_t>> recentChanges;  // sequence, kind
  std::map<uint8_t, PhonebookMemory> memories;
  std::map<uint32_t, std::u16string> pictures;
  // The pictures changed since the file was last written: the log holds
  // them one by one, so that a registration costs no more as they grow.
  std::set<uint32_t> changedPictures;
  uint32_t nextPicture = 1;
  std::map<uint16_t, PhonebookRecord> records;
  // Sorted by memory and then location, so the entries of one memory lie side by side and can be
  // taken as one range.
  std::map<EntryKey, PhonebookEntry> entries;
  // Per memory, a location below which every one is taken.
  mutable std::map<uint8_t, uint16_t> takenBelow;
  // The entries changed since the file was last written, and the rest of the
  // phonebook as the file holds it.
  std::set<EntryKey> changed;
  std::string writtenHead;

  // The entry at `key`, to be changed.
  PhonebookEntry* Change(const EntryKey& key) {
    // A key without an entry gives null and is not noted as changed.
    const auto found = entries.find(key);
    if (found == entries.end()) return nullptr;
    // Noted before the caller has altered anything.
    changed.insert(key);
    return &found->second;
  }
  const PhonebookEntry* Find(const EntryKey& key) const {
    const auto found = entries.find(key);
    return found == entries.end() ? nullptr : &found->second;
  }
  void Put(PhonebookEntry entry) {
    // The key is copied out first, because the entry is moved from below. The bound in takenBelow
    // can stay: filling a location does not free one beneath it.
    const EntryKey key{entry.memory, entry.location};
    changed.insert(key);
    entries[key] = std::move(entry);
  }
  bool Erase(const EntryKey& key) {
    // Noted even when there is no entry at the key; the "removed" record that follows does nothing
    // when it is read back.
    changed.insert(key);
    // Freeing a location below the bound moves the bound down to it. With a bound of 10, erasing
    // location 4 makes the next search start at 4, while erasing 12 leaves the bound at 10.
    if (const auto taken = takenBelow.find(key.first); taken != takenBelow.end() && key.second < taken->second) {
      taken->second = key.second;
    }
    return entries.erase(key) == 1;
  }
  void EraseMemory(uint8_t memory) {
    const auto first = entries.lower_bound({memory, 0});
    const auto end = entries.upper_bound({memory, PhonebookNoLocation});
    // The keys have to be collected before the erase, which ends the iterators of the range.
    for (auto entry = first; entry != end; ++entry) changed.insert(entry->first);
    entries.erase(first, end);
    // With no bound known the next search starts at location 1 again.
    takenBelow.erase(memory);
  }

  // Null means that the memory is unknown or is the SIM memory while no SIM is present.
  const PhonebookMemory* Memory(uint8_t memory) const {
    if (memory == PhonebookMemorySim && !sim) return nullptr;
    const auto found = memories.find(memory);
    return found == memories.end() ? nullptr : &found->second;
  }
  // The walk starts where the last one found a free location, so that
  // filling a memory costs each new entry O(log N), not a walk from 1.
  uint16_t FreeLocation(const PhonebookMemory& memory) const {
    const auto known = takenBelow.find(memory.memory);
    // Wider than a location, so that counting past 65535 does not wrap round to 0.
    uint32_t location = known == takenBelow.end() ? 1 : known->second;
    auto entry = entries.lower_bound({memory.memory, static_cast<uint16_t>(location)});
    // Location and entry advance together until they differ. With 1, 2 and 4 taken, 1 and 2 match,
    // then the entry is at 4 while the location is 3, so 3 is free.
    while (entry != entries.end() && entry->first == EntryKey{memory.memory, static_cast<uint16_t>(location)}) {
      ++location;
      ++entry;
    }
    // A full memory answers 0, which is not a usable location.
    if (location > memory.locations) return 0;
    // Only the bound is remembered; the location is not reserved, and a second call before a Put
    // gives the same one.
    takenBelow[memory.memory] = static_cast<uint16_t>(location);
    return static_cast<uint16_t>(location);
  }
  void PutPicture(uint32_t id, const std::u16string& path) {
    changedPictures.insert(id);
    pictures[id] = path;
  }
  void ErasePictures() {
    // Noted before the clear, so that each picture gets its "picture-removed" record.
    for (const auto& [id, path] : pictures) changedPictures.insert(id);
    pictures.clear();
  }
  void NoteUserChange(uint8_t kind) {
    // The count is raised first, so the first change has sequence 1.
    recentChanges.emplace_back(++userChanges, kind);
    if (recentChanges.size() > kChangesKept) recentChanges.erase(recentChanges.begin());
  }
};

namespace {

using Contents = PhonebookStore::Contents;

// Every type a phone-memory entry of the full backup holds.
PhonebookMemory DefaultPhoneMemory() {
  // The memory has 500 locations. The types in the loop carry no number types.
  PhonebookMemory memory{PhonebookMemoryPhone, 500, {}};
  for (uint8_t type : {0x07, 0x46, 0x47, 0x55, 0x56, 0x57, 0x52, 0x54, 0x33, 0x08, 0x2C, 0x4A, 0x3F, 0x53, 0x0A, 0x38,
                       0x09, 0x12, 0x34, 0x35, 0x36, 0x39, 0x3E, 0x48, 0x49, 0x0C, 0x19, 0x1C, 0x1E, 0x28, 0x2F, 0x40,
                       0x43, 0x37, 0x45}) {
    memory.types.push_back({type, {}});
  }
  // Phone numbers are the one type for which Takes also looks at the number type, so an empty list
  // here would refuse every number.
  memory.types.push_back({PhonebookTypeNumber, {1, 2, 3, 4, 6, 8, 10, 12}});
  return memory;
}

// The SIM memory has 250 locations and takes a name and numbers of type 1 only.
PhonebookMemory DefaultSimMemory() {
  return {PhonebookMemorySim, 250, {{PhonebookTypeName, {}}, {PhonebookTypeNumber, {1}}}};
}

// The type is read before the content, since its form decides which attribute or child holds the
// content. The branches have to match those of SaveValue.
PhonebookValue LoadValue(const pugi::xml_node& node) {
  PhonebookValue value;
  value.index = static_cast<uint8_t>(FileNumber(node.attribute("index"), 0xFF));
  value.type = static_cast<uint8_t>(FileNumber(node.attribute("type"), 0xFF));
  const PhonebookValueForm form = PhonebookFormOf(value.type);
  if (form == PhonebookValueForm::File) {
    value.pictureId = FileNumber(node.attribute("picture"));
  } else if (form == PhonebookValueForm::Number) {
    value.number = FileNumber(node.attribute("value"));
  } else if (value.type == PhonebookTypeDate) {
    unsigned year = 0, a = 0, b = 0, c = 0, d = 0;
    // All five numbers must be there and fit before they are narrowed: "2009-5-17-8-30" gives year
    // 2009 and parts 5, 17, 8 and 30, while "2009-5-17" or a part of 256 is a store failure.
    if (std::sscanf(node.attribute("date").as_string(), "%u-%u-%u-%u-%u", &year, &a, &b, &c, &d) != 5 || year > 0xFFFF ||
        a > 0xFF || b > 0xFF || c > 0xFF || d > 0xFF) {
      throw uint32_t{kStoreFailure};
    }
    value.date = {static_cast<uint16_t>(year),
                  {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c), static_cast<uint8_t>(d)}};
  } else if (IsAddress(value.type)) {
    size_t slot = 0;
    for (const pugi::xml_node text : node.children("text")) {
      // More texts than the address has slots is a store failure; with fewer, the remaining slots
      // stay empty.
      if (slot == value.address.size()) throw uint32_t{kStoreFailure};
      value.address[slot++] = LoadText(text);
    }
  } else {
    if (value.type == PhonebookTypeNumber) value.numberType = static_cast<uint8_t>(FileNumber(node.attribute("number"), 0xFF));
    value.text = LoadText(node.child("text"));
  }
  return value;
}

// Writes just the content that LoadValue reads back for the type. A new form needs a branch in
// both.
void SaveValue(pugi::xml_node entry, const PhonebookValue& value) {
  pugi::xml_node node = entry.append_child("field");
  node.append_attribute("index") = value.index;
  node.append_attribute("type") = StoreHex(value.type).c_str();
  const PhonebookValueForm form = PhonebookFormOf(value.type);
  if (form == PhonebookValueForm::File) {
    node.append_attribute("picture") = value.pictureId;
  } else if (form == PhonebookValueForm::Number) {
    node.append_attribute("value") = value.number;
  } else if (value.type == PhonebookTypeDate) {
    // The longest text, "65535-255-255-255-255", has 21 characters and fits with room to spare.
    char text[48];
    std::snprintf(text, sizeof text, "%u-%u-%u-%u-%u", value.date.year, value.date.parts[0], value.date.parts[1],
                  value.date.parts[2], value.date.parts[3]);
    node.append_attribute("date") = text;
  } else if (IsAddress(value.type)) {
    for (const auto& text : value.address) SaveText(node, "text", text);
  } else {
    if (value.type == PhonebookTypeNumber) node.append_attribute("number") = value.numberType;
    SaveText(node, "text", value.text);
  }
}

// The phonebook's side of the cached store. Serialize and Parse must agree on the whole document,
// and TakeChanges and ApplyChange on the tags and payloads of the log records.
struct PhonebookFormat {
  using Contents = PhonebookStore::Contents;
  static constexpr uint32_t kStoreFailure = PhonebookStatusStoreFailed;

  // A phonebook with the two default memories and no entries, records or pictures. FileText builds
  // on it as well.
  static Contents Missing() {
    Contents contents;
    contents.memories[PhonebookMemoryPhone] = DefaultPhoneMemory();
    contents.memories[PhonebookMemorySim] = DefaultSimMemory();
    return contents;
  }
  static Contents Parse(std::string_view bytes);
  static std::string Serialize(const Contents& contents);
  static void TakeChanges(Contents& contents, std::string& records);
  static void ApplyChange(Contents& contents, const LogRecord& record);
};

using Phonebooks = CachedStore<PhonebookFormat>;

PhonebookRecord LoadRecord(const pugi::xml_node& node) {
  PhonebookRecord record;
  record.id = static_cast<uint16_t>(FileNumber(node.attribute("id"), 0xFFFF));
  for (const pugi::xml_node field : node.children("field")) record.fields.push_back(LoadValue(field));
  // The limit that the write paths apply also holds for loaded data, so a field count fits the u8
  // of a reply.
  if (record.fields.size() > kMostFields) throw uint32_t{kStoreFailure};
  return record;
}

// The parent is the phonebook element for a full save, or an empty document when the picture
// becomes a log record of its own.
pugi::xml_node SavePicture(pugi::xml_node parent, uint32_t id, const std::u16string& path) {
  pugi::xml_node node = parent.append_child("picture");
  node.append_attribute("id") = id;
  node.append_child(pugi::node_pcdata).set_value(platform::Utf16ToUtf8(path).c_str());
  return node;
}

// The phonebook but for its pictures and entries, which the file holds
// between its records and its changes.
void LoadHead(const pugi::xml_node& book, Contents& contents) {
  // An absent attribute means its default: SIM present, both counters at 1 and no user changes.
  contents.sim = book.attribute("sim").as_bool(true);
  contents.nextValue = book.attribute("next-value").as_uint(1);
  contents.nextPicture = book.attribute("next-picture").as_uint(1);
  contents.userChanges = book.attribute("changes").as_ullong(0);
  contents.fault = ReadAnswerFault(book, kStoreFailure);
  // The contents may already be filled when a head comes from the log. Without these clears its
  // records would fail as duplicates and its recent changes would be listed twice. Pictures and
  // entries are left alone, as a head does not hold them.
  contents.memories.clear();
  contents.records.clear();
  contents.recentChanges.clear();
  for (const pugi::xml_node node : book.children("memory")) {
    PhonebookMemory memory;
    memory.memory = static_cast<uint8_t>(FileNumber(node.attribute("id"), 0xFF));
    // PhonebookNoLocation stands for "no location given" in a write, so a memory has to end below
    // it.
    memory.locations = static_cast<uint16_t>(FileNumber(node.attribute("locations"), PhonebookNoLocation - 1));
    for (const pugi::xml_node type : node.children("type")) {
      PhonebookTypeInfo info{static_cast<uint8_t>(FileNumber(type.attribute("id"), 0xFF)), {}};
      // "1,2,3" gives three number types; a type without the attribute gets an empty list.
      std::istringstream numbers(type.attribute("numbers").as_string());
      for (std::string number; std::getline(numbers, number, ',');) {
        const std::optional<uint32_t> parsed = ParseStoreNumber(number.c_str());
        if (!parsed || *parsed > 0xFF) throw uint32_t{kStoreFailure};
        info.numberTypes.push_back(static_cast<uint8_t>(*parsed));
      }
      memory.types.push_back(std::move(info));
    }
    // When an id occurs twice the later memory replaces the earlier one, whereas a repeated record
    // id below is a failure.
    contents.memories[memory.memory] = std::move(memory);
  }
  for (const pugi::xml_node node : book.children("record")) {
    PhonebookRecord record = LoadRecord(node);
    if (!contents.records.emplace(record.id, record).second) throw uint32_t{kStoreFailure};
  }
  for (const pugi::xml_node node : book.children("change")) {
    contents.recentChanges.emplace_back(node.attribute("sequence").as_ullong(),
                                        static_cast<uint8_t>(node.attribute("kind").as_uint()));
  }
}

PhonebookEntry LoadEntry(const pugi::xml_node& node) {
  PhonebookEntry entry;
  entry.memory = static_cast<uint8_t>(FileNumber(node.attribute("memory"), 0xFF));
  entry.location = static_cast<uint16_t>(FileNumber(node.attribute("location"), PhonebookNoLocation - 1));
  entry.value = FileNumber(node.attribute("value"));
  for (const pugi::xml_node field : node.children("field")) entry.fields.push_back(LoadValue(field));
  // Location 0 is refused because FreeLocation uses it to say that nothing is free.
  if (entry.location == 0 || entry.fields.size() > kMostFields) throw uint32_t{kStoreFailure};
  return entry;
}

// Returns the node so that TakeChanges can turn this one entry into text.
pugi::xml_node SaveEntry(pugi::xml_node parent, const PhonebookEntry& entry) {
  pugi::xml_node node = parent.append_child("entry");
  node.append_attribute("memory") = entry.memory;
  node.append_attribute("location") = entry.location;
  node.append_attribute("value") = entry.value;
  for (const auto& value : entry.fields) SaveValue(node, value);
  return node;
}

// `whole` picks between the full file and the head alone. The head leaves out pictures and
// entries, which have log records of their own, so its size does not grow with them.
pugi::xml_node SaveBook(pugi::xml_node parent, const Contents& contents, bool whole) {
  pugi::xml_node book = parent.append_child("phonebook");
  book.append_attribute("sim") = contents.sim;
  book.append_attribute("next-value") = contents.nextValue;
  book.append_attribute("next-picture") = contents.nextPicture;
  book.append_attribute("changes") = static_cast<unsigned long long>(contents.userChanges);
  WriteAnswerFault(book, contents.fault);
  for (const auto& [id, memory] : contents.memories) {
    pugi::xml_node node = book.append_child("memory");
    node.append_attribute("id") = memory.memory;
    node.append_attribute("locations") = memory.locations;
    for (const auto& type : memory.types) {
      pugi::xml_node typeNode = node.append_child("type");
      typeNode.append_attribute("id") = StoreHex(type.type).c_str();
      // No attribute is written for an empty list, which LoadHead reads back as an empty list.
      if (type.numberTypes.empty()) continue;
      std::string numbers;
      // The comma goes before each number but the first: 1, 2 and 3 become "1,2,3".
      for (uint8_t number : type.numberTypes) numbers += (numbers.empty() ? "" : ",") + std::to_string(number);
      typeNode.append_attribute("numbers") = numbers.c_str();
    }
  }
  if (whole) {
    for (const auto& [id, path] : contents.pictures) SavePicture(book, id, path);
  }
  for (const auto& [id, record] : contents.records) {
    pugi::xml_node node = book.append_child("record");
    node.append_attribute("id") = record.id;
    for (const auto& value : record.fields) SaveValue(node, value);
  }
  if (whole) {
    for (const auto& [key, entry] : contents.entries) SaveEntry(book, entry);
  }
  for (const auto& [sequence, kind] : contents.recentChanges) {
    pugi::xml_node node = book.append_child("change");
    node.append_attribute("sequence") = static_cast<unsigned long long>(sequence);
    node.append_attribute("kind") = kind;
  }
  return book;
}

// The maps are filled directly and not through Put or PutPicture, so nothing just read counts as
// changed.
Contents PhonebookFormat::Parse(std::string_view bytes) {
  pugi::xml_document document;
  const pugi::xml_node book = LoadStoreElement(document, bytes, "phonebook", kStoreFailure, kParseOptions);
  Contents contents;
  LoadHead(book, contents);
  for (const pugi::xml_node node : book.children("picture")) {
    contents.pictures[FileNumber(node.attribute("id"))] = LoadText(node);
  }
  for (const pugi::xml_node node : book.children("entry")) {
    PhonebookEntry entry = LoadEntry(node);
    // Two entries at the same memory and location are a store failure, not a replacement.
    if (!contents.entries.emplace(EntryKey{entry.memory, entry.location}, entry).second) throw uint32_t{kStoreFailure};
  }
  return contents;
}

std::string PhonebookFormat::Serialize(const Contents& contents) {
  pugi::xml_document document;
  SaveBook(document, contents, true);
  return DocumentText(document);
}

void PhonebookFormat::TakeChanges(Contents& contents, std::string& records) {
  // The set holds each key once and the record is made from the entry as it is now, so several
  // edits of one entry give one record, and an entry added and then erased gives only a "removed"
  // one.
  for (const EntryKey& key : contents.changed) {
    const auto found = contents.entries.find(key);
    if (found == contents.entries.end()) {
      // The payload is memory and location with a blank between them, such as "2 17", as
      // ApplyChange scans it.
      AppendLogRecord(records, "removed", std::to_string(key.first) + " " + std::to_string(key.second));
    } else {
      pugi::xml_document document;
      AppendLogRecord(records, "entry", NodeText(SaveEntry(document, found->second)));
    }
  }
  contents.changed.clear();
  for (uint32_t id : contents.changedPictures) {
    const auto found = contents.pictures.find(id);
    if (found == contents.pictures.end()) {
      AppendLogRecord(records, "picture-removed", std::to_string(id));
    } else {
      pugi::xml_document document;
      AppendLogRecord(records, "picture", NodeText(SavePicture(document, id, found->second)));
    }
  }
  contents.changedPictures.clear();
  pugi::xml_document document;
  // The head follows the entry and picture records. It is built from the current contents, with
  // writtenHead passed along as the head last written.
  AppendHeadRecord(records, "phonebook", NodeText(SaveBook(document, contents, false)), contents.writtenHead);
}

// Records have to be applied in the order in which they were appended, because a later one
// replaces or removes what an earlier one put there. A tag that is not known is a failure and is
// not skipped.
void PhonebookFormat::ApplyChange(Contents& contents, const LogRecord& record) {
  pugi::xml_document document;
  if (record.tag == "entry") {
    contents.Put(LoadEntry(LoadStoreElement(document, record.payload, "entry", kStoreFailure, kParseOptions)));
  } else if (record.tag == "removed") {
    unsigned memory = 0, location = 0;
    char rest = 0;
    // The %c is there to catch anything after the second number: "2 17" converts two items and is
    // accepted, "2 17x" converts three and is refused.
    if (std::sscanf(std::string(record.payload).c_str(), "%u %u%c", &memory, &location, &rest) != 2 ||
        memory > 0xFF || location > 0xFFFF) {
      throw uint32_t{kStoreFailure};
    }
    contents.Erase({static_cast<uint8_t>(memory), static_cast<uint16_t>(location)});
  } else if (record.tag == "picture") {
    const pugi::xml_node node = LoadStoreElement(document, record.payload, "picture", kStoreFailure, kParseOptions);
    contents.PutPicture(FileNumber(node.attribute("id")), LoadText(node));
  } else if (record.tag == "picture-removed") {
    const std::optional<uint32_t> id = ParseStoreNumber(std::string(record.payload).c_str());
    if (!id) throw uint32_t{kStoreFailure};
    contents.changedPictures.insert(*id);
    contents.pictures.erase(*id);
  } else if (record.tag == "phonebook") {
    LoadHead(LoadStoreElement(document, record.payload, "phonebook", kStoreFailure, kParseOptions), contents);
  } else {
    throw uint32_t{kStoreFailure};
  }
}

// A type must be listed by the memory, and a phone number must also have one of the listed number
// types. The search goes on after a mismatch, so the phone number type may be listed more than
// once.
bool Takes(const PhonebookMemory& memory, const PhonebookValue& value) {
  for (const auto& type : memory.types) {
    if (type.type != value.type) continue;
    if (value.type != PhonebookTypeNumber) return true;
    if (std::find(type.numberTypes.begin(), type.numberTypes.end(), value.numberType) != type.numberTypes.end()) return true;
  }
  return false;
}

// The fields of a write as the phone keeps them, numbered from 1.
uint32_t TakeFields(const PhonebookMemory& memory, const std::vector<PhonebookValue>& fields,
                    std::vector<PhonebookValue>& kept) {
  // All checks come before `kept` is assigned, so a refused write leaves it as it was.
  if (fields.empty()) return PhonebookStatusBadRecord;
  if (fields.size() > kMostFields) return PhonebookStatusEntryFull;
  size_t numbers = 0;
  for (const auto& field : fields) {
    if (!Takes(memory, field)) return PhonebookStatusBadField;
    if (field.type == PhonebookTypeNumber) ++numbers;
  }
  // Exactly the limit is still accepted: five numbers in a phone entry, one on the SIM.
  if (numbers > (memory.memory == PhonebookMemorySim ? kSimNumbers : kPhoneNumbers)) return PhonebookStatusEntryFull;
  kept = fields;
  // The indexes that came with the fields are replaced. At most 255 fields get this far, so the
  // last index still fits in a byte.
  for (size_t i = 0; i < kept.size(); ++i) kept[i].index = static_cast<uint8_t>(i + 1);
  return 0;
}

}  // namespace

// The bytes of a PHONEBOOK_CHANGE_NTF in which everything but the change kind is zero.
std::vector<uint8_t> PhonebookChangePayload(uint8_t change) {
  std::vector<uint8_t> payload(sizeof(PHONEBOOK_CHANGE_NTF), 0);
  payload[offsetof(PHONEBOOK_CHANGE_NTF, change)] = change;
  return payload;
}

// The common path of the requests that answer with a status. With kChanges the answer gets
// contents it may alter; without it they are const. Status 0 is the one that counts as success.
template <bool kChanges, class Answer>
uint32_t PhonebookStore::Use(Answer&& answer) const {
  return Phonebooks::AnswerMessage<kChanges>(device_.World(), File(), answer,
                                      [](uint32_t status) { return status == 0; });
}

template <class Modify>
void PhonebookStore::Edit(Modify&& change) const {
  // The lock is held over the whole update. The change has no status to return, so it reports
  // failure by throwing one.
  WorldLock lock(device_.World());
  Phonebooks::Update(lock, File(), [&](Contents& contents) {
    change(contents);
    return true;
  });
}

// `entry` is set only when the status is 0. The location matters just for the modes At and Next.
uint32_t PhonebookStore::Read(uint8_t memory, uint8_t mode, uint16_t location, PhonebookEntry& entry) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    if (contents.Memory(memory) == nullptr) return PhonebookStatusNoSim;
    const auto first = contents.entries.lower_bound({memory, 0});
    const auto end = contents.entries.upper_bound({memory, PhonebookNoLocation});
    auto found = end;
    switch (mode) {
      case PhonebookReadAt: found = contents.entries.find({memory, location}); break;
      case PhonebookReadFirst: found = first; break;
      // Stepping back from the end of an empty range would land on another memory's entry or
      // before the first one, so the range is checked beforehand.
      case PhonebookReadLast: if (first != end) found = std::prev(end); break;
      case PhonebookReadNext:
        // With entries at 1, 4 and 9, the one after 4 is 9, and the one after 9 is 1 again. The
        // given location need not hold an entry.
        found = contents.entries.upper_bound({memory, location});
        // After the last entry the walk comes round to the first.
        if (found == end) found = first;
        break;
      default: return PhonebookStatusBadRecord;
    }
    // Both ends are tested: a failed find gives the end of the map, while `end` is the end of this
    // memory's range and may be the first entry of the next memory.
    if (found == contents.entries.end() || found == end || found->first.first != memory) return PhonebookStatusEmpty;
    entry = found->second;
    return 0;
  });
}

// A given location is overwritten or filled, and PhonebookNoLocation takes the first free one.
// `written` and `change` are set only on success and tell the caller which of the two happened.
uint32_t PhonebookStore::Write(uint8_t memory, uint16_t location, const std::vector<PhonebookValue>& fields,
                               uint16_t& written, uint8_t& change) {
  const bool storageFull = device_.SharedDescription()->faults.storageFull;
  return Use<true>([&](Contents& contents) -> uint32_t {
    const PhonebookMemory* info = contents.Memory(memory);
    if (info == nullptr) return PhonebookStatusNoSim;
    std::vector<PhonebookValue> kept;
    if (const uint32_t status = TakeFields(*info, fields, kept); status != 0) return status;
    // Locations run from 1 to the memory's size, both included.
    if (location != PhonebookNoLocation && (location == 0 || location > info->locations)) return PhonebookStatusBadRecord;
    // An overwritten entry keeps its value, and it succeeds even when the storage is full, since
    // that is tested only for new entries.
    if (PhonebookEntry* existing = contents.Change({memory, location})) {
      existing->fields = std::move(kept);
      written = location;
      change = PhonebookChangeChanged;
      return 0;
    }
    const uint16_t taken = location != PhonebookNoLocation ? location : contents.FreeLocation(*info);
    if (taken == 0 || storageFull) return PhonebookStatusMemoryFull;
    // The value is drawn after the last check, so a refused write does not use one up.
    contents.Put(PhonebookEntry{memory, taken, contents.nextValue++, std::move(kept)});
    written = taken;
    change = PhonebookChangeNew;
    return 0;
  });
}

// A field with an index replaces the kept field of that index; index 0 asks for the field to be
// added.
uint32_t PhonebookStore::WriteField(uint8_t memory, uint16_t location, const PhonebookValue& field) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    const PhonebookMemory* info = contents.Memory(memory);
    if (info == nullptr) return PhonebookStatusNoSim;
    if (contents.Find({memory, location}) == nullptr) return PhonebookStatusEmpty;
    if (!Takes(*info, field)) return PhonebookStatusBadField;
    // Asked for only after the checks above, so a refused memory, location or type does not mark
    // the entry as changed.
    auto& fields = contents.Change({memory, location})->fields;
    if (field.index != 0) {
      const auto replaced = std::find_if(fields.begin(), fields.end(),
                                         [&](const PhonebookValue& kept) { return kept.index == field.index; });
      if (replaced == fields.end()) return PhonebookStatusBadField;
      *replaced = field;
      return 0;
    }
    const size_t numbers = std::count_if(fields.begin(), fields.end(),
                                         [](const PhonebookValue& kept) { return kept.type == PhonebookTypeNumber; });
    const size_t mostNumbers = memory == PhonebookMemorySim ? kSimNumbers : kPhoneNumbers;
    // The new index is one above the highest, not the number of fields plus one. After a deletion
    // the fields may be 1 and 3: a count would give 3 a second time, this gives 4.
    uint8_t highest = 0;
    for (const auto& kept : fields) highest = std::max(highest, kept.index);
    // An index of 255 has no successor in a byte; it would wrap to 0, which means "add" and not a
    // field.
    if (fields.size() >= kMostFields || highest == 0xFF ||
        (field.type == PhonebookTypeNumber && numbers >= mostNumbers)) {
      return PhonebookStatusEntryFull;
    }
    PhonebookValue added = field;
    added.index = static_cast<uint8_t>(highest + 1);
    fields.push_back(std::move(added));
    return 0;
  });
}

// Index and type must both match. The fields that stay keep their indexes, so a gap can remain.
uint32_t PhonebookStore::DeleteField(uint8_t memory, uint16_t location, uint8_t index, uint8_t type) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    if (contents.Memory(memory) == nullptr) return PhonebookStatusNoSim;
    PhonebookEntry* found = contents.Change({memory, location});
    if (found == nullptr) return PhonebookStatusEmpty;
    auto& fields = found->fields;
    const size_t before = fields.size();
    std::erase_if(fields, [&](const PhonebookValue& kept) { return kept.index == index && kept.type == type; });
    if (fields.size() == before) return PhonebookStatusBadField;
    return 0;
  });
}

uint32_t PhonebookStore::Delete(uint8_t memory, uint16_t location) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    if (contents.Memory(memory) == nullptr) return PhonebookStatusNoSim;
    return contents.Erase({memory, location}) ? 0 : PhonebookStatusEmpty;
  });
}

uint32_t PhonebookStore::Info(uint8_t memory, PhonebookMemory& info) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    const PhonebookMemory* found = contents.Memory(memory);
    if (found == nullptr) return PhonebookStatusNoSim;
    info = *found;
    return 0;
  });
}

uint32_t PhonebookStore::PicturePath(uint32_t pictureId, std::u16string& path) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    const auto found = contents.pictures.find(pictureId);
    if (found == contents.pictures.end()) return PhonebookStatusNoPicture;
    path = found->second;
    return 0;
  });
}

// Gives a picture file an id. The path is taken from the root, so it has to name a drive and
// something below it, and that has to be an existing file.
uint32_t PhonebookStore::RegisterPicture(const std::u16string& path, uint32_t& pictureId) {
  const std::optional<PhonePath> parsed = ResolvePhonePath(PhonePath{}, path);
  if (!parsed || parsed->IsRoot() || parsed->IsDriveRoot()) return PhonebookStatusNoPicture;
  const PhoneFileSystem files(device_, device_.Description());
  if (!files.EntryExists(*parsed) || files.FolderExists(*parsed)) return PhonebookStatusNoPicture;
  return Use<true>([&](Contents& contents) -> uint32_t {
    for (const auto& [id, known] : contents.pictures) {
      // The same text gets its earlier id back. The comparison is exact, so a path spelled in
      // another case gets an id of its own.
      if (known != path) continue;
      pictureId = id;
      return 0;
    }
    uint32_t next = contents.nextPicture;
    // SetPicture can use an id beyond the counter. With the counter at 1 and a picture 7 already
    // set, the new one gets 8 and the counter goes to 9.
    if (!contents.pictures.empty()) next = std::max(next, contents.pictures.rbegin()->first + 1);
    contents.PutPicture(next, path);
    contents.nextPicture = next + 1;
    pictureId = next;
    return 0;
  });
}

uint32_t PhonebookStore::UsedEntries(uint8_t memory, uint16_t& used) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    if (contents.Memory(memory) == nullptr) return PhonebookStatusNoSim;
    const auto first = contents.entries.lower_bound({memory, 0});
    const auto end = contents.entries.upper_bound({memory, PhonebookNoLocation});
    used = static_cast<uint16_t>(std::distance(first, end));
    return 0;
  });
}

// Unlike Clear, this notes no user change and needs the memory to be present.
uint32_t PhonebookStore::Empty(uint8_t memory) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    if (contents.Memory(memory) == nullptr) return PhonebookStatusNoSim;
    contents.EraseMemory(memory);
    return 0;
  });
}

uint32_t PhonebookStore::ReadRecord(uint8_t mode, uint16_t id, PhonebookRecord& record) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    if (mode != PhonebookReadFirst && mode != PhonebookReadNext) return PhonebookStatusBadRecord;
    if (contents.records.empty()) return PhonebookStatusNoRecord;
    // Records are walked by id and come round like entries: with ids 3 and 8, the next after 3 is
    // 8 and the next after 8 is 3.
    auto found = mode == PhonebookReadFirst ? contents.records.begin() : contents.records.upper_bound(id);
    if (found == contents.records.end()) found = contents.records.begin();
    record = found->second;
    return 0;
  });
}

// A record with the same id is replaced. Its fields are numbered from 1, whatever indexes they
// came with.
uint32_t PhonebookStore::RestoreRecord(const PhonebookRecord& record) {
  if (record.fields.empty()) return PhonebookStatusBadRecord;
  if (record.fields.size() > kMostFields) return PhonebookStatusEntryFull;
  return Use<true>([&](Contents& contents) -> uint32_t {
    PhonebookRecord kept = record;
    for (size_t i = 0; i < kept.fields.size(); ++i) kept.fields[i].index = static_cast<uint8_t>(i + 1);
    contents.records[record.id] = std::move(kept);
    return 0;
  });
}

// Checks only that the memory is there and leaves the contents as they are.
uint32_t PhonebookStore::Session(uint8_t memory) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    return contents.Memory(memory) == nullptr ? PhonebookStatusNoSim : 0;
  });
}

// Sorted by memory and location. SIM entries are included even while the SIM is marked absent, as
// the map is read without asking Memory().
std::vector<PhonebookEntry> PhonebookStore::Entries() const {
  std::vector<PhonebookEntry> entries;
  // The snapshot is held for the loop: a change made meanwhile may drop the cache's own.
  const auto current = Phonebooks::Current(File());
  for (const auto& [key, entry] : current->entries) entries.push_back(entry);
  return entries;
}

std::vector<PhonebookEntry> PhonebookStore::Entries(uint8_t memory) const {
  std::vector<PhonebookEntry> entries = Entries();
  std::erase_if(entries, [&](const PhonebookEntry& entry) { return entry.memory != memory; });
  return entries;
}

std::vector<PhonebookRecord> PhonebookStore::Records() const {
  std::vector<PhonebookRecord> records;
  // Held for the loop for the same reason as in Entries.
  const auto current = Phonebooks::Current(File());
  for (const auto& [id, record] : current->records) records.push_back(record);
  return records;
}

// Returned by value, so the map is copied out of the snapshot before that is let go.
std::map<uint32_t, std::u16string> PhonebookStore::Pictures() const { return Phonebooks::Current(File())->pictures; }

uint64_t PhonebookStore::UserChanges() const { return Phonebooks::Current(File())->userChanges; }

// `seen` is an earlier result of UserChanges: with 70 seen and 73 made, the three kinds since then
// come back, oldest first. After 100 changes a caller that has seen none gets those from 37 on.
std::vector<uint8_t> PhonebookStore::UserChangesSince(uint64_t seen) const {
  std::vector<uint8_t> kinds;
  const auto current = Phonebooks::Current(File());
  for (const auto& [sequence, kind] : current->recentChanges) {
    if (sequence > seen) kinds.push_back(kind);
  }
  return kinds;
}

// Only the flag changes; the SIM's entries stay in the store.
void PhonebookStore::SetSim(bool present) {
  Edit([&](Contents& contents) { contents.sim = present; });
}

// Replaces the whole description, so the new one must list all types the memory is to take.
// Entries already stored are not checked against it.
void PhonebookStore::SetMemory(const PhonebookMemory& memory) {
  Edit([&](Contents& contents) { contents.memories[memory.memory] = memory; });
}

// Leaves the picture counter alone; RegisterPicture steps over ids that were set here.
void PhonebookStore::SetPicture(uint32_t pictureId, const std::u16string& path) {
  Edit([&](Contents& contents) { contents.PutPicture(pictureId, path); });
}

// Builds the text of a fresh phonebook holding these pictures, without touching the store's own
// file.
std::string PhonebookStore::FileText(const std::map<uint32_t, std::u16string>& pictures) {
  Contents contents = PhonebookFormat::Missing();
  contents.pictures = pictures;
  return PhonebookFormat::Serialize(contents);
}

// The fault is kept in the contents and saved with the head. It replaces the one set before.
void PhonebookStore::AnswerNext(uint32_t status, uint32_t count, uint32_t after) {
  Edit([&](Contents& contents) { contents.fault = AnswerFault{status, count, after}; });
}

// Adds entries as the user would, each with its own user change, and returns their locations in
// the order given. Fields are stored as they come, with no type check and no renumbering.
std::vector<uint16_t> PhonebookStore::Add(const std::vector<PhonebookEntry>& entries) {
  std::vector<uint16_t> taken;
  Edit([&](Contents& contents) {
    // Emptied inside the change, so that running it again would not list locations twice.
    taken.clear();
    for (PhonebookEntry added : entries) {
      const PhonebookMemory* memory = contents.Memory(added.memory);
      if (memory == nullptr) throw uint32_t{PhonebookStatusNoSim};
      // Location 0 asks for a free one; if it is still 0 afterwards, the memory is full.
      if (added.location == 0) added.location = contents.FreeLocation(*memory);
      if (added.location == 0 || added.fields.size() > kMostFields) throw uint32_t{PhonebookStatusMemoryFull};
      // A replaced entry gets a new value here, whereas Write lets it keep the old one.
      added.value = contents.nextValue++;
      taken.push_back(added.location);
      // Has to be asked before the Put, after which the key is there in either case.
      const bool replaced = contents.entries.contains({added.memory, added.location});
      contents.Put(std::move(added));
      contents.NoteUserChange(replaced ? PhonebookChangeChanged : PhonebookChangeNew);
    }
  });
  return taken;
}

void PhonebookStore::Change(uint8_t memory, uint16_t location, const std::vector<PhonebookValue>& fields) {
  Edit([&](Contents& contents) {
    PhonebookEntry* found = contents.Change({memory, location});
    if (found == nullptr) throw uint32_t{PhonebookStatusEmpty};
    // Memory, location and value stay; only the fields are exchanged, and they keep the indexes
    // they come with.
    found->fields = fields;
    contents.NoteUserChange(PhonebookChangeChanged);
  });
}

// Throws when nothing is stored at the location, in which case no user change is noted.
void PhonebookStore::Remove(uint8_t memory, uint16_t location) {
  Edit([&](Contents& contents) {
    if (!contents.Erase({memory, location})) throw uint32_t{PhonebookStatusEmpty};
    contents.NoteUserChange(PhonebookChangeDeleted);
  });
}

void PhonebookStore::AddRecords(const std::vector<PhonebookRecord>& records) {
  Edit([&](Contents& contents) {
    for (const PhonebookRecord& record : records) {
      if (record.fields.size() > kMostFields) throw uint32_t{PhonebookStatusEntryFull};
      // The fields keep their indexes, unlike in RestoreRecord.
      contents.records[record.id] = record;
    }
  });
}

void PhonebookStore::ClearRecordsAndPictures() {
  Edit([&](Contents& contents) {
    contents.records.clear();
    if (!contents.pictures.empty()) {
      // Done before the pictures go, since the highest id is lost with them. If it was 7, the
      // counter becomes at least 8 and no erased id is given out again.
      contents.nextPicture = std::max(contents.nextPicture, contents.pictures.rbegin()->first + 1);
    }
    contents.ErasePictures();
  });
}

// Notes a single change for the whole memory, even if it held nothing, and works while the SIM is
// absent.
void PhonebookStore::Clear(uint8_t memory) {
  Edit([&](Contents& contents) {
    contents.EraseMemory(memory);
    contents.NoteUserChange(PhonebookChangeCleared);
  });
}

}  // namespace sim
