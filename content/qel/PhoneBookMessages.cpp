/*
 * Releases the texts and arrays of phonebook messages, turns device statuses into result codes and
 * walks a memory entry by entry. Both message frees go through one helper that picks the owned
 * strings by field type. The walk keeps one record as both question and reply, so the previous
 * reply's fields are freed before the next question overwrites them.
 */
#include "content/qel/PhoneBookMessages.h"

#include <set>

#include "RuvResultCodes.h"
#include "core/MemoryHelpers.h"
#include "core/vesk/VeskCatalogue.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace {

void FreeFieldTexts(PHONEBOOK_FIELD& field) {
  if (field.type == PhonebookTypeAddress) {
    for (BSTR& text : field.addressTexts) {
      SafeSysFreeString(text);
      text = nullptr;
    }
  } else if (IsPhonebookTextType(field.type)) {
    SafeSysFreeString(field.value.text);
    field.value.text = nullptr;
  }
}

void FreeFields(uint8_t count, PHONEBOOK_FIELD*& fields) {
  if (IsBadCodePtr(fields)) return;
  // The texts go first, since the array that holds their pointers is freed next.
  for (uint8_t i = 0; i < count; ++i) FreeFieldTexts(fields[i]);
  CoTaskMemFree(fields);
  fields = nullptr;
}

}  // namespace

bool IsPhonebookTextType(uint8_t type) {
  return (type >= 0x07 && type <= 0x0B) || type == 0x12 || type == 0x2C || (type >= 0x34 && type <= 0x36) ||
         type == 0x38 || type == 0x39 || type == 0x3E || type == 0x3F || (type >= 0x46 && type <= 0x49) ||
         (type >= 0x52 && type <= 0x56);
}

// For example, 820 falls in 819 to 822 and is a bad argument, while 831 to 834 match no range and
// end as ErrorUnexpected.
uint32_t MapPhoneBookError(uint32_t status) {
  if (status == 0 || status == 823 || status == 826) return ResultOk;
  if (status == 815 || status == 818) return ErrorDeviceFull;
  if (status == 809 || status == 816 || (status >= 819 && status <= 822) || status == 824 || status == 825 ||
      (status >= 827 && status <= 830) || (status >= 835 && status <= 837)) {
    return ErrorBadArgument;
  }
  if (status == ErrorConnectionFailed || status == ErrorConnectionLost) return ErrorConnectionLost;
  if (status == ErrorDeviceBusy) return ErrorDeviceBusy;
  return ErrorUnexpected;
}

uint32_t FreePhoneBookReadMessage(PHONEBOOK_ENTRY_MSG* message) {
  if (IsBadCodePtr(message)) return ResultOk;
  FreeFields(message->fieldCount, message->fields);
  return ResultOk;
}

uint32_t FreePhoneBookWriteMessage(PHONEBOOK_WRITE_MSG* message) {
  if (IsBadCodePtr(message)) return ResultOk;
  FreeFields(message->fieldCount, message->fields);
  return ResultOk;
}

void FreePhoneBookInfo(PHONEBOOK_INFO_MSG& info) {
  if (info.size != PhonebookInfoMsgSize || info.entries == nullptr) return;
  for (uint8_t i = 0; i < info.entryCount; ++i) {
    if (info.entries[i].kind == PhonebookInfoNumberKind) {
      CoTaskMemFree(info.entries[i].numberTypes);
      info.entries[i].numberTypes = nullptr;
    }
  }
  CoTaskMemFree(info.entries);
  info.entries = nullptr;
}

uint32_t WalkPhonebook(const PhonebookSend& send, const PHONEBOOK_ENTRY_MSG& form, uint32_t (*mapStatus)(uint32_t),
                       const PhonebookVisit& visit) {
  PHONEBOOK_ENTRY_MSG request = form;
  // Bound by reference, so it frees whichever reply the record holds on return. `form` must bring
  // no fields of its own, as the copies of it would free them.
  const PhonebookReplyFields replyFields{request};
  // `location` is taken by value: the next step passes request.location, which the reset to `form`
  // overwrites.
  auto ask = [&](uint8_t mode, uint16_t location) {
    FreePhoneBookReadMessage(&request);
    request = form;
    request.mode = mode;
    request.location = location;
    return send(VeskMsgPhonebookRead, &request);
  };
  const uint32_t first = ask(PhonebookReadFirst, PhonebookNoLocation);
  if (first == PhonebookStatusEmpty) return ResultOk;
  if (first != ResultOk) return mapStatus(first);
  // Without the last location the walk would not know where to stop.
  const uint32_t last = ask(PhonebookReadLast, PhonebookNoLocation);
  if (last != ResultOk) return mapStatus(last);
  const uint16_t lastLocation = request.location;

  // The record now holds the last entry, so the first is asked for again.
  uint32_t status = ask(PhonebookReadFirst, PhonebookNoLocation);
  std::set<uint16_t> seen;
  while (status == ResultOk) {
    if (!seen.insert(request.location).second || seen.size() > PhonebookNoLocation) return ErrorUnexpected;
    const uint32_t visited = visit(request);
    if (visited != ResultOk) return visited;
    // Tested after the visit, so the last entry is seen too; with a single entry the walk ends
    // here without asking for a next one.
    if (request.location == lastLocation) return ResultOk;
    status = ask(PhonebookReadNext, request.location);
  }
  return mapStatus(status);
}
