// The feature phone's contacts restore reading a hostile contacts section,
// with a recorder in the phone's place: the input's first byte picks the
// sub-item (odd: the records of 0x302, even: the entries of 0x301, with
// the byte's upper bits as the records restored before), the rest is the
// sub-item's payload. No field may go out of another size or beyond the u8
// count, no text read from beyond the sub-item, no file outside its drive,
// and no record reference past the records restored.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/DECTHandler.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/ContactsSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DevicePaths.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"pbk");
  return container;
}

class Recorder : public backup::qel::ContactsPhone {
 public:
  Recorder(CFileAccess& file, uint64_t end, uint32_t recordsRestored)
      : file_(file), end_(end), recordsRestored_(recordsRestored) {}

  bool Cancelled() const override { return false; }
  void BeginRecords(uint16_t) override {}
  uint32_t BeginEntries(uint32_t) override { return 0; }
  uint32_t RestoreFile(uint8_t type, bool, uint32_t* id) override {
    if (!IsPhonebookFileType(type)) __builtin_trap();
    backup::qel::StoredRecord record;
    const uint32_t read = backup::qel::ReadConfinedRecord(file_, backup::qel::kAnyDriveRoot, record);
    if (read == 0) {
      const std::u16string_view folder = backup::qel::TextOf(record.folder);
      if (!backup::qel::LiesWithin(backup::qel::DriveRootOf(folder), folder)) __builtin_trap();
      if (record.info.size != 0 && record.content == nullptr) __builtin_trap();
    }
    *id = 7;
    // Every third file cannot be written, as on a full phone.
    return ++files_ % 3 == 0 ? 0x80300001 : read;
  }
  uint32_t RegisterPath(const WCHAR* path, uint32_t* id) override {
    if (path == nullptr) __builtin_trap();
    *id = 9;
    return 0;
  }
  uint32_t SendRecord(uint16_t, PHONEBOOK_FIELD* fields, uint8_t count) override { return Check(fields, count, false); }
  uint32_t SendEntry(PHONEBOOK_FIELD* fields, uint8_t count) override { return Check(fields, count, true); }

 private:
  uint32_t Check(const PHONEBOOK_FIELD* fields, uint8_t count, bool entry) {
    if (count != 0 && fields == nullptr) __builtin_trap();
    if (file_.GetPosition() > end_) __builtin_trap();
    for (uint8_t at = 0; at < count; ++at) {
      const PHONEBOOK_FIELD& field = fields[at];
      if (field.size != PhonebookFieldSize) __builtin_trap();
      if (backup::qel::HoldsPhonebookText(field.type) && field.value.text == nullptr) __builtin_trap();
      if (entry && field.type == PhonebookTypeRecordReference &&
          (recordsRestored_ == 0 || field.value.number > recordsRestored_)) {
        __builtin_trap();
      }
      if (field.type == PhonebookTypeAddress && field.value.addressValue != PhonebookAddressValue) __builtin_trap();
    }
    // Every fifth one is refused, as a phone refuses a field it does not take.
    return ++sends_ % 5 == 0 ? 0x80500000 : 0;
  }

  CFileAccess& file_;
  uint64_t end_;
  uint32_t recordsRestored_;
  uint32_t files_ = 0;
  uint32_t sends_ = 0;
};

uint32_t SubItemOf(uint8_t first) {
  return (first & 1) != 0 ? backup::qel::kPhonebookRecordsSubItem : backup::qel::kPhonebookEntriesSubItem;
}

bool WriteContainer(const uint8_t* data, size_t size) {
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != 0) return false;
  file.BeginSection(backup::XrbSectionContacts);
  file.WriteByte(SectionFormatMessages);
  file.BeginSubItem(SubItemOf(data[0]));
  if (size > 1) file.WriteBytes(static_cast<uint32_t>(size - 1), data + 1);
  file.EndSubItem();
  file.CloseSection();
  return file.Close() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || !WriteContainer(data, size)) return 0;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessRead) != 0) return 0;
  const uint32_t subItem = SubItemOf(data[0]);
  if (file.OpenSection(backup::XrbSectionContacts) == 0 && file.FindSubItem(subItem) == 0) {
    const uint64_t end = backup::SubItemEnd(file, subItem);
    const uint32_t recordsRestored = data[0] >> 1;
    Recorder phone(file, end, recordsRestored);
    if (subItem == backup::qel::kPhonebookRecordsSubItem) {
      backup::qel::RestoreStoredRecords(file, end, phone);
    } else {
      backup::qel::RestoreStoredEntries(file, end, recordsRestored, phone);
    }
    file.CloseSection();
  }
  file.Close();
  return 0;
}
