/*
 * Translates contact fields between the content-access record and the phone's phonebook entries.
 * On reading, ContactFromEntryFields looks up each reply field's type, copies the value and
 * appends it to the group of its kind. On writing, Takes checks a field against what the memory
 * lists, BuildEntryFields or BuildSingleField chooses by that answer, and Translate makes the
 * phone's form. First and last names the memory does not take by themselves are sent as the plain
 * name instead. The tables for the two directions have to agree, or a field comes back as
 * something else.
 */
#include "content/qel/PhoneBookFields.h"

#include <cstring>
#include <span>
#include <vector>

#include "RuvResultCodes.h"
#include "content/RecordCopies.h"
#include "content/RecordHelpers.h"
#include "core/MemoryHelpers.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

// A row of the writing tables. `deviceValue` is a field type for kinds 1, 3 and 4 but a number
// type for kind 2. A row with `written` false is refused by Takes, although the type can still be
// read.
struct FieldRow {
  uint32_t subtype;
  uint8_t deviceValue;
  bool written;
};

constexpr FieldRow kKind1Rows[] = {
    {1, 0x07, true},  {2, 0x46, true},  {4, 0x47, true},  {7, 0x55, true},  {11, 0x56, true},
    {9, 0x57, true},  {12, 0x52, true}, {8, 0x54, true},  {10, 0x33, false},
};
// The order of the two 0x20 rows matters: the lookup stops at the first match, so 0x20 is sent as
// number type 1.
constexpr FieldRow kKind2Rows[] = {
    {0x20, 1, true}, {0x20, 10, true}, {0x21, 2, true}, {0x22, 6, true},
    {0x40, 3, true}, {0x30, 8, true},  {0x50, 4, true}, {0x60, 12, true},
};
constexpr FieldRow kKind3Rows[] = {
    {0x103, 0x08, true}, {0x110, 0x2C, true}, {0x100, 0x4A, true}, {0x120, 0x3F, true}, {0x121, 0x53, true},
};
constexpr FieldRow kKind4Rows[] = {{0x200, 0x0A, true}, {0x203, 0x38, true}};

std::span<const FieldRow> RowsOf(uint32_t kind) {
  switch (kind) {
    case ContactFieldKind1: return kKind1Rows;
    case ContactFieldKind2: return kKind2Rows;
    case ContactFieldKind3: return kKind3Rows;
    case ContactFieldKind4: return kKind4Rows;
    default: return {};
  }
}

constexpr uint32_t kSubtypeName = 1;
constexpr uint32_t kSubtypeFirstName = 2;
constexpr uint32_t kSubtypeLastName = 4;
constexpr uint32_t kSubtypeHomeNumber = 0x20;
constexpr uint8_t kNumberTypeAlsoHome = 10;
constexpr uint32_t kPhoneNumberLimit = 5;
constexpr uint32_t kSimNumberLimit = 1;
// The request keeps its field count in one byte, which holds no more than this.
constexpr size_t kMostEntryFields = 255;

// Reading: a device field type (and number type) to a CA kind and subtype.
struct ReadRow {
  uint8_t type;
  uint32_t kind;
  uint32_t subtype;
};
// Types 0x09 and 0x4A both read as subtype 0x100, while the writing table turns 0x100 into 0x4A,
// so a 0x09 field is not written back under its own type.
constexpr ReadRow kReadRows[] = {
    {0x07, 1, 1},     {0x46, 1, 2},     {0x47, 1, 4},     {0x55, 1, 7},     {0x54, 1, 8},
    {0x57, 1, 9},     {0x33, 1, 10},    {0x56, 1, 11},    {0x52, 1, 12},    {0x08, 3, 0x103},
    {0x09, 3, 0x100}, {0x2C, 3, 0x110}, {0x3F, 3, 0x120}, {0x4A, 3, 0x100}, {0x53, 3, 0x121},
    {0x0A, 4, 0x200}, {0x38, 4, 0x203},
};

// Types that share a subtype lose their difference here: 6 and 7 both read as 0x22, which is
// written as 6. An answer of 0, as for type 5, makes the reader skip the number.
uint32_t NumberSubtype(uint8_t numberType) {
  switch (numberType) {
    case 1: case 10: return 0x20;
    case 2: return 0x21;
    case 3: return 0x40;
    case 4: return 0x50;
    case 6: case 7: return 0x22;
    case 8: return 0x30;
    case 12: return 0x60;
    default: return 0;
  }
}

template <class T>
T* NewHeapBlock(uint32_t count = 1) {
  void* block = HeapAllocCopy(BlockSize(count, sizeof(T)), nullptr);
  // Throwing here lets callers use the block without a null check.
  if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
  return static_cast<T*>(block);
}

// A pointer that cannot be read, null included, counts as no text.
BSTR CopyText(BSTR text) { return IsBadCodePtr(text) ? nullptr : CopyBstr(text); }

// The value of one reply field as its CA field keeps it.
void* ReadValue(const PHONEBOOK_FIELD& field, uint32_t subtype, const PictureReader& readPicture) {
  if (field.type == PhonebookTypeDate) {
    // The block holds its size at 0, the year at 4 and the other date parts from 6. Translate
    // reads the same offsets and checks the size first.
    auto* block = NewHeapBlock<uint8_t>(ContactBlockSize);
    const uint32_t size = ContactBlockSize;
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + 4, &field.value.date.year, sizeof field.value.date.year);
    std::memcpy(block + 6, field.value.date.parts, sizeof field.value.date.parts);
    return block;
  }
  if (field.type == PhonebookTypePicture) return readPicture ? readPicture(field.value.pictureId) : nullptr;
  if (subtype != ContactSubtypeStructured) return CopyText(field.value.text);
  auto* address = NewHeapBlock<CA_CONTACT_STRUCTURED>();
  address->size = sizeof(CA_CONTACT_STRUCTURED);
  if (field.type == PhonebookTypeAddressText) {
    // The phone's single address text is kept in texts[1], the slot from which Translate takes it
    // when it writes this form.
    address->texts[1] = CopyText(field.value.text);
    return address;
  }
  // The phone's order of the six address texts against the record's slots 2 to 7.
  static constexpr int kSlotOfText[6] = {6, 1, 3, 4, 2, 5};
  // Text 0 goes to texts[6] and text 4 to texts[2]. Translate holds the same table for the way
  // back, so a change to one needs the same change in the other.
  for (int text = 0; text < 6; ++text) address->texts[kSlotOfText[text]] = CopyText(field.addressTexts[text]);
  return address;
}

// Appends a field to the group's array, grown one record at a time.
void AppendField(CA_CONTACT_DATA& contact, uint32_t kind, const CA_CONTACT_FIELD& field) {
  // Kinds count from 1, the groups from 0.
  auto group = ContactGroups(contact)[kind - 1];
  const uint32_t count = *group.count;
  // Allocated before the group is touched: a throw leaves the contact's fields intact and the
  // value of `field` with the caller.
  auto* grown = NewHeapBlock<CA_CONTACT_FIELD>(count + 1);
  if (count != 0) std::memcpy(grown, *group.fields, count * sizeof(CA_CONTACT_FIELD));
  grown[count] = field;
  // The copied records carry their value pointers along, so the old array is released by itself
  // and the values live on in the new one.
  SafeHeapFree(*group.fields, false);
  *group.fields = grown;
  *group.count = static_cast<uint8_t>(count + 1);
}

}  // namespace

PhonebookFieldRow PhoneBookFieldTypes(uint32_t kind, uint32_t subtype) {
  for (const FieldRow& row : RowsOf(kind)) {
    if (row.subtype == subtype) return {row.deviceValue, row.written};
  }
  return {};
}

uint8_t DeviceFieldTypeOf(uint32_t kind, uint32_t subtype) {
  // Numbers of all subtypes share one field type; the table's value for them is the number type,
  // which travels separately.
  if (kind == ContactFieldKind2) return PhonebookTypeNumber;
  return PhoneBookFieldTypes(kind, subtype).deviceValue;
}

void ContactFromEntryFields(const PHONEBOOK_ENTRY_MSG& reply, const PictureReader& readPicture,
                            CA_CONTACT_DATA& contact) {
  if (IsBadCodePtr(reply.fields)) return;
  for (uint8_t i = 0; i < reply.fieldCount; ++i) {
    const PHONEBOOK_FIELD& source = reply.fields[i];
    CA_CONTACT_FIELD field{sizeof(CA_CONTACT_FIELD), source.index, 0, 0, nullptr};
    if (source.type == PhonebookTypeNumber) {
      field.kind = ContactFieldKind2;
      field.subtype = NumberSubtype(source.numberType);
    } else {
      for (const ReadRow& row : kReadRows) {
        if (row.type == source.type) {
          field.kind = row.kind;
          field.subtype = row.subtype;
          break;
        }
      }
    }
    // No subtype means the phone's type has no counterpart in the record. Skipping before the
    // value is read leaves nothing to free.
    if (field.subtype == 0) continue;
    field.value = ReadValue(source, field.subtype, readPicture);
    // A picture without a value is dropped, whereas a text without one is kept as a field with a
    // null value.
    if (source.type == PhonebookTypePicture && field.value == nullptr) continue;
    try {
      AppendField(contact, field.kind, field);
    } catch (...) {
      // Until the append succeeds the value belongs to this loop. Fields appended earlier stay in
      // `contact` for the caller to free.
      FreeContactField(&field);
      throw;
    }
  }
}

uint32_t PhonebookMemoryRules::NumberLimit() const {
  // One number for the SIM memory, five for any other; BuildEntryFields applies this only when
  // `limitsNumbers_` is set.
  return memory_ == PhonebookMemorySim ? kSimNumberLimit : kPhoneNumberLimit;
}

bool PhonebookMemoryRules::ListsType(const PHONEBOOK_INFO_MSG& info, uint8_t type) const {
  // A reply of another size or without entries lists nothing. With such an `info_`, Takes refuses
  // every field.
  if (info.size != PhonebookInfoMsgSize || info.entries == nullptr) return false;
  for (uint8_t i = 0; i < info.entryCount; ++i) {
    if (info.entries[i].type == type) return true;
  }
  return false;
}

bool PhonebookMemoryRules::ListsNumberType(uint8_t numberType) const {
  if (info_.size != PhonebookInfoMsgSize || info_.entries == nullptr) return false;
  for (uint8_t i = 0; i < info_.entryCount; ++i) {
    const PHONEBOOK_INFO_ENTRY& entry = info_.entries[i];
    // Number types may be spread over several entries, so an entry of another kind or without a
    // list is passed over and the search goes on.
    if (entry.kind != PhonebookInfoNumberKind || entry.numberTypes == nullptr) continue;
    for (uint8_t n = 0; n < entry.numberTypeCount; ++n) {
      if (entry.numberTypes[n] == numberType) return true;
    }
  }
  return false;
}

uint8_t PhonebookMemoryRules::AddressType() const {
  // Asks `phoneInfo_`, not the `info_` that Takes uses, so the form of the address does not depend
  // on the list of the memory being written.
  return ListsType(phoneInfo_, PhonebookTypeAddress) ? PhonebookTypeAddress : PhonebookTypeAddressText;
}

bool PhonebookMemoryRules::Takes(const CA_CONTACT_FIELD& field) const {
  const PhonebookFieldRow row = PhoneBookFieldTypes(field.kind, field.subtype);
  // Turns away subtypes without a row as well as those that are read but not written, such as
  // subtype 10 of kind 1.
  if (row.deviceValue == 0 || !row.written) return false;
  switch (field.kind) {
    case ContactFieldKind1:
      return ListsType(info_, row.deviceValue);
    case ContactFieldKind2:
      // Number types 1 and 10 both read as subtype 0x20, so a memory that lists just 10 accepts
      // that subtype too.
      return ListsNumberType(row.deviceValue) ||
             (field.subtype == kSubtypeHomeNumber && ListsNumberType(kNumberTypeAlsoHome));
    case ContactFieldKind3:
      if (ListsType(info_, row.deviceValue)) return true;
      // In the phone memory a structured address is also accepted when the list has only the
      // one-text form; AddressType then decides which form Translate sends.
      return memory_ == PhonebookMemoryPhone && row.deviceValue == PhonebookTypeAddress &&
             ListsType(info_, PhonebookTypeAddressText);
    case ContactFieldKind4:
      // Kind 4 is refused for any memory but the phone's, even one that lists the type.
      return memory_ == PhonebookMemoryPhone && ListsType(info_, row.deviceValue);
    default:
      return false;
  }
}

bool PhonebookMemoryRules::ComposesName(const CA_CONTACT_FIELD& field) const {
  return field.kind == ContactFieldKind1 && (field.subtype == kSubtypeFirstName || field.subtype == kSubtypeLastName) &&
         !Takes(field);
}

void PhonebookMemoryRules::Translate(const CA_CONTACT_FIELD& field, PHONEBOOK_FIELD& out) const {
  // Members not set below go out as zero. Text that `out` already owned is not freed here.
  out = PHONEBOOK_FIELD{};
  out.index = static_cast<uint8_t>(field.fieldId);
  const PhonebookFieldRow row = PhoneBookFieldTypes(field.kind, field.subtype);
  switch (field.kind) {
    case ContactFieldKind1:
      out.type = row.deviceValue;
      if (field.subtype == ContactSubtypeBlock) {
        const auto* block = static_cast<const uint8_t*>(field.value);
        // The size stays 0 for an unreadable block, so the field is still sent with its type but
        // with a zero date.
        uint32_t size = 0;
        if (!IsBadCodePtr(block)) std::memcpy(&size, block, sizeof size);
        if (size == ContactBlockSize) {
          std::memcpy(&out.value.date.year, block + 4, sizeof out.value.date.year);
          std::memcpy(out.value.date.parts, block + 6, sizeof out.value.date.parts);
        }
      } else {
        out.value.text = CopyText(static_cast<BSTR>(field.value));
      }
      return;
    case ContactFieldKind2:
      out.type = PhonebookTypeNumber;
      out.numberType = row.deviceValue;
      out.value.text = CopyText(static_cast<BSTR>(field.value));
      return;
    case ContactFieldKind3: {
      if (field.subtype != ContactSubtypeStructured) {
        out.type = row.deviceValue;
        out.value.text = CopyText(static_cast<BSTR>(field.value));
        return;
      }
      out.type = AddressType();
      const auto* address = static_cast<const CA_CONTACT_STRUCTURED*>(field.value);
      // An address that cannot be read or has another size is sent with its type and no texts.
      const bool readable = !IsBadCodePtr(address) && address->size == sizeof(CA_CONTACT_STRUCTURED);
      if (out.type == PhonebookTypeAddressText) {
        if (readable) out.value.text = CopyText(address->texts[1]);
        return;
      }
      out.value.addressValue = PhonebookAddressValue;
      static constexpr int kSlotOfText[6] = {6, 1, 3, 4, 2, 5};
      for (int text = 0; readable && text < 6; ++text) out.addressTexts[text] = CopyText(address->texts[kSlotOfText[text]]);
      return;
    }
    case ContactFieldKind4:
      out.type = row.deviceValue;
      out.value.text = CopyText(static_cast<BSTR>(field.value));
      return;
    default:
      return;
  }
}

namespace {

// An unreadable value is passed over, so a later field of the same subtype can serve. The text
// returned still belongs to the contact.
BSTR FirstText(const CA_CONTACT_DATA& contact, uint32_t subtype) {
  for (uint8_t i = 0; contact.fields1 != nullptr && i < contact.count1; ++i) {
    const CA_CONTACT_FIELD& field = contact.fields1[i];
    if (field.subtype == subtype && !IsBadCodePtr(field.value)) return static_cast<BSTR>(field.value);
  }
  return nullptr;
}

// The first name part, a space and the last: a space only between two
// parts, null for none.
BSTR ComposedName(const CA_CONTACT_DATA& contact) {
  std::u16string composed;
  const BSTR first = FirstText(contact, kSubtypeFirstName);
  const BSTR last = FirstText(contact, kSubtypeLastName);
  if (first != nullptr) composed.assign(first, SysStringLen(first));
  if (last != nullptr && SysStringLen(last) != 0) {
    if (!composed.empty()) composed.push_back(u' ');
    composed.append(last, SysStringLen(last));
  }
  if (composed.empty()) return nullptr;
  BSTR text = SysAllocStringLen(composed.data(), static_cast<UINT>(composed.size()));
  if (text == nullptr) throw uint32_t{ErrorOutOfMemory};
  return text;
}

std::span<const CA_CONTACT_FIELD> GroupFields(uint8_t count, const CA_CONTACT_FIELD* fields) {
  // An unreadable array counts as empty whatever its count says, which lets the loops below run
  // unchecked.
  if (IsBadCodePtr(fields)) return {};
  return {fields, count};
}

}  // namespace

uint32_t PhonebookMemoryRules::BuildEntryFields(const CA_CONTACT_DATA& contact, PHONEBOOK_WRITE_MSG& request) const {
  // The fields in write order; null stands for the composed name.
  std::vector<const CA_CONTACT_FIELD*> placed;
  bool hasName = false;
  // A separate pass, because the whole name may stand after its parts. A contact that has one gets
  // no composed name, whether or not the memory takes it.
  for (const CA_CONTACT_FIELD& field : GroupFields(contact.count1, contact.fields1)) {
    if (field.subtype == kSubtypeName) hasName = true;
  }
  bool composed = false;
  for (const CA_CONTACT_FIELD& field : GroupFields(contact.count1, contact.fields1)) {
    if (Takes(field)) {
      placed.push_back(&field);
    } else if (!hasName && !composed && ComposesName(field)) {
      // Holds the place of the first refused name part. A first and a last name that are both
      // refused give one entry, since ComposedName joins them.
      placed.push_back(nullptr);
      composed = true;
    }
  }
  uint32_t numbers = 0;
  for (const CA_CONTACT_FIELD& field : GroupFields(contact.count2, contact.fields2)) {
    // Refused numbers do not use up the limit: with a limit of 1, a refused number followed by an
    // accepted one still sends the second.
    if ((!limitsNumbers_ || numbers < NumberLimit()) && Takes(field)) {
      placed.push_back(&field);
      ++numbers;
    }
  }
  for (const CA_CONTACT_FIELD& field : GroupFields(contact.count3, contact.fields3)) {
    if (Takes(field)) placed.push_back(&field);
  }
  for (const CA_CONTACT_FIELD& field : GroupFields(contact.count4, contact.fields4)) {
    if (Takes(field)) placed.push_back(&field);
  }
  // Nothing to send: the request is left untouched and the caller sees 0.
  if (placed.empty()) return 0;
  if (placed.size() > kMostEntryFields) throw uint32_t{ErrorBadArgument};

  const size_t bytes = placed.size() * sizeof(PHONEBOOK_FIELD);
  auto* fields = static_cast<PHONEBOOK_FIELD*>(CoTaskMemAlloc(bytes));
  if (fields == nullptr) throw uint32_t{ErrorOutOfMemory};
  std::memset(fields, 0, bytes);
  // Attached before any text is copied, so if a copy throws, the caller can free the array through
  // the request. The entries not yet filled are zero and hold no stray pointers.
  request.fields = fields;
  request.fieldCount = static_cast<uint8_t>(placed.size());
  for (size_t i = 0; i < placed.size(); ++i) {
    if (placed[i] != nullptr) {
      Translate(*placed[i], fields[i]);
    } else {
      fields[i].type = PhonebookTypeName;
      fields[i].value.text = ComposedName(contact);
    }
  }
  return request.fieldCount;
}

bool PhonebookMemoryRules::BuildSingleField(const CA_CONTACT_FIELD& field, PHONEBOOK_FIELD& out) const {
  if (Takes(field)) {
    Translate(field, out);
    return true;
  }
  if (!ComposesName(field)) return false;
  // There is no contact here to compose from, so the one part becomes the whole name: a first name
  // is sent without the last.
  out = PHONEBOOK_FIELD{};
  out.type = PhonebookTypeName;
  out.value.text = CopyText(static_cast<BSTR>(field.value));
  return true;
}
