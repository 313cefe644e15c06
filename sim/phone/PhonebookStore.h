// The phonebook of a feature phone: the phone memory (5) and the SIM card
// (6), each with the field types it takes (its information entries) and its
// entries at u16 locations; each entry has the phone's 32-bit value (given
// when the entry is made, kept through its changes) and its fields by index.
// Kept as "phonebook.xml" in the device's folder with its change log, held in
// memory while the files stay as they were written (sim/phone/CachedStore.h)
// and written under the world's lock at every change.
//
// Every operation answers a status of the phonebook message group: 0, or one
// of the PhonebookStatus values of outside/VeskPhonebook.h. Changes made as
// the phone's user (Add, Change, Remove, Clear) are counted in the file, so
// that the layer of every process tells its subscribed connections of them.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outside/VeskPhonebook.h"
#include "sim/phone/World.h"

namespace sim {

// How a field's value is held, by its type: the texts (0x0B with its number
// type), the dates (0x57), the addresses (0x4A), the files 0x33, 0x37 and
// 0x45 by an id that 0x6D01 resolves, and every other type a u32.
enum class PhonebookValueForm : uint8_t { Text, Date, Address, File, Number };
PhonebookValueForm PhonebookFormOf(uint8_t type);

struct PhonebookValue {
  uint8_t index = 0;  // 0 in a write: the phone numbers the fields
  uint8_t type = 0;
  uint8_t numberType = 0;           // type 0x0B
  std::u16string text;              // text types
  uint32_t pictureId = 0;           // the file types
  uint32_t number = 0;              // the types held as a u32
  PHONEBOOK_DATE date{};            // 0x57
  std::array<std::u16string, 6> address;  // 0x4A

  bool operator==(const PhonebookValue& other) const;
};

// One of the phone's records, apart from the memories: an id and its fields.
struct PhonebookRecord {
  uint16_t id = 0;
  std::vector<PhonebookValue> fields;

  bool operator==(const PhonebookRecord& other) const = default;
};

struct PhonebookEntry {
  uint8_t memory = PhonebookMemoryPhone;
  uint16_t location = 0;  // 0 in Add: the lowest free one
  uint32_t value = 0;     // given by the phone
  std::vector<PhonebookValue> fields;
};

// One information entry: a field type, and for numbers (kind 0x32) the
// number types.
struct PhonebookTypeInfo {
  uint8_t type = 0;
  std::vector<uint8_t> numberTypes;
};

struct PhonebookMemory {
  uint8_t memory = PhonebookMemoryPhone;
  uint16_t locations = 500;  // entries it holds, at locations 1 to this
  std::vector<PhonebookTypeInfo> types;
};

class PhonebookStore {
 public:
  explicit PhonebookStore(Device device) : device_(std::move(device)), file_(device_.Folder() / "phonebook.xml") {}

  const std::filesystem::path& File() const { return file_; }

  // The phone's answers to the group's messages. Read takes a
  // PhonebookReadMode and answers the entry it found.
  uint32_t Read(uint8_t memory, uint8_t mode, uint16_t location, PhonebookEntry& entry) const;
  // A whole entry: PhonebookNoLocation makes one at the lowest free
  // location; another location replaces the entry there or makes one at it.
  // `written` is the location; `change` what happened (PhonebookChange).
  uint32_t Write(uint8_t memory, uint16_t location, const std::vector<PhonebookValue>& fields, uint16_t& written,
                 uint8_t& change);
  // One field of an existing entry; index 0 adds it.
  uint32_t WriteField(uint8_t memory, uint16_t location, const PhonebookValue& field);
  uint32_t DeleteField(uint8_t memory, uint16_t location, uint8_t index, uint8_t type);
  uint32_t Delete(uint8_t memory, uint16_t location);
  uint32_t Info(uint8_t memory, PhonebookMemory& info) const;
  uint32_t PicturePath(uint32_t pictureId, std::u16string& path) const;
  // The id of the phone file at `path` ("\\C:\..."), registered when it is
  // not yet: PhonebookStatusNoPicture when the phone has no such file.
  uint32_t RegisterPicture(const std::u16string& path, uint32_t& pictureId);
  // The entries a memory holds.
  uint32_t UsedEntries(uint8_t memory, uint16_t& used) const;
  // Empties a memory, as one change.
  uint32_t Empty(uint8_t memory);
  // The records in id order: PhonebookReadFirst the first, PhonebookReadNext
  // the one after `id`, after the last the first again;
  // PhonebookStatusNoRecord when there is none.
  uint32_t ReadRecord(uint8_t mode, uint16_t id, PhonebookRecord& record) const;
  // Stores a record under its id, replacing one there.
  uint32_t RestoreRecord(const PhonebookRecord& record);
  // Accepts the session messages (0x301, 0x302) for the memory.
  uint32_t Session(uint8_t memory) const;

  // What the phone holds, for those who look at it; throws
  // PhonebookStatusStoreFailed when the file cannot be read.
  std::vector<PhonebookEntry> Entries() const;
  std::vector<PhonebookEntry> Entries(uint8_t memory) const;
  std::vector<PhonebookRecord> Records() const;
  // The registered files by id.
  std::map<uint32_t, std::u16string> Pictures() const;
  // How many changes the phone's user made so far, and the kinds of those
  // after the first `seen` (the file keeps the latest 64).
  uint64_t UserChanges() const;
  std::vector<uint8_t> UserChangesSince(uint64_t seen) const;

  // These change the file under the world's lock.
  void SetSim(bool present);
  void SetMemory(const PhonebookMemory& memory);
  // A picture file the phone knows by id; a phone path "\\C:\...".
  void SetPicture(uint32_t pictureId, const std::u16string& path);
  // A fault: after `after` more answered as usual, the next `count`
  // phonebook messages answer `status`.
  void AnswerNext(uint32_t status, uint32_t count, uint32_t after = 0);
  // Entries put as they stand (also ones a write would refuse); answers the
  // locations taken. As the phone's user, each is a change heard of.
  std::vector<uint16_t> Add(const std::vector<PhonebookEntry>& entries);
  void Change(uint8_t memory, uint16_t location, const std::vector<PhonebookValue>& fields);
  void Remove(uint8_t memory, uint16_t location);
  void Clear(uint8_t memory);
  // Records put as they stand, replacing those of their ids.
  void AddRecords(const std::vector<PhonebookRecord>& records);
  // Forgets every record and every registered file (the files stay); ids
  // registered afterwards are new ones.
  void ClearRecordsAndPictures();

  // The text of a store file of the default phonebook with the file table `pictures`.
  static std::string FileText(const std::map<uint32_t, std::u16string>& pictures);

  // The store as the file holds it; only this class's code uses its members.
  struct Contents;

 private:
  template <class Modify>
  void Edit(Modify&& change) const;
  template <bool kChanges, class Answer>
  uint32_t Use(Answer&& answer) const;

  Device device_;
  std::filesystem::path file_;
};

// The payload of the change notification 0x31E.
std::vector<uint8_t> PhonebookChangePayload(uint8_t change);

}  // namespace sim
