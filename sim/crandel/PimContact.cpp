/*
 * Turns a PIM contact into vCard text and back by presenting it as a content-access contact, the
 * form WriteVCard and ReadVCard take. One table links the two sets of field types and is searched
 * in both directions. Writing builds new field arrays around the caller's own values. Reading
 * fills a temporary contact, moves its texts into task memory, frees the temporary and, if the
 * move failed, the half-built PIM record as well. Group numbers start at 1 but the group arrays at
 * 0, hence g + 1 throughout.
 */
#include "sim/crandel/PimContact.h"

#include <array>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "include/RuvPIM.h"
#include "platform/Memory.h"
#include "sim/crandel/PimConversions.h"
#include "sim/crandel/VCard.h"

namespace sim::crandel {

namespace {

constexpr uint32_t kAddressSubtype = 0x100;
// The subtype of a PIM type that no vCard property stands for: above every
// content-access subtype, so that it never reads as one.
constexpr uint32_t kOwnTypeFlag = 0x10000;

struct TypeRow {
  uint32_t group;
  uint32_t pimType;
  uint32_t subtype;
};
// Within a group each PIM type and each subtype stands once, which keeps the mapping reversible:
// in group 2, type 0x26 becomes subtype 0x40 and 0x40 becomes 0x26 again. A new row has to keep
// this.
constexpr TypeRow kTypeRows[] = {
    {1, 0x01, 1},     {1, 0x02, 2},     {1, 0x04, 4},         {2, 0x20, 0x20},  {2, 0x21, 0x21},
    {2, 0x22, 0x22},  {2, 0x26, 0x40},  {2, 0x27, 0x30},      {2, 0x28, 0x50},  {3, 0x44, 0x103},
    {3, 0x45, 0x110}, {3, 0x41, kAddressSubtype}, {3, 0x46, 0x120}, {4, 0x61, 0x200},
};

uint32_t SubtypeOf(uint32_t group, uint32_t pimType) {
  for (const TypeRow& row : kTypeRows) {
    if (row.group == group && row.pimType == pimType) return row.subtype;
  }
  // A type without a row keeps its number under the flag: 0x23 in group 2 becomes 0x10023, and
  // PimTypeOf strips the flag to get 0x23 back.
  return kOwnTypeFlag | pimType;
}

// 0 for a subtype the PIM record has no type for.
uint32_t PimTypeOf(uint32_t group, uint32_t subtype) {
  if ((subtype & kOwnTypeFlag) != 0) return subtype & ~kOwnTypeFlag;
  for (const TypeRow& row : kTypeRows) {
    if (row.group == group && row.subtype == subtype) return row.pimType;
  }
  return 0;
}

bool IsAddress(uint32_t group, uint32_t pimType) { return group == 3 && pimType == PimContactAddress; }

// BorrowedContact passes the caller's address block to the vCard writer as it is, so the two
// structures must agree slot for slot. A change of size in one of them stops the build here.
static_assert(sizeof(PIM_CONTACT_ADDRESS) == sizeof(CA_CONTACT_STRUCTURED));

// The record as the vCard writer takes it; the values stay the caller's.
class BorrowedContact {
 public:
  explicit BorrowedContact(const PIM_CONTACT_DATA& record) {
    contact_.size = sizeof(CA_CONTACT_DATA);
    const auto source = ContactGroups(record);
    // These entries point at the counts and array pointers inside contact_, so writing through
    // them fills the record that Contact returns.
    const auto target = ContactGroups(contact_);
    for (uint32_t g = 0; g < PimContactGroupCount; ++g) {
      const PIM_CONTACT_FIELD* fields = *source[g].fields;
      for (uint8_t i = 0; fields != nullptr && i < *source[g].count; ++i) {
        // An address goes through value.text too, because the writer's field takes one untyped
        // pointer for either kind of value.
        groups_[g].push_back({sizeof(CA_CONTACT_FIELD), 0, g + 1, SubtypeOf(g + 1, fields[i].type),
                              fields[i].value.text});
      }
      *target[g].count = static_cast<uint8_t>(groups_[g].size());
      *target[g].fields = groups_[g].empty() ? nullptr : groups_[g].data();
    }
  }
  const CA_CONTACT_DATA& Contact() const { return contact_; }

 private:
  // contact_ points into these vectors, so they must not change after the constructor, and the
  // object must outlive any use of Contact.
  std::array<std::vector<CA_CONTACT_FIELD>, PimContactGroupCount> groups_;
  CA_CONTACT_DATA contact_{};
};

void FreePimField(uint32_t group, PIM_CONTACT_FIELD& field) {
  if (IsAddress(group, field.type)) {
    if (field.value.address != nullptr) {
      // The slots go first, since they can only be reached through the block. Empty slots are
      // harmless, as SysFreeString accepts null.
      for (BSTR slot : field.value.address->slots) SysFreeString(slot);
      CoTaskMemFree(field.value.address);
    }
  } else {
    SysFreeString(field.value.text);
  }
  field.value.text = nullptr;
}

// Moves what the vCard reader made (process heap, BSTRs) into task memory:
// the texts change owner, the blocks are copied.
int32_t TakeRecord(CA_CONTACT_DATA& read, PIM_CONTACT_DATA& record) {
  const auto source = ContactGroups(read);
  const auto target = ContactGroups(record);
  for (uint32_t g = 0; g < PimContactGroupCount; ++g) {
    // The fields to keep are gathered first, so that the array gets its exact size and has no
    // gaps. In group 2 the subtypes 0x20, 0x99 and 0x40 leave two fields, of types 0x20 and 0x26;
    // the middle one stays with the source record.
    std::vector<CA_CONTACT_FIELD*> kept;
    for (uint8_t i = 0; *source[g].fields != nullptr && i < *source[g].count; ++i) {
      CA_CONTACT_FIELD& field = (*source[g].fields)[i];
      if (PimTypeOf(g + 1, field.subtype) != 0) kept.push_back(&field);
    }
    // A group with nothing to keep is left as the caller passed it, so its array and count should
    // come in empty.
    if (kept.empty()) continue;
    auto* fields = static_cast<PIM_CONTACT_FIELD*>(CoTaskMemAlloc(kept.size() * sizeof(PIM_CONTACT_FIELD)));
    if (fields == nullptr) return CrandelStatusOutOfMemory;
    // Zeroed so that a field not yet filled holds no stray pointer if a later allocation fails.
    // The count is raised only after a field is complete, which lets FreePimContactData clean up a
    // partial record.
    std::memset(fields, 0, kept.size() * sizeof(PIM_CONTACT_FIELD));
    *target[g].fields = fields;
    for (size_t i = 0; i < kept.size(); ++i) {
      PIM_CONTACT_FIELD& field = fields[i];
      field.group = g + 1;
      field.type = PimTypeOf(g + 1, kept[i]->subtype);
      if (IsAddress(g + 1, field.type)) {
        auto* address = static_cast<PIM_CONTACT_ADDRESS*>(CoTaskMemAlloc(sizeof(PIM_CONTACT_ADDRESS)));
        if (address == nullptr) return CrandelStatusOutOfMemory;
        std::memset(address, 0, sizeof(PIM_CONTACT_ADDRESS));
        address->size = PimContactAddressSize;
        if (auto* texts = static_cast<CA_CONTACT_STRUCTURED*>(kept[i]->value); texts != nullptr) {
          // The new slots are null, so the swap leaves null in the source and each text keeps a
          // single owner. Without a source block the address stays with seven empty slots.
          for (size_t slot = 0; slot < 7; ++slot) std::swap(address->slots[slot], texts->texts[slot]);
        }
        field.value.address = address;
      } else {
        field.value.text = static_cast<BSTR>(kept[i]->value);
        // Keeps FreeContactRecord from freeing a text that the PIM record now owns.
        kept[i]->value = nullptr;
      }
      *target[g].count = static_cast<uint8_t>(i + 1);
    }
  }
  return CrandelStatusOk;
}

}  // namespace

int32_t PimContactToVersit(const void* record, VERSIT_DATA* out) {
  if (record == nullptr || out == nullptr || out->size != sizeof(VERSIT_DATA)) return CrandelStatusBadArgument;
  const auto& contact = *static_cast<const PIM_CONTACT_DATA*>(record);
  if (contact.size != PimContactDataSize) return CrandelStatusBadArgument;
  try {
    std::string text;
    // The temporary BorrowedContact lives until the end of this whole statement, so the reference
    // from Contact stays valid while WriteVCard runs.
    const int32_t status = WriteVCard(BorrowedContact(contact).Contact(), text);
    return status != CrandelStatusOk ? status : HandOutPimVersitText(text, out);
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t PimContactFromVersit(const VERSIT_DATA* text, void* record) {
  if (text == nullptr || record == nullptr || text->size != sizeof(VERSIT_DATA) || text->text == nullptr ||
      text->length == 0) {
    return CrandelStatusBadArgument;
  }
  auto& contact = *static_cast<PIM_CONTACT_DATA*>(record);
  if (contact.size != PimContactDataSize) return CrandelStatusBadArgument;
  try {
    CA_CONTACT_DATA read{};
    read.size = sizeof(CA_CONTACT_DATA);
    const int32_t status = ReadVCard(std::string_view(reinterpret_cast<const char*>(text->text), text->length), read);
    if (status != CrandelStatusOk) {
      FreeContactRecord(read);
      return status;
    }
    const int32_t taken = TakeRecord(read, contact);
    // Needed after success as well: the copied blocks and the fields that were not kept still
    // belong to the temporary contact.
    FreeContactRecord(read);
    // Frees the groups finished before the failure and clears the arrays and counts, so the caller
    // gets no partial contact.
    if (taken != CrandelStatusOk) FreePimContactData(&contact);
    return taken;
  } catch (const std::bad_alloc&) {
    return CrandelStatusOutOfMemory;
  }
}

int32_t FreePimContactData(void* record) {
  if (record == nullptr) return CrandelStatusBadArgument;
  auto& contact = *static_cast<PIM_CONTACT_DATA*>(record);
  if (contact.size != PimContactDataSize) return CrandelStatusBadArgument;
  const auto groups = ContactGroups(contact);
  for (uint32_t g = 0; g < PimContactGroupCount; ++g) {
    // A reference to the record's own pointer, so that setting it to null below changes the record
    // and a repeated call finds nothing to free.
    PIM_CONTACT_FIELD*& fields = *groups[g].fields;
    for (uint8_t i = 0; fields != nullptr && i < *groups[g].count; ++i) FreePimField(g + 1, fields[i]);
    CoTaskMemFree(fields);
    fields = nullptr;
    *groups[g].count = 0;
  }
  return CrandelStatusOk;
}

}  // namespace sim::crandel
