// What every sender of the phonebook message group shares: the map of the
// group's device statuses to result codes, the release of the field arrays
// of a read reply or a write request, and the release of a memory's
// information reply. The contacts class and the PIM contacts handler use them.
#pragma once

#include <cstdint>
#include <functional>

#include "outside/VeskPhonebook.h"

// Device field types whose value at byte 16 is a text. The reading and
// writing code keeps texts in 0x52 to 0x56 too, so they are released as well.
bool IsPhonebookTextType(uint8_t type);

// The result of a phonebook message (its send's result) as a result code.
uint32_t MapPhoneBookError(uint32_t status);

// Free every field's texts (an address's six), then the array, and set the
// array pointer to null; the count stays. A null message or array frees
// nothing. Both answer 0.
uint32_t FreePhoneBookReadMessage(PHONEBOOK_ENTRY_MSG* message);
uint32_t FreePhoneBookWriteMessage(PHONEBOOK_WRITE_MSG* message);

// The fields of a read reply or a write request, freed however the message
// is left.
struct PhonebookReplyFields {
  PHONEBOOK_ENTRY_MSG& message;
  ~PhonebookReplyFields() { FreePhoneBookReadMessage(&message); }
};
struct PhonebookRequestFields {
  PHONEBOOK_WRITE_MSG& message;
  ~PhonebookRequestFields() { FreePhoneBookWriteMessage(&message); }
};

// Frees the number-type lists and the entry array of a valid (size word 16)
// information reply and nulls the array; the size word stays.
void FreePhoneBookInfo(PHONEBOOK_INFO_MSG& info);

// Walks a memory's entries in the phone's order: the first, the last (to know
// where to stop), then the first again and the next after each until the
// last. `request` gives the form of every request (size word, listing byte,
// memory); the walk sets mode and location. `visit` sees each reply with its
// fields, which are freed after it; a failure it answers ends the walk with
// that result. An empty memory answers 0; a failed step, the first and the
// last question included, answers `mapStatus` of its status. A phone that
// names a location twice, or more entries than a memory has locations, ends
// the walk with ErrorUnexpected, so that it never walks for ever.
using PhonebookSend = std::function<uint32_t(uint32_t messageId, void* record)>;
using PhonebookVisit = std::function<uint32_t(const PHONEBOOK_ENTRY_MSG& reply)>;
uint32_t WalkPhonebook(const PhonebookSend& send, const PHONEBOOK_ENTRY_MSG& request, uint32_t (*mapStatus)(uint32_t),
                       const PhonebookVisit& visit);
