#include "backup/families/ContactsSection.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/DEHandlerBase.h"
#include "backup/families/BookmarkSection.h"
#include "content/qel/PhoneBookMessages.h"
#include "core/Guarded.h"
#include "platform/Memory.h"

namespace backup::qel {

namespace {

// A record's id and field count; an entry's field count; a field's type.
constexpr uint64_t kRecordHeadSize = 2 + 1;
constexpr uint32_t kEntryHeadSize = 1;
constexpr uint64_t kFieldMinimum = 1;
constexpr uint8_t kAddressParts = PhonebookTypeAddressLastPart - PhonebookTypeAddressFirstPart + 1;

void FreeFieldTexts(PHONEBOOK_FIELD& field) {
  if (HoldsPhonebookText(field.type)) SysFreeString(field.value.text);
  if (field.type == PhonebookTypeAddress) {
    for (BSTR& part : field.addressTexts) SysFreeString(std::exchange(part, nullptr));
  }
  field.value.text = nullptr;
}

// An element as allocated, for the next field.
void ResetField(PHONEBOOK_FIELD& field) {
  FreeFieldTexts(field);
  field = PHONEBOOK_FIELD{PhonebookFieldSize, 0, 0, 0, 0, 0, {}, {}, {}};
}

// The reader of a sub-item, taken up again at the file's position after a
// phone file's item record was read past it.
class StoredReader {
 public:
  StoredReader(CFileAccess& file, uint64_t end) : file_(file), end_(end) { Resume(); }

  ContentRecordReader* operator->() { return &*reader_; }
  void Resume() { reader_.emplace(file_, end_); }
  // Whether an empty string comes next, which is then read past; otherwise
  // the position stays where it was.
  bool TakeEmptyString() {
    const uint64_t at = reader_->Position();
    if (reader_->ReadWord() == 0) return true;
    core::ThrowIfFailed(file_.SetPosition(at));
    Resume();
    return false;
  }
  // An item record must end within the sub-item before it is handed on:
  // its writer reads up to the section's end.
  void NeedItemRecord() {
    if (!ItemRecordFits(file_, end_)) throw uint32_t{ErrorBadSection};
  }

 private:
  CFileAccess& file_;
  uint64_t end_;
  std::optional<ContentRecordReader> reader_;
};

// What became of one stored field: it filled its element, or it was
// dropped, with the failure that dropped it (0 for a field that carries
// nothing to send).
struct FieldRead {
  bool filled = false;
  uint32_t failure = ResultOk;
  bool wroteFile = false;
};

// A file field in the item-record or unreadable form.
FieldRead ReadStoredFile(StoredReader& reader, uint8_t type, bool clear, PHONEBOOK_FIELD& field, ContactsPhone& phone) {
  // The unreadable form: an empty folder where the item record would begin.
  if (reader.TakeEmptyString()) return {false, ErrorNotFound};
  reader.NeedItemRecord();
  uint32_t id = 0;
  const uint32_t restored = phone.RestoreFile(type, clear, &id);
  reader.Resume();
  if (restored != ResultOk) return {false, restored};
  field.type = type;
  field.value.pictureId = id;
  return {true, ResultOk, true};
}

// A file field in the path form, after its marker: the element takes the
// id the phone registered the path under, 0 when it could not.
FieldRead ReadStoredPath(StoredReader& reader, ContactsValueForm (*formOf)(uint8_t), PHONEBOOK_FIELD& field,
                         ContactsPhone& phone) {
  const uint8_t type = reader->ReadByte();
  const platform::BstrOwner path = reader->ReadString();
  if (formOf(type) != ContactsValueForm::File || path == nullptr) return {};
  uint32_t id = 0;
  if (phone.RegisterPath(path.get(), &id) != ResultOk) id = 0;
  field.type = type;
  field.value.pictureId = id;
  return {true, ResultOk};
}

// The value of a field of every form but the address parts and the files.
FieldRead ReadStoredValue(StoredReader& reader, uint8_t type, ContactsValueForm form, PHONEBOOK_FIELD& field) {
  switch (form) {
    case ContactsValueForm::TypedText:
      field.numberType = reader->ReadByte();
      [[fallthrough]];
    case ContactsValueForm::Text:
      field.value.text = reader->ReadString().release();
      if (field.value.text == nullptr) return {};
      break;
    case ContactsValueForm::Number:
      field.value.number = reader->ReadDWord();
      break;
    case ContactsValueForm::Date:
      field.value.date.year = reader->ReadWord();
      for (uint8_t& part : field.value.date.parts) part = reader->ReadByte();
      break;
    default:
      // A type the writers never store: no value is read for it.
      return {};
  }
  field.type = type;
  return {true, ResultOk};
}

// One stored field of either sub-item after its type byte, into `field`.
FieldRead ReadStoredField(StoredReader& reader, uint8_t type, ContactsValueForm (*formOf)(uint8_t), bool clear,
                          PHONEBOOK_FIELD& field, ContactsPhone& phone) {
  if (type == kStoredPathMarker) return ReadStoredPath(reader, formOf, field, phone);
  const ContactsValueForm form = formOf(type);
  if (form == ContactsValueForm::File) return ReadStoredFile(reader, type, clear, field, phone);
  return ReadStoredValue(reader, type, form, field);
}

// An address part joins the entry's one address field, made at its first part.
void ReadAddressPart(StoredReader& reader, uint8_t type, PHONEBOOK_FIELD*& address, PHONEBOOK_FIELD& next,
                     uint8_t* filled) {
  platform::BstrOwner text = reader->ReadString();
  if (address == nullptr) {
    address = &next;
    address->type = PhonebookTypeAddress;
    address->value.addressValue = PhonebookAddressValue;
    ++*filled;
  }
  BSTR& part = address->addressTexts[type - PhonebookTypeAddressFirstPart];
  SysFreeString(part);
  part = text.release();
}

// The fields of one stored entry, up to `count`.
uint8_t ReadEntryFields(StoredReader& reader, uint8_t count, uint32_t recordsRestored, PHONEBOOK_FIELD* fields,
                        ContactsPhone& phone) {
  uint8_t filled = 0;
  PHONEBOOK_FIELD* address = nullptr;
  for (uint8_t at = 0; at < count; ++at) {
    PHONEBOOK_FIELD& field = fields[filled];
    const uint8_t type = reader->ReadByte();
    if (EntryFormOf(type) == ContactsValueForm::AddressPart) {
      ReadAddressPart(reader, type, address, field, &filled);
      continue;
    }
    const FieldRead read = ReadStoredField(reader, type, &EntryFormOf, false, field, phone);
    if (!read.filled) {
      ResetField(field);
      if (CDEHandlerBase::MapError(read.failure) != ResultOk) throw read.failure;
      continue;
    }
    if (field.type == PhonebookTypeRecordReference) {
      // A reference to a record that was not restored would point at another one.
      if (recordsRestored == 0) {
        ResetField(field);
        continue;
      }
      field.value.number = std::min(field.value.number, recordsRestored);
    }
    ++filled;
  }
  return filled;
}

}  // namespace

ContactsValueForm RecordFormOf(uint8_t type) {
  switch (type) {
    case 0x07: case 0x34: case 0x35: case 0x36: case 0x46: case 0x47: case 0x48: case 0x49:
      return ContactsValueForm::Text;
    case 0x1C: case 0x1E: case 0x40: case 0x43:
      return ContactsValueForm::Number;
    default:
      return IsPhonebookFileType(type) ? ContactsValueForm::File : ContactsValueForm::NotStored;
  }
}

ContactsValueForm EntryFormOf(uint8_t type) {
  // The phone's text types are the contacts class's; 0x0B carries its number type too.
  if (type == PhonebookTypeNumber) return ContactsValueForm::TypedText;
  if (IsPhonebookTextType(type)) return ContactsValueForm::Text;
  if (IsPhonebookNumberType(type)) return ContactsValueForm::Number;
  if (IsPhonebookFileType(type)) return ContactsValueForm::File;
  if (type >= PhonebookTypeAddressFirstPart && type <= PhonebookTypeAddressLastPart) {
    return ContactsValueForm::AddressPart;
  }
  if (type == PhonebookTypeDate) return ContactsValueForm::Date;
  return ContactsValueForm::NotStored;
}

bool HoldsPhonebookText(uint8_t type) {
  const ContactsValueForm form = EntryFormOf(type);
  return form == ContactsValueForm::Text || form == ContactsValueForm::TypedText;
}

void FreePhonebookFieldArray(PHONEBOOK_FIELD* fields, uint32_t count) {
  if (fields == nullptr) return;
  for (uint32_t at = 0; at < count; ++at) FreeFieldTexts(fields[at]);
  CoTaskMemFree(fields);
}

bool PhonebookFields::Allocate(uint32_t count) {
  FreePhonebookFieldArray(fields_, count_);
  count_ = 0;
  fields_ = static_cast<PHONEBOOK_FIELD*>(CoTaskMemAlloc(std::max<size_t>(count, 1) * sizeof(PHONEBOOK_FIELD)));
  if (fields_ == nullptr) return false;
  std::memset(fields_, 0, count * sizeof(PHONEBOOK_FIELD));
  for (uint32_t at = 0; at < count; ++at) fields_[at].size = PhonebookFieldSize;
  count_ = count;
  return true;
}

ContactsOutcome RestoreStoredRecords(CFileAccess& file, uint64_t end, ContactsPhone& phone) {
  ContactsOutcome outcome;
  const uint32_t failed = core::Guarded([&] {
    StoredReader reader(file, end);
    const uint16_t count = reader->ReadWord();
    reader->Need(uint64_t{count} * kRecordHeadSize);
    phone.BeginRecords(count);
    bool clear = true;
    for (uint16_t at = 0; at < count && outcome.last == ResultOk && !phone.Cancelled(); ++at) {
      const uint16_t id = reader->ReadWord();
      const uint8_t fieldCount = reader->ReadByte();
      if (fieldCount == 0) continue;
      reader->Need(fieldCount * kFieldMinimum);
      PhonebookFields fields;
      if (!fields.Allocate(fieldCount)) throw uint32_t{ErrorOutOfMemory};
      uint8_t filled = 0;
      uint32_t result = ResultOk;
      for (uint8_t field = 0; field < fieldCount && !phone.Cancelled(); ++field) {
        PHONEBOOK_FIELD& element = fields.Get()[filled];
        const FieldRead read = ReadStoredField(reader, reader->ReadByte(), &RecordFormOf, clear, element, phone);
        if (read.filled) {
          if (read.wroteFile) clear = false;
          ++filled;
          continue;
        }
        ResetField(element);
        if (CDEHandlerBase::MapError(read.failure) != ResultOk) {
          result = read.failure;
          break;
        }
      }
      if (result == ResultOk && filled != 0) {
        result = phone.SendRecord(id, fields.Get(), filled);
        if (result == ResultOk) ++outcome.restored;
      }
      outcome.last = CDEHandlerBase::MapError(result);
    }
  });
  if (failed != ResultOk) outcome.last = failed;
  return outcome;
}

uint32_t RestoreStoredEntries(CFileAccess& file, uint64_t end, uint32_t recordsRestored, ContactsPhone& phone) {
  uint32_t result = ResultOk;
  const uint32_t failed = core::Guarded([&] {
    StoredReader reader(file, end);
    const uint32_t count = reader->ReadCount(kEntryHeadSize);
    if (count == 0) throw uint32_t{ErrorNotFound};
    core::ThrowIfFailed(phone.BeginEntries(count));
    for (uint32_t at = 0; at < count && !phone.Cancelled(); ++at) {
      const uint8_t fieldCount = reader->ReadByte();
      if (fieldCount == 0) continue;
      reader->Need(fieldCount * kFieldMinimum);
      PhonebookFields fields;
      if (!fields.Allocate(fieldCount)) throw uint32_t{ErrorOutOfMemory};
      const uint8_t filled = ReadEntryFields(reader, fieldCount, recordsRestored, fields.Get(), phone);
      const uint32_t sent = phone.SendEntry(fields.Get(), filled);
      if (sent == ResultOk) continue;
      // A refused entry is reported and the next one still written: the
      // phone memory was emptied before, so stopping here would lose them.
      if (CDEHandlerBase::MapError(sent) != ResultOk) throw sent;
      result = ErrorUnexpected;
    }
  });
  return failed != ResultOk ? failed : result;
}

}  // namespace backup::qel
