/*
 * Carries contacts between the PIM record and the phonebook messages by way of the content-access
 * form, so the phonebook code does the actual field work. Reading builds a content-access contact,
 * then moves the values with a known type into task memory that the PIM record owns. Writing goes
 * the other way without copying: a borrowed view points at the caller's values while the request
 * is built. One type table serves both directions. The identifier is made straight from the reply,
 * with the texts in front and the location and value at the end.
 */
#include "pim/PimContactRecord.h"

#include <array>
#include <cstring>
#include <vector>

#include "RuvResultCodes.h"
#include "content/RecordCopies.h"
#include "content/qel/PhoneBookMessages.h"
#include "pim/PimUid.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

// Each PIM type and the content-access kind and subtype of the same device
// field; the kind is the PIM group.
struct TypeRow {
  uint32_t group;
  uint32_t pimType;
  uint32_t subtype;
};
// Searched in both directions with the first match winning, so within a group neither a PIM type
// nor a subtype may occur twice. Zero must stay out of both columns, as it is the answer for no
// match.
constexpr TypeRow kTypeRows[] = {
    {1, PimContactName, 1},
    {1, PimContactFirstName, 2},
    {1, PimContactLastName, 4},
    {2, PimContactNumber, 0x20},
    {2, PimContactHomeNumber, 0x21},
    {2, PimContactWorkNumber, 0x22},
    {2, PimContactMobileNumber, 0x40},
    {2, PimContactFaxNumber, 0x30},
    {2, PimContactPagerNumber, 0x50},
    {3, PimContactEmail, 0x103},
    {3, PimContactUrl, 0x110},
    {3, PimContactAddress, ContactSubtypeStructured},
    {3, PimContactText, 0x120},
    {4, PimContactNote, 0x200},
};

// 0 for a type without a device field.
uint32_t SubtypeOf(uint32_t group, uint32_t pimType) {
  for (const TypeRow& row : kTypeRows) {
    if (row.group == group && row.pimType == pimType) return row.subtype;
  }
  // BorrowedContact does not drop such a field; it passes it on with subtype 0.
  return 0;
}

uint32_t PimTypeOf(uint32_t kind, uint32_t subtype) {
  for (const TypeRow& row : kTypeRows) {
    if (row.group == kind && row.subtype == subtype) return row.pimType;
  }
  return 0;
}

// A caller's address is handed to the phonebook code as a CA_CONTACT_STRUCTURED without
// conversion, so the members must also keep the same order, not just the same total size.
static_assert(sizeof(PIM_CONTACT_ADDRESS) == sizeof(CA_CONTACT_STRUCTURED));

template <class T>
T* NewTaskBlock(size_t count) {
  auto* block = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
  if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
  // Null values let a partly filled block be released like a full one.
  std::memset(block, 0, count * sizeof(T));
  return block;
}

// Moves a content-access field's value into a PIM field; the source keeps
// null where its value went.
void MoveValue(CA_CONTACT_FIELD& source, PIM_CONTACT_FIELD& target) {
  // The target's type must already be set, as it chooses between a text and an address.
  if (target.type != PimContactAddress) {
    target.value.text = static_cast<BSTR>(source.value);
    source.value = nullptr;
    return;
  }
  // Allocated before any slot is taken: if this throws, the source still owns its seven texts and
  // releases them. The source also keeps its own block, since only the strings move.
  auto* address = NewTaskBlock<PIM_CONTACT_ADDRESS>(1);
  address->size = PimContactAddressSize;
  auto* read = static_cast<CA_CONTACT_STRUCTURED*>(source.value);
  for (size_t slot = 0; slot < 7; ++slot) {
    address->slots[slot] = read->texts[slot];
    read->texts[slot] = nullptr;
  }
  target.value.address = address;
}

void FreePimField(PIM_CONTACT_FIELD& field, uint32_t group) {
  if (group == 3 && field.type == PimContactAddress) {
    if (field.value.address != nullptr) {
      for (BSTR slot : field.value.address->slots) SysFreeString(slot);
      CoTaskMemFree(field.value.address);
    }
  } else {
    SysFreeString(field.value.text);
  }
  field.value.text = nullptr;
}

// The content-access form of a caller's record: the same values, borrowed.
class BorrowedContact {
 public:
  // Holds pointers into its own vectors and into the caller's record. The record must outlive it,
  // and a copy would still point at the first object's arrays. Its destruction frees the vectors
  // only, never a text.
  explicit BorrowedContact(const PIM_CONTACT_DATA& record) {
    contact_.size = sizeof(CA_CONTACT_DATA);
    const auto source = ContactGroups(record);
    const auto target = ContactGroups(contact_);
    for (uint32_t g = 0; g < PimContactGroupCount; ++g) {
      const PIM_CONTACT_FIELD* fields = *source[g].fields;
      // A null array counts as empty whatever its count says.
      for (uint8_t i = 0; fields != nullptr && i < *source[g].count; ++i) {
        // The text member stands for the whole union here; for an address it carries the block's
        // pointer.
        groups_[g].push_back({sizeof(CA_CONTACT_FIELD), 0, g + 1, SubtypeOf(g + 1, fields[i].type),
                              fields[i].value.text});
      }
      *target[g].count = static_cast<uint8_t>(groups_[g].size());
      *target[g].fields = groups_[g].empty() ? nullptr : groups_[g].data();
    }
  }
  const CA_CONTACT_DATA& Contact() const { return contact_; }

 private:
  std::array<std::vector<CA_CONTACT_FIELD>, PimContactGroupCount> groups_;
  CA_CONTACT_DATA contact_{};
};

}  // namespace

uint32_t MapPhonebookResult(uint32_t status) {
  return status == 829 ? ErrorUnexpected : MapPhoneBookError(status);
}

// Fills in only the groups that keep a field and frees nothing beforehand, so the record must
// arrive with zero counts and null arrays.
void PimContactFromEntryFields(const PHONEBOOK_ENTRY_MSG& reply, PIM_CONTACT_DATA& record) {
  CA_CONTACT_DATA read{};
  read.size = sizeof(CA_CONTACT_DATA);
  // Runs on return and on a throw alike, and frees what was not moved: fields without a PIM type,
  // the emptied address blocks and the arrays.
  struct Release {
    CA_CONTACT_DATA& contact;
    ~Release() { FreeContactRecordFields(contact); }
  } release{read};
  ContactFromEntryFields(reply, nullptr, read);
  const auto source = ContactGroups(read);
  const auto target = ContactGroups(record);
  for (uint32_t g = 0; g < PimContactGroupCount; ++g) {
    std::vector<CA_CONTACT_FIELD*> kept;
    for (uint8_t i = 0; i < *source[g].count; ++i) {
      CA_CONTACT_FIELD& field = (*source[g].fields)[i];
      // Counting the kept fields first gives the array its exact size.
      if (PimTypeOf(g + 1, field.subtype) != 0 && field.value != nullptr) kept.push_back(&field);
    }
    if (kept.empty()) continue;
    PIM_CONTACT_FIELD* fields = NewTaskBlock<PIM_CONTACT_FIELD>(kept.size());
    *target[g].fields = fields;
    for (size_t i = 0; i < kept.size(); ++i) {
      fields[i].group = g + 1;
      fields[i].type = PimTypeOf(g + 1, kept[i]->subtype);
      // The count grows only after a value has moved. If the third field's address fails to
      // allocate, the count stays 2, the array already hangs on the record, and
      // FreePimContactRecordFields releases both fields and the array.
      MoveValue(*kept[i], fields[i]);
      *target[g].count = static_cast<uint8_t>(i + 1);
    }
  }
}

uint32_t BuildPimContactFields(const PIM_CONTACT_DATA& record, const PhonebookMemoryRules& rules,
                               PHONEBOOK_WRITE_MSG& request) {
  const BorrowedContact borrowed(record);
  return rules.BuildEntryFields(borrowed.Contact(), request);
}

void FreePimContactRecordFields(PIM_CONTACT_DATA& record) {
  const auto groups = ContactGroups(record);
  for (uint32_t g = 0; g < PimContactGroupCount; ++g) {
    PIM_CONTACT_FIELD*& fields = *groups[g].fields;
    for (uint8_t i = 0; fields != nullptr && i < *groups[g].count; ++i) FreePimField(fields[i], g + 1);
    // Freed even at count 0, since a read that failed at its first field leaves an array behind.
    CoTaskMemFree(fields);
    fields = nullptr;
    *groups[g].count = 0;
  }
}

PIM_UID BuildContactUid(const PHONEBOOK_ENTRY_MSG& reply) {
  PimUidBuilder builder;
  for (uint8_t i = 0; reply.fields != nullptr && i < reply.fieldCount; ++i) {
    const PHONEBOOK_FIELD& field = reply.fields[i];
    // The identifier takes the texts a phone of this kind has; the types from
    // 0x52 on, which the content-access reading keeps, are not among them.
    if (!IsPhonebookTextType(field.type) || field.type >= 0x52 || field.value.text == nullptr) continue;
    // Append takes bytes, so the length in UTF-16 units is multiplied by the size of one.
    builder.Append(field.value.text, SysStringLen(field.value.text) * sizeof(WCHAR));
  }
  // Location 0x0102 and value 7 give 00 05 01 02 00 00 00 07.
  const uint8_t trailer[8] = {0,
                              PhonebookMemoryPhone,
                              static_cast<uint8_t>(reply.location >> 8),
                              static_cast<uint8_t>(reply.location),
                              static_cast<uint8_t>(reply.value >> 24),
                              static_cast<uint8_t>(reply.value >> 16),
                              static_cast<uint8_t>(reply.value >> 8),
                              static_cast<uint8_t>(reply.value)};
  builder.PlaceSignature(ContactUidSignatureOffset);
  // Starts one byte early for the leading zero, at 247, and so ends at 254, the last of the
  // identifier's 255 bytes.
  builder.Place(ContactUidMemoryOffset - 1, trailer, sizeof trailer);
  return builder.Uid();
}

uint16_t ContactUidLocation(const PIM_UID& uid) {
  // The reverse of the trailer's two location bytes: 0x01 and 0x2C give 300. The signature is not
  // checked here.
  return static_cast<uint16_t>(uid.bytes[ContactUidLocationOffset] << 8 | uid.bytes[ContactUidLocationOffset + 1]);
}
