/*
 * Walks a phonebook item field by field and turns each finished record into a vCard element of the
 * section table. ParsePhonebook reads a tag and its value, and FieldGroups collects the mapped
 * values until one ends with CR LF. Convert then builds the contact record and has it converted,
 * and AddContact stores a copy of the text. The groups are emptied after each record, while the
 * running number goes on through the item.
 */
#include "backup/qvb/PhonebookConversion.h"

#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"

namespace {

constexpr uint32_t kSkippedBytes = 2;
constexpr uint32_t kTagBytes = 6;
constexpr uint32_t kSeparatorBytes = 2;
constexpr uint32_t kTabBytes = 2;
constexpr uint32_t kLineEndBytes = 4;
constexpr uint32_t kMaxValueBytes = 250;
constexpr uint32_t kFirstTag = 200;
constexpr uint32_t kLastTag = 299;
constexpr uint32_t kRecordTypeTag = 200;
constexpr std::u16string_view kContactRecordType = u"PIT_CONTACT";
constexpr uint32_t kFieldRecordSize = 24;
constexpr uint32_t kContactRecordSize = 64;
constexpr uint32_t kVersitRecordSize = 24;
// The street slot of the address record.
constexpr size_t kAddressStreet = 2;
// A group's count is one byte in the contact record.
constexpr size_t kMaxGroupFields = std::numeric_limits<uint8_t>::max();

struct TagField {
  uint32_t tag;
  uint32_t group;
  uint32_t code;
};
// Groups count from 1, and Add subtracts 1 for its array index. A tag from 200 to 299 that has no
// row here, such as 201, is read past and its value dropped; 200 is handled by the parse itself.
constexpr TagField kTagFields[] = {
    {202, 1, 0x1},   {203, 1, 0x5},   {204, 4, 0x200}, {205, 3, 0x103}, {206, 3, 0x100}, {208, 2, 0x23},
    {209, 2, 0x21},  {210, 2, 0x40},  {211, 2, 0x50},  {212, 2, 0x24},  {213, 2, 0x22},  {214, 2, 0x42},
    {215, 2, 0x30},  {219, 2, 0x20},  {226, 3, 0x110},
};

const TagField* FieldOfTag(uint32_t tag) {
  for (const TagField& field : kTagFields) {
    if (field.tag == tag) return &field;
  }
  return nullptr;
}

char16_t CharacterAt(const uint8_t* content, uint64_t position) {
  return static_cast<char16_t>(content[position] | (content[position + 1] << 8));
}

// One contact field with its value; the address code takes the address
// record that the converter reads in that slot, with the text as its street.
class ContactField {
 public:
  // The record points into text_ or address_ of the same object, which is why copying is deleted
  // and the object must outlive each use of Record().
  ContactField(const TagField& field, platform::BstrOwner value) : field_{kFieldRecordSize, 0, field.group, field.code, nullptr} {
    if (field.group == ContactFieldKind3 && field.code == ContactSubtypeStructured) {
      address_ = std::make_unique<CA_CONTACT_STRUCTURED>();
      address_->size = sizeof(CA_CONTACT_STRUCTURED);
      address_->texts[kAddressStreet] = value.release();
      field_.value = address_.get();
    } else {
      text_ = std::move(value);
      field_.value = text_.get();
    }
  }
  ContactField(const ContactField&) = delete;
  ContactField& operator=(const ContactField&) = delete;
  ~ContactField() {
    if (address_ != nullptr) {
      for (BSTR text : address_->texts) SysFreeString(text);
    }
  }
  const CA_CONTACT_FIELD& Record() const { return field_; }

 private:
  CA_CONTACT_FIELD field_;
  platform::BstrOwner text_;
  std::unique_ptr<CA_CONTACT_STRUCTURED> address_;
};

class FieldGroups {
 public:
  void Add(const TagField& field, platform::BstrOwner value) {
    auto& group = groups_[field.group - 1];
    // Fields past the 255th of a group are dropped: a count of 256 cast to one byte would tell the
    // converter 0.
    if (group.size() < kMaxGroupFields) group.push_back(std::make_unique<ContactField>(field, std::move(value)));
  }
  void ClearAll() {
    for (auto& group : groups_) group.clear();
  }
  // Converts the record; the text is released again after `take` has seen it.
  template <class Take>
  void Convert(Take&& take) const {
    // The converter takes each group as one contiguous array, so the records are copied out of the
    // separately allocated fields. Their value pointers still lead into groups_, which must not
    // change before the conversion is done.
    std::array<std::vector<CA_CONTACT_FIELD>, ContactFieldGroupCount> arrays;
    for (size_t i = 0; i < groups_.size(); ++i) {
      for (const auto& field : groups_[i]) arrays[i].push_back(field->Record());
    }
    CA_CONTACT_DATA contact{};
    contact.size = kContactRecordSize;
    const auto fill = [](const std::vector<CA_CONTACT_FIELD>& array, uint8_t& count, CA_CONTACT_FIELD*& fields) {
      count = static_cast<uint8_t>(array.size());
      fields = array.empty() ? nullptr : const_cast<CA_CONTACT_FIELD*>(array.data());
    };
    fill(arrays[0], contact.count1, contact.fields1);
    fill(arrays[1], contact.count2, contact.fields2);
    fill(arrays[2], contact.count3, contact.fields3);
    fill(arrays[3], contact.count4, contact.fields4);
    VERSIT_DATA text{kVersitRecordSize, 0, 0, nullptr};
    if (ConvertToVersit(CrandelKindContact, &contact, &text) != CrandelStatusOk) return;
    // The guard keeps anything thrown by take from skipping the release that follows.
    core::Guarded([&] { take(text); });
    FreeVersitData(&text);
  }

 private:
  std::array<std::vector<std::unique_ptr<ContactField>>, ContactFieldGroupCount> groups_;
};

void AddContact(CSectionVector& sections, const VERSIT_DATA& text, unsigned long int& runningNumber) {
  QvbElementOwner element(NewQvbElement());
  if (element == nullptr) return;
  element->size = kQvbPhonebookElementSize;
  element->kind = QvbItemFile;
  // Copied because Convert releases the converter's text as soon as this function has returned.
  element->data = static_cast<uint8_t*>(HeapAllocCopy(text.length, text.text));
  if (element->data == nullptr) return;
  element->length = text.length;
  AddToSection(sections, backup::XrbSectionVCard, runningNumber++, element);
}

void ParsePhonebook(uint32_t length, CSectionVector& sections, const uint8_t* content) {
  FieldGroups groups;
  unsigned long int runningNumber = 0;
  uint64_t position = kSkippedBytes;
  while (position < length && length - position > kTagBytes) {
    uint32_t size = 0;
    uint32_t tag = 0;
    backup::ReadTag(static_cast<uint32_t>(position), length, content, &size, &tag);
    // Ends the whole item: contacts already added stay, and a record still being collected is
    // dropped. Text without digits reads as 0 and ends here too, as does "-12", which becomes a
    // huge unsigned number.
    if (tag < kFirstTag || tag > kLastTag) return;
    const uint64_t valueStart = position + kTagBytes + kSeparatorBytes;
    BSTR read = nullptr;
    const uint32_t result = valueStart >= length ? ErrorShortRead
                                                 : backup::ReadTagValue(static_cast<uint32_t>(valueStart), length,
                                                                        content, &size, &read);
    platform::BstrOwner value(read);
    if (result != ResultOk && result != ErrorNoMoreItems) {
      // The next tag is read from the value's first characters.
      position = valueStart;
      continue;
    }
    // The size counts the 4 bytes of CR LF but not the 2 of a TAB, which are added here. For
    // "203", a separator and "Ann" at position 2, the value starts at 10; a TAB leads on to 10 + 6
    // + 2 = 18, a CR LF to 10 + 10 = 20.
    position = valueStart + size + (result == ResultOk ? kTabBytes : 0);
    if (tag == kRecordTypeTag) {
      if (std::u16string_view(value.get(), SysStringLen(value.get())) != kContactRecordType) return;
    } else if (const TagField* field = FieldOfTag(tag)) {
      groups.Add(*field, std::move(value));
    }
    // The field that ended the record is already in its group, so it becomes part of the contact.
    // Clearing afterwards keeps the next record from inheriting fields.
    if (result == ErrorNoMoreItems) {
      groups.Convert([&](const VERSIT_DATA& text) { AddContact(sections, text, runningNumber); });
      groups.ClearAll();
    }
  }
}

}  // namespace

uint32_t ParsePhonebookItem(uint32_t type, CSectionVector* sections, QVBElement* element) {
  return core::Guarded([&] {
    if (element == nullptr || sections == nullptr) throw uint32_t{ErrorBadPointer};
    if (element->length == 0 || element->data == nullptr) throw uint32_t{ErrorBadArgument};
    if (type != CrandelKindContact) throw uint32_t{ErrorBadArgument};
    // The result of this inner guard is dropped on purpose of the contract: a failure midway keeps
    // the contacts added so far, and the caller still gets 0.
    core::Guarded([&] { ParsePhonebook(element->length, *sections, element->data); });
  });
}

namespace backup {

uint32_t ReadTag(uint32_t position, uint32_t length, const uint8_t* content, uint32_t* size, uint32_t* tag) {
  if (length == 0) return ErrorBadArgument;
  std::string digits;
  for (uint32_t i = 0; i < kTagBytes && uint64_t{position} + i + 1 < length; i += 2) {
    const char16_t character = CharacterAt(content, uint64_t{position} + i);
    // Characters outside ASCII become 0x7F, which stops the number. A plain cast would keep only
    // the low byte and read U+0132 as the digit 2.
    digits.push_back(character < 0x80 ? static_cast<char>(character) : '\x7F');
  }
  *tag = static_cast<uint32_t>(std::strtol(digits.c_str(), nullptr, 10));
  *size = kTagBytes;
  return ResultOk;
}

uint32_t ReadTagValue(uint32_t position, uint32_t length, const uint8_t* content, uint32_t* size, BSTR* value) {
  std::u16string text;
  for (uint64_t at = position;; at += 2) {
    // Tested before the next character is read: 124 characters make 248 bytes, so a terminator can
    // still follow, while a 125th makes 250 and ends the search.
    if (text.size() * 2 >= kMaxValueBytes) return ErrorShortRead;
    if (at + 2 >= length) return ErrorShortRead;
    const char16_t character = CharacterAt(content, at);
    const bool tab = character == u'\t';
    const bool lineEnd = character == u'\r' && at + kLineEndBytes <= length && CharacterAt(content, at + 2) == u'\n';
    if (!tab && !lineEnd) {
      text.push_back(character);
      continue;
    }
    if (text.empty()) {
      *size = 0;
      return ErrorNotFound;
    }
    *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (*value == nullptr) return ErrorOutOfMemory;
    *size = static_cast<uint32_t>(text.size() * 2) + (lineEnd ? kLineEndBytes : 0);
    return lineEnd ? ErrorNoMoreItems : ResultOk;
  }
}

}  // namespace backup
