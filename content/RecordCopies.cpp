/*
 * Makes and frees deep copies of the content records, so that a copy shares no memory with its
 * source. Record copies start as a zero-filled block that is filled step by step; if a step
 * throws, the matching free function runs on the half-made copy and skips what is still null. Each
 * copy function therefore depends on its free function reading the same kinds, types and counts to
 * find what is owned. Failures leave as thrown result codes, which the caller has to catch.
 * Unreadable source pointers generally become null in the copy and are not errors.
 */
#include "content/RecordCopies.h"

#include <cstring>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "core/MemoryHelpers.h"
#include "platform/Text.h"

namespace {

// A zero-filled process-heap block of `count` records, or ErrorOutOfMemory;
// a size beyond what a block can hold is refused with ErrorBadArgument.
template <class T>
T* NewBlock(uint64_t count = 1, const void* source = nullptr) {
  // With a source the bytes are taken over as they are, embedded pointers included, so a caller
  // copying a struct this way must replace those pointers itself.
  void* block = HeapAllocCopy(BlockSize(count, sizeof(T)), source);
  if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
  return static_cast<T*>(block);
}

// Builds a copy into a zero-filled record; a failure part way frees what was
// made (the fields not reached are still zero, which the free skips).
template <class Record, class Fill, class Free>
Record* CopyRecord(const Record& source, Fill fill, Free free) {
  Record* copy = NewBlock<Record>();
  // The size is set before the fill because some free functions test it: FreeVersitRecord releases
  // the text only when the size matches.
  copy->size = source.size;
  try {
    fill(*copy);
  } catch (...) {
    free(copy);
    throw;
  }
  return copy;
}

ITEM_ADDRESS* CopyAddresses(uint8_t count, const ITEM_ADDRESS* source) {
  // The callers keep their addressCount even when this returns null; FreeAddresses tests the
  // pointer before it uses the count.
  if (count == 0 || IsBadCodePtr(source)) return nullptr;
  ITEM_ADDRESS* copy = NewBlock<ITEM_ADDRESS>(count);
  try {
    for (uint32_t at = 0; at < count; ++at) {
      copy[at].size = source[at].size;
      copy[at].kind = source[at].kind;
      CopyStringValue(&copy[at].address, source[at].address);
    }
  } catch (...) {
    // The loop covers the whole array, not just the finished entries: those not reached hold null
    // addresses from the zero fill.
    for (uint32_t at = 0; at < count; ++at) SafeSysFreeString(copy[at].address);
    SafeHeapFree(copy, false);
    throw;
  }
  return copy;
}

void FreeAddresses(uint8_t count, ITEM_ADDRESS* addresses) {
  if (IsBadCodePtr(addresses)) return;
  for (uint32_t at = 0; at < count; ++at) SafeSysFreeString(addresses[at].address);
  SafeHeapFree(addresses, false);
}

// Copy and free both ask this, so they agree on whether value holds an owned text or a plain
// number. If the two sides differed, a number could be freed as a string.
bool CalendarFieldHasText(uint32_t type, uint32_t entryType) {
  if (type == CalendarFieldText || type == CalendarFieldSecondText || type == CalendarFieldDeviceText) return true;
  return type == CalendarFieldThird && (entryType == 1 || entryType == 2);
}

void CopyCalendarField(const CA_CALENDAR_FIELD& source, uint32_t entryType, CA_CALENDAR_FIELD& copy) {
  copy.first = source.first;
  copy.third = source.third;
  copy.type = source.type;
  // The third field type depends on the entry: with entryType 1 or 2 its value is copied as text,
  // with 3 as a number, and with anything else it stays zero.
  if (CalendarFieldHasText(source.type, entryType)) {
    CopyStringValue(&copy.value.text, source.value.text);
  } else if ((source.type == CalendarFieldThird && entryType == 3) || source.type == CalendarFieldKind2First ||
             source.type == CalendarFieldKind2Second) {
    copy.value.number = source.value.number;
  }
}

}  // namespace

// Shared by CopyContactField and the record comparison, so a form that is not copied as text is
// not compared as text either. Kind 1 is text except for two subtypes, while kind 3 is text only
// for the four listed.
bool IsContactTextField(uint32_t kind, uint32_t subtype) {
  switch (kind) {
    case ContactFieldKind1:
      return subtype != ContactSubtypeBlock && subtype != ContactSubtypePicture;
    case ContactFieldKind2:
    case ContactFieldKind4:
      return true;
    case ContactFieldKind3:
      return subtype == 0x103 || subtype == 0x110 || subtype == 0x120 || subtype == 0x121;
    default:
      return false;
  }
}

void CopyStringValue(BSTR* destination, const WCHAR* source) {
  *destination = CopyBstr(source);
}

CA_ITEM_ID* CopyItemId(const CA_ITEM_ID& source) {
  CA_ITEM_ID* copy = NewBlock<CA_ITEM_ID>();
  copy->size = sizeof(CA_ITEM_ID);
  copy->folderId = source.folderId;
  copy->index = source.index;
  copy->reserved = source.reserved;
  // Key and keyLength are set together or not at all: a null key with a length of 5 gives a copy
  // with a null key and length 0.
  if (!IsBadCodePtr(source.key) && source.keyLength != 0) {
    copy->key = static_cast<uint8_t*>(HeapAllocCopy(source.keyLength, source.key));
    if (copy->key == nullptr) {
      SafeHeapFree(copy, false);
      throw uint32_t{ErrorOutOfMemory};
    }
    copy->keyLength = source.keyLength;
  }
  return copy;
}

void FreeItemIdCopy(CA_ITEM_ID* id) {
  if (IsBadCodePtr(id)) return;
  SafeHeapFree(id->key, false);
  SafeHeapFree(id, false);
}

namespace {

// A picture is its 32-byte block and the bytes it points at, not a text.
CA_CONTACT_PICTURE* CopyPicture(const CA_CONTACT_PICTURE* source) {
  if (IsBadCodePtr(source) || source->size != sizeof(CA_CONTACT_PICTURE)) return nullptr;
  auto* copy = NewBlock<CA_CONTACT_PICTURE>(1, source);
  // The block copy brought the caller's pointer along. It is cleared at once so that the copy
  // never refers to memory it does not own.
  copy->bytes = nullptr;
  if (!IsBadCodePtr(source->bytes) && source->byteCount != 0) {
    try {
      copy->bytes = NewBlock<uint8_t>(source->byteCount, source->bytes);
    } catch (...) {
      SafeHeapFree(copy, false);
      throw;
    }
  } else {
    // Without readable bytes the count is reset, so a reader of the copy does not trust a length
    // that has no data behind it.
    copy->byteCount = 0;
  }
  return copy;
}

}  // namespace

void FreeContactPicture(CA_CONTACT_PICTURE* picture) {
  if (IsBadCodePtr(picture) || picture->size != sizeof(CA_CONTACT_PICTURE)) return;
  SafeHeapFree(picture->bytes, false);
  SafeHeapFree(picture, false);
}

// The real type of the result depends on kind and subtype, so it must be stored beside the same
// pair for FreeContactField to release it correctly. Null stands for an unreadable block, picture
// or structured value, one with a wrong size field, or a form that is not known.
void* CopyContactField(const CA_CONTACT_FIELD& source) {
  if (source.kind == ContactFieldKind1 && source.subtype == ContactSubtypeBlock) {
    return IsBadCodePtr(source.value) ? nullptr : NewBlock<uint8_t>(ContactBlockSize, source.value);
  }
  if (source.kind == ContactFieldKind1 && source.subtype == ContactSubtypePicture) {
    return CopyPicture(static_cast<const CA_CONTACT_PICTURE*>(source.value));
  }
  if (source.kind == ContactFieldKind3 && source.subtype == ContactSubtypeStructured) {
    const auto* structured = static_cast<const CA_CONTACT_STRUCTURED*>(source.value);
    if (IsBadCodePtr(structured) || structured->size != sizeof(CA_CONTACT_STRUCTURED)) return nullptr;
    auto* copy = NewBlock<CA_CONTACT_STRUCTURED>();
    copy->size = sizeof(CA_CONTACT_STRUCTURED);
    try {
      for (size_t at = 0; at < std::size(copy->texts); ++at) CopyStringValue(&copy->texts[at], structured->texts[at]);
    } catch (...) {
      // Texts not yet copied are null from the zero fill, so all of them can go through the same
      // free.
      for (BSTR text : copy->texts) SafeSysFreeString(text);
      SafeHeapFree(copy, false);
      throw;
    }
    return copy;
  }
  if (!IsContactTextField(source.kind, source.subtype)) return nullptr;
  BSTR text = nullptr;
  CopyStringValue(&text, static_cast<const WCHAR*>(source.value));
  return text;
}

// Releases the value but not the field itself, which may be an entry inside a larger array.
void FreeContactField(CA_CONTACT_FIELD* field) {
  if (IsBadCodePtr(field)) return;
  if (field->kind == ContactFieldKind1 && field->subtype == ContactSubtypeBlock) {
    SafeHeapFree(field->value, false);
  } else if (field->kind == ContactFieldKind1 && field->subtype == ContactSubtypePicture) {
    FreeContactPicture(static_cast<CA_CONTACT_PICTURE*>(field->value));
  } else if (field->kind == ContactFieldKind3 && field->subtype == ContactSubtypeStructured) {
    auto* structured = static_cast<CA_CONTACT_STRUCTURED*>(field->value);
    if (!IsBadCodePtr(structured)) {
      for (BSTR text : structured->texts) SafeSysFreeString(text);
    }
    // Any remaining value of kinds 1 to 4 is freed as a string. For kind 3 subtypes that
    // CopyContactField does not know, the value it left is null.
    SafeHeapFree(structured, false);
  } else if (field->kind >= ContactFieldKind1 && field->kind <= ContactFieldKind4) {
    SafeSysFreeString(static_cast<BSTR>(field->value));
  }
  // Cleared so that a second call finds no value to free.
  field->value = nullptr;
}

CA_CONTACT_DATA* CopyContactRecord(const CA_CONTACT_DATA& source) {
  return CopyRecord(source, [&](CA_CONTACT_DATA& copy) {
    const auto from = ContactGroups(source);
    const auto into = ContactGroups(copy);
    for (size_t group = 0; group < ContactFieldGroupCount; ++group) {
      // The count is stored before the block is allocated. If the allocation throws, the free
      // function sees a null array and does not use the count.
      const uint8_t count = *from[group].count;
      *into[group].count = count;
      if (count == 0) continue;
      *into[group].fields = NewBlock<CA_CONTACT_FIELD>(count);
      const CA_CONTACT_FIELD* fields = *from[group].fields;
      // The count and its block are kept even when the source array is unreadable: a count of 3
      // with a null array gives three zeroed fields.
      if (IsBadCodePtr(fields)) continue;
      for (uint32_t at = 0; at < count; ++at) {
        CA_CONTACT_FIELD& field = (*into[group].fields)[at];
        // Kind and subtype are in place before the value is made, so a throw from CopyContactField
        // leaves an entry with a null value that can still be freed.
        std::memcpy(&field, &fields[at], offsetof(CA_CONTACT_FIELD, value));
        field.value = CopyContactField(fields[at]);
      }
    }
  }, FreeContactRecord);
}

void FreeContactRecord(CA_CONTACT_DATA* record) {
  if (IsBadCodePtr(record)) return;
  FreeContactRecordFields(*record);
  SafeHeapFree(record, false);
}

// Empties the record in place without freeing the record itself, so it also suits one that is not
// a heap block of its own. The fields go before the count is zeroed, as the loop needs it.
void FreeContactRecordFields(CA_CONTACT_DATA& record) {
  for (const auto& group : ContactGroups(record)) {
    if (!IsBadCodePtr(*group.fields)) {
      for (uint32_t at = 0; at < *group.count; ++at) FreeContactField(&(*group.fields)[at]);
    }
    *group.count = 0;
    SafeHeapFree(*group.fields, false);
    *group.fields = nullptr;
  }
}

CA_CALENDAR_DATA* CopyCalendarRecord(const CA_CALENDAR_DATA& source) {
  return CopyRecord(source, [&](CA_CALENDAR_DATA& copy) {
    // Has to be set before the fields: if a later copy throws, FreeCalendarRecord needs the entry
    // type to tell texts from numbers.
    copy.entryType = source.entryType;
    copy.dateTime1 = source.dateTime1;
    copy.dateTime2 = source.dateTime2;
    copy.dateTime3 = source.dateTime3;
    copy.code = source.code;
    copy.dateTime4 = source.dateTime4;
    copy.fieldCount = source.fieldCount;
    if (source.fieldCount == 0) return;
    copy.fields = NewBlock<CA_CALENDAR_FIELD>(source.fieldCount);
    // As with contacts, an unreadable array leaves fieldCount zeroed fields.
    if (IsBadCodePtr(source.fields)) return;
    for (uint32_t at = 0; at < source.fieldCount; ++at) {
      CopyCalendarField(source.fields[at], source.entryType, copy.fields[at]);
    }
  }, FreeCalendarRecord);
}

void FreeCalendarRecord(CA_CALENDAR_DATA* record) {
  if (IsBadCodePtr(record)) return;
  if (!IsBadCodePtr(record->fields)) {
    for (uint32_t at = 0; at < record->fieldCount; ++at) {
      CA_CALENDAR_FIELD& field = record->fields[at];
      // The test uses the type and entry type stored in the record, so neither may be changed
      // between copying and freeing.
      if (CalendarFieldHasText(field.type, record->entryType)) SafeSysFreeString(field.value.text);
    }
    SafeHeapFree(record->fields, false);
  }
  SafeHeapFree(record, false);
}

CA_NOTE_DATA* CopyNoteRecord(const CA_NOTE_DATA& source) {
  return CopyRecord(source, [&](CA_NOTE_DATA& copy) { CopyStringValue(&copy.text, source.text); }, FreeNoteRecord);
}

void FreeNoteRecord(CA_NOTE_DATA* record) {
  if (IsBadCodePtr(record)) return;
  SafeSysFreeString(record->text);
  SafeHeapFree(record, false);
}

CA_SMS_DATA* CopySmsRecord(const CA_SMS_DATA& source) {
  return CopyRecord(source, [&](CA_SMS_DATA& copy) {
    copy.flags = source.flags;
    copy.textLength = source.textLength;
    if (!IsBadCodePtr(source.text)) {
      // The block ends in a zero character beyond the text's length, so that
      // code reading the copy as terminated text stops inside it.
      copy.text = NewBlock<uint8_t>(uint64_t{source.textLength} + sizeof(char16_t));
      // The length counts bytes: a textLength of 10 gives a 12-byte block whose last two bytes
      // stay zero. The text is copied separately because handing it to NewBlock would read those
      // two bytes past its end.
      std::memcpy(copy.text, source.text, source.textLength);
    }
    copy.addressCount = source.addressCount;
    copy.addresses = CopyAddresses(source.addressCount, source.addresses);
    copy.date = source.date;
  }, FreeSmsRecord);
}

void FreeSmsRecord(CA_SMS_DATA* record) {
  if (IsBadCodePtr(record)) return;
  SafeHeapFree(record->text, false);
  // Relies on addressCount still being the count the array was made with; a smaller one would
  // leave texts behind and a larger one would read past the block.
  FreeAddresses(record->addressCount, record->addresses);
  SafeHeapFree(record, false);
}

CA_MMS_DATA* CopyMmsRecord(const CA_MMS_DATA& source) {
  return CopyRecord(source, [&](CA_MMS_DATA& copy) {
    copy.flags = source.flags;
    copy.dataSize = source.dataSize;
    // Unlike SMS text, the data gets no terminator, so readers must go by dataSize. That size is
    // kept even when the data is unreadable and the pointer stays null.
    if (!IsBadCodePtr(source.data)) copy.data = NewBlock<uint8_t>(source.dataSize, source.data);
    copy.addressCount = source.addressCount;
    copy.addresses = CopyAddresses(source.addressCount, source.addresses);
    copy.date = source.date;
  }, FreeMmsRecord);
}

void FreeMmsRecord(CA_MMS_DATA* record) {
  if (IsBadCodePtr(record)) return;
  SafeHeapFree(record->data, false);
  FreeAddresses(record->addressCount, record->addresses);
  SafeHeapFree(record, false);
}

CA_BOOKMARK_DATA* CopyBookmarkRecord(const CA_BOOKMARK_DATA& source) {
  // If the second or third text fails, the earlier ones are released by FreeBookmarkRecord, which
  // sees null for the rest.
  return CopyRecord(source, [&](CA_BOOKMARK_DATA& copy) {
    CopyStringValue(&copy.title, source.title);
    CopyStringValue(&copy.url, source.url);
    CopyStringValue(&copy.third, source.third);
  }, FreeBookmarkRecord);
}

void FreeBookmarkRecord(CA_BOOKMARK_DATA* record) {
  if (IsBadCodePtr(record)) return;
  SafeSysFreeString(record->title);
  SafeSysFreeString(record->url);
  SafeSysFreeString(record->third);
  SafeHeapFree(record, false);
}

VERSIT_DATA* CopyVersitRecord(const VERSIT_DATA& source) {
  return CopyRecord(source, [&](VERSIT_DATA& copy) {
    copy.reserved = source.reserved;
    copy.length = source.length;
    // Exactly length bytes are copied with no zero added, so the copy must not be read as
    // terminated text.
    if (!IsBadCodePtr(source.text)) copy.text = NewBlock<uint8_t>(source.length, source.text);
  }, FreeVersitRecord);
}

void FreeVersitRecord(VERSIT_DATA* record) {
  if (IsBadCodePtr(record)) return;
  // Only a matching size shows that text lies where this struct expects it. The record block
  // itself is freed either way.
  if (record->size == sizeof(VERSIT_DATA)) SafeHeapFree(record->text, false);
  SafeHeapFree(record, false);
}
