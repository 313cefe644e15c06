/*
 * Reads, writes and deletes phone notes by turning each call into one calendar message and mapping
 * the phone's answer to a result code. Open has to succeed first, because the item calls start by
 * requiring the connection it makes. The public methods check pointers, folder and format and work
 * out the location, and ReadNote and WriteNote then build the message and move the text. Errors
 * thrown on the way leave through the guard around each public method.
 */
#include "content/qel/QelNotesContent.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "content/qel/CalendarMessages.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

namespace {

// An index with any of its upper 16 bits set is temporary: 0x00010000 is a new note, 0x0000FFFF
// still names a listed one.
constexpr uint32_t kTemporaryIndexMask = 0xFFFF0000;
constexpr uint32_t kNoteFieldCount = 4;

CALENDAR_FIELD NumberField(uint16_t id, uint32_t number) {
  CALENDAR_FIELD field{};
  field.id = id;
  field.value.number = number;
  return field;
}

}  // namespace

CQelNotesContent::~CQelNotesContent() { Close(); }

uint32_t CQelNotesContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&]() -> uint32_t {
    Close();
    const uint32_t opened = OpenConnection(serial, media);
    if (opened != ResultOk) return opened;
    OPEN_PARAMETERS_MSG parameters{};
    return Send(VeskMsgOpenParameters, &parameters);
  });
}

uint32_t CQelNotesContent::ReadItem(uint32_t format, uint32_t, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    const uint32_t location = LocationOf(*id);
    return ReadNote(location, format, *static_cast<CA_NOTE_DATA*>(item));
  });
}

uint32_t CQelNotesContent::ReadNote(uint32_t location, uint32_t format, CA_NOTE_DATA& note) {
  if (format != ItemDataNative || note.size != sizeof(CA_NOTE_DATA)) return ErrorBadArgument;
  CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, location, 0, {}, nullptr};
  const uint32_t sent = Send(VeskMsgCalendarRead, &reply);
  // Declared before the result check, so the reply's texts have an owner on the error return and
  // on the throw below too.
  const CalendarMessageTexts replyTexts{reply};
  if (sent != ResultOk) return MapCalendarResult(sent);
  // The first text field ends the search. A reply without one, or with a null text, still succeeds
  // and leaves note.text as the caller passed it.
  for (uint8_t i = 0; reply.fields != nullptr && i < reply.fieldCount; ++i) {
    if (reply.fields[i].id != CalendarIdText1) continue;
    BSTR text = reply.fields[i].value.text;
    if (text != nullptr) {
      // Copied by byte length, so embedded zeros survive and the caller's string outlives the
      // reply.
      note.text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
      if (note.text == nullptr) throw uint32_t{ErrorOutOfMemory};
    }
    break;
  }
  return ResultOk;
}

uint32_t CQelNotesContent::WriteItem(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&] {
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    RequireFolder(*id);
    const auto& note = *static_cast<const CA_NOTE_DATA*>(item);
    if (format != ItemDataNative || note.size != sizeof(CA_NOTE_DATA)) return ErrorBadArgument;
    // Location 0 asks for a new note; a listed index is resolved to its stored location.
    const uint32_t location = (id->index & kTemporaryIndexMask) != 0 ? 0 : LocationOf(*id);
    return WriteNote(location, note);
  });
}

uint32_t CQelNotesContent::WriteNote(uint32_t location, const CA_NOTE_DATA& note) {
  auto* fields = static_cast<CALENDAR_FIELD*>(CoTaskMemAlloc(kNoteFieldCount * sizeof(CALENDAR_FIELD)));
  if (fields == nullptr) throw uint32_t{ErrorOutOfMemory};
  // Slots not yet filled must read as empty if a throw below triggers the cleanup.
  std::memset(fields, 0, kNoteFieldCount * sizeof(CALENDAR_FIELD));
  CALENDAR_ENTRY_MSG request{0, location, kNoteFieldCount, {}, fields};
  const CalendarMessageTexts requestTexts{request};
  fields[0] = NumberField(CalendarIdListKind, NotesEntryKind);
  fields[1] = NumberField(CalendarIdEntryType, 1);
  fields[2] = NumberField(CalendarIdLocation, location);
  fields[3].id = CalendarIdText1;
  fields[3].value.text = SysAllocString(note.text);
  // SysAllocString also returns null for null input, so only a null result from a real text means
  // memory ran out.
  if (fields[3].value.text == nullptr && note.text != nullptr) throw uint32_t{ErrorOutOfMemory};
  return MapCalendarResult(Send(VeskMsgCalendarWrite, &request));
}

uint32_t CQelNotesContent::DeleteItem(CA_ITEM_ID* id) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(id);
    RequireFolder(*id);
    uint32_t keyLength = 0;
    uint8_t* key = nullptr;
    core::ThrowIfFailed(items_.GetKey(id->index, &keyLength, &key));
    const content::KeyBlock owned(key);
    // An entry without a key has no location to delete, so the call succeeds without a message.
    if (owned == nullptr) return ResultOk;
    CALENDAR_DELETE_MSG request{CalendarDeleteMsgSize, LocationOf(*id)};
    return MapCalendarResult(Send(VeskMsgCalendarDelete, &request));
  });
}

uint32_t CQelNotesContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&]() -> uint32_t {
    core::CheckPointer(item);
    if (format == ItemDataVersit) return ErrorBadArgument;
    if (format != ItemDataNative) return ResultOk;
    auto* note = static_cast<CA_NOTE_DATA*>(item);
    if (note->size != sizeof(CA_NOTE_DATA)) return ErrorBadArgument;
    SafeSysFreeString(note->text);
    // Clearing the pointer keeps a second call on the same record from freeing the text twice.
    note->text = nullptr;
    return ResultOk;
  });
}

uint32_t CQelNotesContent::ValidateItem(uint32_t format, CA_ITEM_ID*, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireConnection();
    core::CheckPointer(item);
    if (format == ItemDataVersit) return ErrorBadArgument;
    if (format != ItemDataNative) return ResultOk;
    // A null text counts as unreadable and is refused.
    return IsBadCodePtr(static_cast<const CA_NOTE_DATA*>(item)->text) ? ErrorBadArgument : ResultOk;
  });
}
