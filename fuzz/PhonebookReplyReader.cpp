// The phonebook replies of the connectivity layer as a hostile phone could
// send them: the information replies of a memory and of the phone memory,
// then the walk over a memory's entries, each entry read into a
// content-access contact and a PIM contact and written back through the
// memory's rules, as a copy from phone to phone does it.
//
// Input: the memory byte (odd: the SIM), the two information replies, then
// the walk's answers, each a status byte (0: the entry follows, 1: no entry,
// else a refusal) and the entry; a picture the contact asks for is a flag
// byte and its bytes.
#include <cstddef>
#include <cstdint>

#include "content/RecordCopies.h"
#include "core/MemoryHelpers.h"
#include "content/qel/PhoneBookFields.h"
#include "content/qel/PhoneBookMessages.h"
#include "fuzz/VeskReplyBytes.h"
#include "pim/PimContactRecord.h"

namespace {

struct InfoReply {
  PHONEBOOK_INFO_MSG message{};
  ~InfoReply() { FreePhoneBookInfo(message); }
};

CA_CONTACT_PICTURE* ReadPicture(fuzz::FuzzBytes& input) {
  if (input.U8() == 0) return nullptr;
  const std::vector<uint8_t> bytes = input.Block();
  auto* picture = static_cast<CA_CONTACT_PICTURE*>(HeapAllocCopy(sizeof(CA_CONTACT_PICTURE), nullptr));
  if (picture == nullptr) return nullptr;
  picture->size = sizeof(CA_CONTACT_PICTURE);
  if (!bytes.empty()) {
    picture->bytes = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(bytes.size()), bytes.data()));
    picture->byteCount = picture->bytes == nullptr ? 0 : static_cast<uint32_t>(bytes.size());
  }
  return picture;
}

void CopyAsContact(fuzz::FuzzBytes& input, const PHONEBOOK_ENTRY_MSG& reply, const PhonebookMemoryRules& rules) {
  CA_CONTACT_DATA contact{};
  contact.size = sizeof(CA_CONTACT_DATA);
  PHONEBOOK_WRITE_MSG request{};
  try {
    ContactFromEntryFields(reply, [&](uint32_t) { return ReadPicture(input); }, contact);
    rules.BuildEntryFields(contact, request);
  } catch (uint32_t) {
  }
  FreePhoneBookWriteMessage(&request);
  FreeContactRecordFields(contact);
}

void CopyAsPimContact(const PHONEBOOK_ENTRY_MSG& reply, const PhonebookMemoryRules& rules) {
  PIM_CONTACT_DATA contact{};
  contact.size = sizeof(PIM_CONTACT_DATA);
  PHONEBOOK_WRITE_MSG request{};
  try {
    PimContactFromEntryFields(reply, contact);
    BuildPimContactFields(contact, rules, request);
  } catch (uint32_t) {
  }
  FreePhoneBookWriteMessage(&request);
  FreePimContactRecordFields(contact);
}

uint32_t Answer(fuzz::FuzzBytes& input, PHONEBOOK_ENTRY_MSG& request) {
  switch (input.U8()) {
    case 0: fuzz::ReadPhonebookEntry(input, request); return 0;
    case 1: return PhonebookStatusEmpty;
    default: return PhonebookStatusBadRecord;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzBytes input(data, size);
  const uint8_t memory = (input.U8() & 1) != 0 ? PhonebookMemorySim : PhonebookMemoryPhone;
  InfoReply info;
  InfoReply phoneInfo;
  fuzz::ReadPhonebookInfo(input, info.message);
  fuzz::ReadPhonebookInfo(input, phoneInfo.message);
  const PhonebookMemoryRules rules(memory, info.message, phoneInfo.message);
  PHONEBOOK_ENTRY_MSG form{};
  form.size = PhonebookListingMsgSize;
  form.one = 1;
  form.listing = 1;
  form.memory = memory;
  const auto send = [&](uint32_t, void* record) { return Answer(input, *static_cast<PHONEBOOK_ENTRY_MSG*>(record)); };
  WalkPhonebook(send, form, MapPhoneBookError, [&](const PHONEBOOK_ENTRY_MSG& reply) {
    CopyAsContact(input, reply, rules);
    CopyAsPimContact(reply, rules);
    return uint32_t{0};
  });
  return 0;
}
