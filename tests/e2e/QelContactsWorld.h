// A feature phone with a phonebook and the files its fields name, reached
// through the full backup and restore exports (device word 1), and what its
// tests compare: every entry of the phone memory and every record, field by
// field, each file field by the path and bytes of its file, so that a phone
// whose files were registered anew compares equal.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backup/XrbSections.h"
#include "e2e/ItemLevelWorld.h"
#include "platform/Text.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/PhonePath.h"
#include "sim/phone/Reset.h"
#include "tests/backup/ContainerTestSupport.h"

namespace e2e {

inline sim::PhonebookValue PbText(uint8_t type, std::u16string text, uint8_t numberType = 0) {
  sim::PhonebookValue value;
  value.type = type;
  value.text = std::move(text);
  value.numberType = numberType;
  return value;
}

inline sim::PhonebookValue PbNumber(uint8_t type, uint32_t number) {
  sim::PhonebookValue value;
  value.type = type;
  value.number = number;
  return value;
}

inline sim::PhonebookValue PbFile(uint8_t type, uint32_t id) {
  sim::PhonebookValue value;
  value.type = type;
  value.pictureId = id;
  return value;
}

inline sim::PhonebookValue PbDate(uint16_t year, uint8_t month, uint8_t day) {
  sim::PhonebookValue value;
  value.type = PhonebookTypeDate;
  value.date = {year, {month, day, 0, 0}};
  return value;
}

inline sim::PhonebookValue PbAddress(std::array<std::u16string, 6> parts) {
  sim::PhonebookValue value;
  value.type = PhonebookTypeAddress;
  value.address = std::move(parts);
  return value;
}

inline sim::PhonebookEntry PhoneEntry(std::vector<sim::PhonebookValue> fields) {
  for (size_t at = 0; at < fields.size(); ++at) fields[at].index = static_cast<uint8_t>(at + 1);
  return {PhonebookMemoryPhone, 0, 0, std::move(fields)};
}

// What a phonebook holds, file fields by their files.
struct PhonebookSnapshot {
  std::vector<std::vector<std::string>> entries;
  std::vector<std::vector<std::string>> records;
  bool operator==(const PhonebookSnapshot&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const PhonebookSnapshot& snapshot) {
  for (const auto* part : {&snapshot.entries, &snapshot.records}) {
    out << (part == &snapshot.entries ? "entries:" : "\nrecords:");
    for (const auto& fields : *part) {
      out << "\n ";
      for (const std::string& field : fields) out << " [" << field << "]";
    }
  }
  return out;
}

// The modification time of the phone's files, in whole seconds.
inline constexpr uint64_t kPhoneFilesModified = 133500000000000000ull;

class QelContactsWorld : public ItemLevelWorld {
 protected:
  void SetUp() override {
    ItemLevelWorld::SetUp();
    phone_.emplace(Phone().Build());
  }
  // The phone every test begins with: pictures and a ringtone on its drive.
  virtual sim::DeviceBuilder Phone() {
    return sim::DeviceBuilder(kSerial, 0x1000001)
        .Memory("DEV", 'C', 64ull << 20)
        .File("C:\\Pictures\\ann.jpg", "ann's jpeg", 0x700, "image/jpeg", kModified)
        .File("C:\\Pictures\\bob.png", std::string("bob\0png", 7), 0x700, "image/png", kModified)
        .File("C:\\Tones\\ring.mid", "MThd ring", 0x700, "audio/midi", kModified)
        .File("C:\\Pictures\\other.jpg", "not a contact's", 0x700, "image/jpeg", kModified);
  }
  static constexpr const char* kSerial = "QEL-PB";
  static constexpr uint64_t kModified = kPhoneFilesModified;

  sim::PhonebookStore Store() const { return sim::PhonebookStore(*phone_); }
  // The three files, registered as 1, 2 and 3.
  void RegisterFiles() {
    Store().SetPicture(1, u"\\\\C:\\Pictures\\ann.jpg");
    Store().SetPicture(2, u"\\\\C:\\Pictures\\bob.png");
    Store().SetPicture(3, u"\\\\C:\\Tones\\ring.mid");
  }
  static DE_ITEMS Contacts() { return Items(BackupContactsBit, 0, 0, 0); }

  uint32_t Backup(void* handle, const std::string& name = "backup.xrb") {
    const DE_ITEMS items = Contacts();
    return DEBackup(handle, DEOptionBackup, &items, File(name).c_str());
  }
  uint32_t Restore(void* handle, const std::string& name = "backup.xrb") {
    const DE_ITEMS items = Contacts();
    return DERestore(handle, DEOptionRestore, &items, File(name).c_str());
  }
  backuptest::Bytes FileBytes(const std::string& name = "backup.xrb") const {
    return backuptest::ReadBytesOf(Path(name));
  }
  void WaitForEnd(uint32_t status) { ASSERT_TRUE(log_.WaitForStatus(status)); }
  std::vector<DeTold> ToldWith(uint32_t status, uint32_t detail) {
    std::vector<DeTold> found;
    for (const DeTold& told : log_.Entries()) {
      if (told.status == status && told.detail == detail) found.push_back(told);
    }
    return found;
  }

  // The bytes of a phone file; "<none>" when it is not there.
  std::string PhoneFile(const std::u16string& path) const {
    const sim::PhoneFileSystem files(*phone_, phone_->Description());
    const std::optional<sim::PhonePath> parsed = sim::ResolvePhonePath(sim::PhonePath{}, path);
    if (!parsed || !files.EntryExists(*parsed)) return "<none>";
    const std::vector<uint8_t> bytes = files.ReadFile(*parsed);
    return std::string(bytes.begin(), bytes.end());
  }
  void RemovePhoneFile(const std::u16string& path) {
    sim::PhoneFileSystem files(*phone_, phone_->Description());
    files.DeleteFile(*sim::ResolvePhonePath(sim::PhonePath{}, path));
  }

  std::string Describe(const sim::PhonebookValue& value, const std::map<uint32_t, std::u16string>& pictures) const {
    std::string text = std::to_string(value.type) + ":";
    switch (sim::PhonebookFormOf(value.type)) {
      case sim::PhonebookValueForm::Text:
        return text + std::to_string(value.numberType) + ":" + platform::Utf16ToUtf8(value.text);
      case sim::PhonebookValueForm::Number:
        return text + std::to_string(value.number);
      case sim::PhonebookValueForm::Date:
        return text + std::to_string(value.date.year) + "-" + std::to_string(value.date.parts[0]) + "-" +
               std::to_string(value.date.parts[1]);
      case sim::PhonebookValueForm::Address:
        for (const auto& part : value.address) text += platform::Utf16ToUtf8(part) + "|";
        return text;
      case sim::PhonebookValueForm::File: {
        const auto found = pictures.find(value.pictureId);
        if (found == pictures.end()) return text + "unregistered " + std::to_string(value.pictureId);
        return text + platform::Utf16ToUtf8(found->second) + "=" + PhoneFile(found->second);
      }
    }
    return text;
  }
  // The fields in an order of their own: a restore writes the names last.
  std::vector<std::string> Described(const std::vector<sim::PhonebookValue>& fields,
                                     const std::map<uint32_t, std::u16string>& pictures) const {
    std::vector<std::string> described;
    for (const auto& field : fields) described.push_back(Describe(field, pictures));
    std::sort(described.begin(), described.end());
    return described;
  }
  PhonebookSnapshot Snapshot() const {
    const std::map<uint32_t, std::u16string> pictures = Store().Pictures();
    PhonebookSnapshot snapshot;
    for (const auto& entry : Store().Entries(PhonebookMemoryPhone)) {
      snapshot.entries.push_back(Described(entry.fields, pictures));
    }
    for (const auto& record : Store().Records()) {
      std::vector<std::string> fields = Described(record.fields, pictures);
      fields.insert(fields.begin(), "id " + std::to_string(record.id));
      snapshot.records.push_back(std::move(fields));
    }
    return snapshot;
  }

  // The contacts section as the file holds it: from its GUID to its end.
  backuptest::Bytes SectionBytes(const std::string& name = "backup.xrb") const {
    const backuptest::Bytes file = FileBytes(name);
    const auto* guid = reinterpret_cast<const uint8_t*>(&backup::XrbSectionContacts);
    const auto at = std::search(file.begin(), file.end(), guid, guid + 16);
    if (at == file.end() || file.end() - at < 24) return {};
    // The length counts itself and what follows it.
    uint64_t length = 0;
    std::memcpy(&length, &*(at + 16), sizeof length);
    if (static_cast<uint64_t>(file.end() - at) < 16 + length) return {};
    return backuptest::Bytes(at, at + static_cast<ptrdiff_t>(16 + length));
  }

  std::optional<sim::Device> phone_;
};

// The section as its writer lays it out: GUID, length, item count, the
// reserved bytes, then the payload.
inline backuptest::Bytes ContactsSectionOf(const backuptest::ByteBuilder& payload, uint32_t subItems) {
  backuptest::ByteBuilder section;
  section.Guid(backup::XrbSectionContacts).U64(28 + payload.Size()).U32(subItems).Zeros(16).Append(payload.Get());
  return section.Get();
}

}  // namespace e2e
