// Replies of the connectivity layer as fuzz input bytes, both ways: the fuzz
// targets make a reply from any bytes, shaped as the layer hands it out (task
// memory arrays and blocks, BSTR texts, a field's value as its type says),
// and the seed writer turns the replies a simulated phone gave into bytes.
// The counts and lengths of a reply are its own, as a hostile phone sends
// them; only the memory behind them is as large as they say.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "content/qel/MessageFolderTree.h"
#include "content/qel/PhoneBookMessages.h"
#include "fuzz/FuzzBytes.h"
#include "outside/VeskCalendar.h"
#include "outside/VeskPhonebook.h"
#include "outside/VeskSms.h"
#include "platform/Memory.h"

namespace fuzz {

// Each Read function fills a reply from the input in a fixed order, and its Write twin puts out
// the same parts in the same order and widths, so a change to one needs the same change in the
// other. Arrays come from NewTaskArray, which returns null for a count of 0 or a failed allocation
// and otherwise zeroed memory, so that slots not yet filled hold null pointers. Counts are kept
// even when the array is null, which is why the loops test the pointer too. Type bytes and ids
// come before the values, because they choose what follows.
template <class T>
T* NewTaskArray(size_t count) {
  if (count == 0) return nullptr;
  auto* array = static_cast<T*>(CoTaskMemAlloc(count * sizeof(T)));
  if (array != nullptr) std::memset(static_cast<void*>(array), 0, count * sizeof(T));
  return array;
}

// A block of task memory holding the input's next block; null when empty.
inline uint8_t* NewTaskBlock(FuzzBytes& input, uint32_t& length) {
  const std::vector<uint8_t> block = input.Block();
  // Set before the allocation, so the length still tells the block's size if the copy fails and
  // null is returned.
  length = static_cast<uint32_t>(block.size());
  uint8_t* copy = NewTaskArray<uint8_t>(block.size());
  if (copy != nullptr) std::memcpy(copy, block.data(), block.size());
  return copy;
}

// --- Phonebook: an entry's fields (freed with FreePhoneBookReadMessage) and
// a memory's information reply (freed with FreePhoneBookInfo).

inline void ReadPhonebookField(FuzzBytes& input, PHONEBOOK_FIELD& field) {
  field.index = input.U8();
  field.numberType = input.U8();
  field.type = input.U8();
  if (field.type == PhonebookTypeAddress) {
    field.value.addressValue = input.U32();
    // The loop takes its length from the array itself, as the one in WritePhonebookField does, so
    // both stay in step if the number of texts changes.
    for (BSTR& text : field.addressTexts) text = input.Bstr();
  } else if (IsPhonebookTextType(field.type)) {
    field.value.text = input.Bstr();
  } else if (field.type == PhonebookTypeDate) {
    field.value.date.year = input.U16();
    for (uint8_t& part : field.value.date.parts) part = input.U8();
  } else {
    // A type not matched above is taken as a 32-bit picture id, so no type byte is refused.
    field.value.pictureId = input.U32();
  }
}

inline void WritePhonebookField(FuzzBytesWriter& out, const PHONEBOOK_FIELD& field) {
  out.U8(field.index);
  out.U8(field.numberType);
  out.U8(field.type);
  // The tests follow the order in ReadPhonebookField, so a field is written by the same branch
  // that read it.
  if (field.type == PhonebookTypeAddress) {
    out.U32(field.value.addressValue);
    for (const BSTR text : field.addressTexts) out.Bstr(text);
  } else if (IsPhonebookTextType(field.type)) {
    out.Bstr(field.value.text);
  } else if (field.type == PhonebookTypeDate) {
    out.U16(field.value.date.year);
    for (const uint8_t part : field.value.date.parts) out.U8(part);
  } else {
    out.U32(field.value.pictureId);
  }
}

inline void ReadPhonebookEntry(FuzzBytes& input, PHONEBOOK_ENTRY_MSG& reply) {
  reply.location = input.U16();
  reply.value = input.U32();
  reply.fieldCount = input.U8();
  reply.fields = NewTaskArray<PHONEBOOK_FIELD>(reply.fieldCount);
  // The count is a single byte, so the uint8_t index cannot wrap: with 255 fields the loop ends
  // when i reaches 255.
  for (uint8_t i = 0; reply.fields != nullptr && i < reply.fieldCount; ++i) ReadPhonebookField(input, reply.fields[i]);
}

inline void WritePhonebookEntry(FuzzBytesWriter& out, const PHONEBOOK_ENTRY_MSG& reply) {
  out.U16(reply.location);
  out.U32(reply.value);
  out.U8(reply.fieldCount);
  for (uint8_t i = 0; reply.fields != nullptr && i < reply.fieldCount; ++i) WritePhonebookField(out, reply.fields[i]);
}

inline void ReadPhonebookInfo(FuzzBytes& input, PHONEBOOK_INFO_MSG& info) {
  // A constant that takes nothing from the input; WritePhonebookInfo leaves it out for the same
  // reason.
  info.size = PhonebookInfoMsgSize;
  info.entryCount = input.U8();
  info.entries = NewTaskArray<PHONEBOOK_INFO_ENTRY>(info.entryCount);
  for (uint8_t i = 0; info.entries != nullptr && i < info.entryCount; ++i) {
    PHONEBOOK_INFO_ENTRY& entry = info.entries[i];
    entry.kind = input.U8();
    entry.type = input.U8();
    // Only entries of the number kind have a list in the input. For the others numberTypes stays
    // null and its count 0, from the zeroed array.
    if (entry.kind != PhonebookInfoNumberKind) continue;
    uint32_t length = 0;
    entry.numberTypes = NewTaskBlock(input, length);
    // Keeps the low 8 bits of the length: 300 would give 44, so the count can fall short of the
    // block but not pass its end.
    entry.numberTypeCount = static_cast<uint8_t>(length);
  }
}

inline void WritePhonebookInfo(FuzzBytesWriter& out, const PHONEBOOK_INFO_MSG& info) {
  out.U8(info.entryCount);
  for (uint8_t i = 0; info.entries != nullptr && i < info.entryCount; ++i) {
    const PHONEBOOK_INFO_ENTRY& entry = info.entries[i];
    out.U8(entry.kind);
    out.U8(entry.type);
    if (entry.kind == PhonebookInfoNumberKind) out.Block(entry.numberTypes, entry.numberTypeCount);
  }
}

// --- Calendar: an entry's fields (freed with FreeCalendarRecordTexts).

inline void ReadCalendarEntry(FuzzBytes& input, CALENDAR_ENTRY_MSG& reply) {
  reply.location = input.U32();
  reply.fieldCount = input.U8();
  reply.fields = NewTaskArray<CALENDAR_FIELD>(reply.fieldCount);
  for (uint8_t i = 0; reply.fields != nullptr && i < reply.fieldCount; ++i) {
    CALENDAR_FIELD& field = reply.fields[i];
    field.id = input.U16();
    // An id is tested as text first, then as date and time, and what is neither is a plain number.
    // WriteCalendarEntry must keep this order and these tests, or it would take the wrong member
    // of the value.
    if (IsCalendarTextId(field.id)) {
      field.value.text = input.Bstr();
    } else if (IsCalendarDateTimeId(field.id)) {
      CALENDAR_DATE_TIME& at = field.value.dateTime;
      at.year = input.U16();
      for (uint8_t* part : {&at.month, &at.day, &at.hour, &at.minute, &at.second}) *part = input.U8();
      at.utcOffset = static_cast<int32_t>(input.U32());
      at.periodOffset = static_cast<int32_t>(input.U32());
    } else {
      field.value.number = input.U32();
    }
  }
}

inline void WriteCalendarEntry(FuzzBytesWriter& out, const CALENDAR_ENTRY_MSG& reply) {
  out.U32(reply.location);
  out.U8(reply.fieldCount);
  for (uint8_t i = 0; reply.fields != nullptr && i < reply.fieldCount; ++i) {
    const CALENDAR_FIELD& field = reply.fields[i];
    out.U16(field.id);
    if (IsCalendarTextId(field.id)) {
      out.Bstr(field.value.text);
    } else if (IsCalendarDateTimeId(field.id)) {
      const CALENDAR_DATE_TIME& at = field.value.dateTime;
      out.U16(at.year);
      for (const uint8_t part : {at.month, at.day, at.hour, at.minute, at.second}) out.U8(part);
      // The offsets are signed but travel as unsigned values with the same bits: -60 goes out as
      // 0xFFFFFFC4, and the reader's cast turns it back into -60.
      out.U32(static_cast<uint32_t>(at.utcOffset));
      out.U32(static_cast<uint32_t>(at.periodOffset));
    } else {
      out.U32(field.value.number);
    }
  }
}

// --- Text messages: a read part (its blocks freed as the readers free
// them) and the folder list (freed with FolderListRelease).

// The read part's blocks and date, freed however the reply is left.
struct SmsReadPart {
  // Zeroed, so that a block not read is null in the destructor, which CoTaskMemFree ignores.
  SMS_RECORD_MSG message{};
  SmsReadPart() = default;
  // A copy would hold the same five pointers and free them a second time.
  SmsReadPart(const SmsReadPart&) = delete;
  SmsReadPart& operator=(const SmsReadPart&) = delete;
  ~SmsReadPart() {
    // Code that frees one of these blocks itself must set its pointer to null, or it is freed
    // again here.
    for (void* block : {static_cast<void*>(message.timeStamp), static_cast<void*>(message.date),
                        static_cast<void*>(message.firstAddress), static_cast<void*>(message.secondAddress),
                        static_cast<void*>(message.userData)}) {
      CoTaskMemFree(block);
    }
  }
};

inline void ReadSmsPart(FuzzBytes& input, SMS_RECORD_MSG& reply) {
  reply.size = SmsReadRecordSize;
  reply.location = input.U16();
  reply.kind = input.U8();
  reply.deviceStatus = input.U8();
  reply.firstOctet = input.U8();
  reply.alphabet = input.U8();
  reply.reference = input.U8();
  // The time stamp's length goes through a local because its field is narrower; the later blocks
  // set their 32-bit length fields directly.
  uint32_t length = 0;
  reply.timeStamp = NewTaskBlock(input, length);
  reply.timeStampLength = static_cast<uint8_t>(length);
  // A flag byte tells whether a date follows. Any value but 0 means yes, while WriteSmsPart puts
  // out 1, so a reply read from 7 is written back with 1.
  if (input.U8() != 0) {
    reply.date = NewTaskArray<SMS_DATE_BLOCK>(1);
    SMS_DATE_BLOCK& date = *reply.date;
    date.year = input.U16();
    for (uint8_t* part : {&date.month, &date.day, &date.hour, &date.minute, &date.second}) *part = input.U8();
    date.utcOffset = static_cast<int32_t>(input.U32());
    date.periodOffset = static_cast<int32_t>(input.U32());
  }
  reply.firstKind = input.U8();
  reply.firstAddress = NewTaskBlock(input, reply.firstLength);
  reply.secondKind = input.U8();
  reply.secondAddress = NewTaskBlock(input, reply.secondLength);
  // Read on its own and not derived from the user data, so it may disagree with the octets set by
  // the block after it.
  reply.udl = input.U16();
  reply.userData = NewTaskBlock(input, reply.octets);
}

inline void WriteSmsPart(FuzzBytesWriter& out, const SMS_RECORD_MSG& reply) {
  out.U16(reply.location);
  for (const uint8_t byte : {reply.kind, reply.deviceStatus, reply.firstOctet, reply.alphabet, reply.reference})
    out.U8(byte);
  out.Block(reply.timeStamp, reply.timeStampLength);
  out.U8(reply.date != nullptr ? 1 : 0);
  // Without a date nothing follows the flag, and the first address kind comes next, as ReadSmsPart
  // expects.
  if (reply.date != nullptr) {
    const SMS_DATE_BLOCK& date = *reply.date;
    out.U16(date.year);
    for (const uint8_t part : {date.month, date.day, date.hour, date.minute, date.second}) out.U8(part);
    out.U32(static_cast<uint32_t>(date.utcOffset));
    out.U32(static_cast<uint32_t>(date.periodOffset));
  }
  out.U8(reply.firstKind);
  out.Block(reply.firstAddress, reply.firstLength);
  out.U8(reply.secondKind);
  out.Block(reply.secondAddress, reply.secondLength);
  out.U16(reply.udl);
  out.Block(reply.userData, reply.octets);
}

inline void ReadSmsFolderList(FuzzBytes& input, SMS_FOLDER_LIST_MSG& list) {
  list.count = input.U8();
  list.entries = NewTaskArray<SMS_FOLDER_ENTRY>(list.count);
  // Code and name alternate: a list of two folders is the count 2, then code, name, code, name.
  for (uint8_t i = 0; list.entries != nullptr && i < list.count; ++i) {
    list.entries[i].code = input.U8();
    list.entries[i].name = input.Bstr();
  }
}

inline void WriteSmsFolderList(FuzzBytesWriter& out, const SMS_FOLDER_LIST_MSG& list) {
  out.U8(list.count);
  for (uint8_t i = 0; list.entries != nullptr && i < list.count; ++i) {
    out.U8(list.entries[i].code);
    out.Bstr(list.entries[i].name);
  }
}

}  // namespace fuzz
