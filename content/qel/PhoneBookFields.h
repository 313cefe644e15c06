// The translation between the fields of a phonebook entry and those of the
// content-access contact record, and the rules by which a memory takes a
// field, as the memory's information reply tells them.
#pragma once

#include <cstdint>
#include <functional>

#include "RuvContentAccess.h"
#include "outside/VeskPhonebook.h"

// The device value of a CA field by its kind and subtype: the device field
// type for kinds 1, 3 and 4, the number type for kind 2; 0 when no row of
// the kind's table matches. `written` tells whether the row is written.
struct PhonebookFieldRow {
  uint8_t deviceValue = 0;
  bool written = false;
};
PhonebookFieldRow PhoneBookFieldTypes(uint32_t kind, uint32_t subtype);

// The device field type a field delete names: kind 2 always 0x0B, an
// unknown kind or subtype 0.
uint8_t DeviceFieldTypeOf(uint32_t kind, uint32_t subtype);

// Reads the picture of a field of type 0x33 into a new 32-byte block;
// null when it cannot be had.
using PictureReader = std::function<CA_CONTACT_PICTURE*(uint32_t pictureId)>;

// Fills an empty contact (size 64, all else zero) from a read reply's fields,
// group by group in reply order. Throws ErrorOutOfMemory, leaving what was
// made for the caller's release (FreeContactRecordFields).
void ContactFromEntryFields(const PHONEBOOK_ENTRY_MSG& reply, const PictureReader& readPicture,
                            CA_CONTACT_DATA& contact);

// What one memory takes, by its information reply and the phone memory's.
class PhonebookMemoryRules {
 public:
  // `limitsNumbers` false sends every number the memory takes and leaves the
  // limit to the phone, whose refusal then reaches the caller.
  PhonebookMemoryRules(uint8_t memory, const PHONEBOOK_INFO_MSG& info, const PHONEBOOK_INFO_MSG& phoneInfo,
                       bool limitsNumbers = true)
      : memory_(memory), info_(info), phoneInfo_(phoneInfo), limitsNumbers_(limitsNumbers) {}

  uint8_t Memory() const { return memory_; }
  // Numbers an entry of the memory keeps: 5 on the phone, 1 on the SIM.
  uint32_t NumberLimit() const;
  bool Takes(const CA_CONTACT_FIELD& field) const;
  // A kind-1 name part (subtype 2 or 4) that the memory does not take, sent
  // in a composed name field of type 0x07.
  bool ComposesName(const CA_CONTACT_FIELD& field) const;

  // The fields the memory takes of a whole contact, in write order, with a
  // composed name in place of the first name part it does not take, put into
  // the request (count and a task-memory array); answers the count, 0 with
  // nothing made when the memory takes none. Throws ErrorBadArgument for
  // more fields than the request's u8 count holds.
  uint32_t BuildEntryFields(const CA_CONTACT_DATA& contact, PHONEBOOK_WRITE_MSG& request) const;
  // One field as a field write sends it: false when the memory takes it not.
  bool BuildSingleField(const CA_CONTACT_FIELD& field, PHONEBOOK_FIELD& out) const;

  void Translate(const CA_CONTACT_FIELD& field, PHONEBOOK_FIELD& out) const;

 private:
  bool ListsType(const PHONEBOOK_INFO_MSG& info, uint8_t type) const;
  bool ListsNumberType(uint8_t numberType) const;
  uint8_t AddressType() const;

  uint8_t memory_;
  const PHONEBOOK_INFO_MSG& info_;
  const PHONEBOOK_INFO_MSG& phoneInfo_;
  bool limitsNumbers_;
};
