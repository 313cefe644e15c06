/*
 * Checks that a queued operation keeps its own copies of what it is given: item data, item
 * identifier, field or folder path. Each test builds a source record, passes it to a copying or
 * setting method of COperationRecord and looks at the result code. It then reads the stored copy
 * through the matching getter, for item data mostly by way of QueuedCopy, and compares it with the
 * source. The content type and operation kind given to the constructor decide how the data is read
 * and which calls are accepted. Tests release the source texts and blocks themselves, and leave
 * the copies that a record holds to that record.
 */
#include "content/OperationRecord.h"

#include <gtest/gtest.h>

#include "RuvResultCodes.h"
#include "content/SampleRecords.h"
#include "core/MemoryHelpers.h"

namespace {

using namespace content_test;

// Returns the pointer the record itself holds, so it must not be freed by the caller nor used
// after FreeItemData. The cast is unchecked: Record has to be the structure that belongs to the
// record's content type. A wrong format is only reported and the cast still happens, which is why
// callers first assert that CopyItemData succeeded.
template <class Record>
Record* QueuedCopy(COperationRecord& record) {
  uint32_t format = 0;
  void* data = nullptr;
  record.GetItemData(&format, &data);
  EXPECT_EQ(format, ItemDataNative);
  return static_cast<Record*>(data);
}

TEST(OperationRecord, ContactCopyFollowsEachGroupsOwnCount) {
  // A picture is read only and never queued.
  CA_CONTACT_DATA contact = MakeContact("Anna", "+49 1", false);
  // Group 4 holds more fields than group 1 would suggest, group 2 fewer.
  FreeContactValue(contact.fields4[0]);
  // The field's value is released before the array that points to it; the other way round would
  // read the pointer from freed memory.
  HeapFree(GetProcessHeap(), 0, contact.fields4);
  contact.count4 = 4;
  contact.fields4 = HeapArray<CA_CONTACT_FIELD>(4);
  // The ids run from 20 to 23, and each field gets a text of its own so that it can be released on
  // its own.
  for (uint32_t at = 0; at < 4; ++at) contact.fields4[at] = Field(20 + at, ContactFieldKind4, 0x200, Text("note"));
  // Lowering count2 to 1 hides the second field from anything that goes by the count, so its text
  // has to be released here first.
  SysFreeString(static_cast<BSTR>(contact.fields2[1].value));
  contact.count2 = 1;
  COperationRecord record(ContentContacts, OperationWriteItem);
  ASSERT_EQ(record.CopyItemData(ItemDataNative, &contact), ResultOk);
  ExpectSameContact(contact, *QueuedCopy<CA_CONTACT_DATA>(record));
  EXPECT_EQ(record.FreeItemData(), ResultOk);
  FreeContact(contact);
}

// A value that cannot be copied costs only the value, not the field or the record. The three
// fields have a structured block with the size 48, a subtype that is not copied and an unknown
// kind 7. The copy still succeeds with count 3 and the ids 1 to 3, but each value is null.
TEST(OperationRecord, ContactFieldValuesFollowKindAndSubtype) {
  CA_CONTACT_STRUCTURED wrongSize{48, {}};
  CA_CONTACT_FIELD fields[] = {
      Field(1, ContactFieldKind3, ContactSubtypeStructured, &wrongSize),
      Field(2, ContactFieldKind3, 0x105, Text("dropped")),
      Field(3, 7, 1, Text("dropped")),
  };
  CA_CONTACT_DATA contact{};
  contact.size = sizeof(contact);
  contact.count3 = 3;
  contact.fields3 = fields;
  COperationRecord record(ContentContacts, OperationWriteItem);
  ASSERT_EQ(record.CopyItemData(ItemDataNative, &contact), ResultOk);
  const auto* copy = QueuedCopy<CA_CONTACT_DATA>(record);
  ASSERT_EQ(copy->count3, 3);
  for (uint32_t at = 0; at < 3; ++at) {
    EXPECT_EQ(copy->fields3[at].fieldId, at + 1);
    EXPECT_EQ(copy->fields3[at].value, nullptr);
  }
  // The field array and the structured block live on the stack, so the two texts are released
  // singly instead of passing the contact to FreeContact.
  SysFreeString(static_cast<BSTR>(fields[1].value));
  SysFreeString(static_cast<BSTR>(fields[2].value));
}

// The same four fields are copied under three entry types. Only the field of type
// CalendarFieldThird changes its meaning with them: a text for entry type 1, a number for 3 and
// nothing for 4.
TEST(OperationRecord, CalendarFieldsAreCopiedByTypeAndEntryType) {
  CA_CALENDAR_FIELD fields[4] = {};
  fields[0].third = 16;
  fields[0].type = CalendarFieldText;
  fields[0].value.text = Text("Dentist");
  fields[1].third = 16;
  fields[1].type = CalendarFieldThird;
  fields[1].value.text = Text("Room 4");
  fields[2].type = CalendarFieldKind2First;
  fields[2].value.number = 3;
  // For an unknown type neither the value 5 nor the 77 in second reaches the copy; both read back
  // as zero.
  fields[3].second = 77;
  fields[3].type = 0x999;
  fields[3].value.number = 5;
  struct CalendarCase {
    uint32_t entryType;
    bool thirdIsText;
    bool thirdIsNumber;
  };
  for (const CalendarCase c : {CalendarCase{1, true, false}, CalendarCase{3, false, true},
                               CalendarCase{4, false, false}}) {
    SCOPED_TRACE(c.entryType);
    CA_CALENDAR_DATA calendar{};
    calendar.size = sizeof(calendar);
    calendar.entryType = c.entryType;
    calendar.dateTime1 = Date(2024, 5, 1);
    // Set to a nonzero number so that the 0 expected in the copy shows that reserved is cleared
    // and not carried over, while code keeps its 2.
    calendar.reserved = 99;
    calendar.code = 2;
    calendar.fieldCount = 4;
    calendar.fields = fields;
    COperationRecord record(ContentCalendar, OperationWriteItem);
    ASSERT_EQ(record.CopyItemData(ItemDataNative, &calendar), ResultOk);
    const auto* copy = QueuedCopy<CA_CALENDAR_DATA>(record);
    EXPECT_EQ(copy->reserved, 0u);
    EXPECT_EQ(copy->code, 2u);
    EXPECT_EQ(std::memcmp(&copy->dateTime1, &calendar.dateTime1, sizeof(ITEM_DATE_TIME)), 0);
    ExpectSameText(fields[0].value.text, copy->fields[0].value.text);
    if (c.thirdIsText) {
      ExpectSameText(fields[1].value.text, copy->fields[1].value.text);
    } else if (c.thirdIsNumber) {
      // Text and number share their storage, so the number expected here is the low 32 bits of the
      // source's text pointer. With entry type 3 those bits are copied as they are and no string
      // is duplicated.
      EXPECT_EQ(copy->fields[1].value.number, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(fields[1].value.text)));
    } else {
      EXPECT_EQ(copy->fields[1].value.text, nullptr);
    }
    EXPECT_EQ(copy->fields[2].value.number, 3u);
    EXPECT_EQ(copy->fields[3].value.text, nullptr);
    EXPECT_EQ(copy->fields[3].second, 0u);
    EXPECT_EQ(copy->fields[1].third, 16u);
    EXPECT_EQ(record.FreeItemData(), ResultOk);
  }
  // The texts are released after the loop because all three cases copy from the same array.
  SysFreeString(fields[0].value.text);
  SysFreeString(fields[1].value.text);
}

// textLength counts bytes without a terminator: "Hello" is five 16-bit units, so 10. Reading the
// copy as a zero-ended string gives "Hello" only if the copy added a 16-bit zero behind those 10
// bytes.
TEST(OperationRecord, SmsTextCopyHasItsLengthAndATerminator) {
  CA_SMS_DATA sms = MakeSms("+4917012345", "Hello");
  HeapFree(GetProcessHeap(), 0, sms.text);
  sms.textLength = 10;
  sms.text = HeapBytes(std::string(reinterpret_cast<const char*>(u"Hello"), 10));
  COperationRecord record(ContentSms, OperationWriteItem);
  ASSERT_EQ(record.CopyItemData(ItemDataNative, &sms), ResultOk);
  const auto* copy = QueuedCopy<CA_SMS_DATA>(record);
  ExpectSameSms(sms, *copy);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(copy->text)), u"Hello");

  FreeAddresses(sms.addressCount, sms.addresses);
  // Count and pointer are cleared together. This sets up the case without addresses, where the
  // copy's pointer must be null, and keeps the FreeSms at the end from meeting the list just
  // released.
  sms.addressCount = 0;
  sms.addresses = nullptr;
  COperationRecord noAddress(ContentSms, OperationWriteItem);
  ASSERT_EQ(noAddress.CopyItemData(ItemDataNative, &sms), ResultOk);
  EXPECT_EQ(QueuedCopy<CA_SMS_DATA>(noAddress)->addresses, nullptr);
  FreeSms(sms);
}

TEST(OperationRecord, SmsTextWhoseBlockWouldNotFitIsRefused) {
  CA_SMS_DATA sms = MakeSms("+4917012345", "Hello");
  const uint32_t realLength = sms.textLength;
  // With its terminator the copy needs more bytes than a block size holds; a
  // size that wrapped would allocate 1 byte and copy 4 GiB into it.
  for (uint32_t length : {0xFFFFFFFFu, 0xFFFFFFFEu}) {
    SCOPED_TRACE(length);
    // In 32 bits, 0xFFFFFFFF plus the two bytes of the terminator wraps to 1, and 0xFFFFFFFE plus
    // two wraps to 0.
    sms.textLength = length;
    COperationRecord record(ContentSms, OperationWriteItem);
    EXPECT_EQ(record.CopyItemData(ItemDataNative, &sms), ErrorBadArgument);
    uint32_t format = 0;
    // Starts as a valid address, so the null found afterwards was written by GetItemData and shows
    // that a refused copy leaves no data behind.
    void* copy = &format;
    record.GetItemData(&format, &copy);
    EXPECT_EQ(copy, nullptr);
  }
  // The true length goes back in so that the record matches its text block again before it is
  // freed.
  sms.textLength = realLength;
  FreeSms(sms);
}

// Covers MMS, notes and bookmarks. The 5 in the note's reserved and the 3 in the bookmark's unused
// must come back as 0, and a null third text stays null in the copy.
TEST(OperationRecord, EveryNativeKindIsCopiedAndFreedWhole) {
  CA_MMS_DATA mms = MakeMms("a@b.c", std::string("\x8c\x80", 2));
  CA_NOTE_DATA note{sizeof(CA_NOTE_DATA), 5, Text("Buy milk")};
  CA_BOOKMARK_DATA bookmark{sizeof(CA_BOOKMARK_DATA), 3, Text("Example"), Text("http://example.org/"), nullptr};
  COperationRecord mmsRecord(ContentMms, OperationWriteItem);
  ASSERT_EQ(mmsRecord.CopyItemData(ItemDataNative, &mms), ResultOk);
  ExpectSameMms(mms, *QueuedCopy<CA_MMS_DATA>(mmsRecord));
  COperationRecord noteRecord(ContentNotes, OperationWriteItem);
  ASSERT_EQ(noteRecord.CopyItemData(ItemDataNative, &note), ResultOk);
  EXPECT_EQ(QueuedCopy<CA_NOTE_DATA>(noteRecord)->reserved, 0u);
  ExpectSameText(note.text, QueuedCopy<CA_NOTE_DATA>(noteRecord)->text);
  COperationRecord bookmarkRecord(ContentBookmarks, OperationWriteItem);
  ASSERT_EQ(bookmarkRecord.CopyItemData(ItemDataNative, &bookmark), ResultOk);
  const auto* bookmarkCopy = QueuedCopy<CA_BOOKMARK_DATA>(bookmarkRecord);
  EXPECT_EQ(bookmarkCopy->unused, 0u);
  ExpectSameText(bookmark.url, bookmarkCopy->url);
  EXPECT_EQ(bookmarkCopy->third, nullptr);
  for (COperationRecord* record : {&mmsRecord, &noteRecord, &bookmarkRecord}) EXPECT_EQ(record->FreeItemData(), 0u);
  FreeMms(mms);
  SysFreeString(note.text);
  SysFreeString(bookmark.title);
  SysFreeString(bookmark.url);
}

TEST(OperationRecord, WrongSizesAndPointersAreRefused) {
  CA_SMS_DATA sms{};
  sms.size = 60;
  COperationRecord smsRecord(ContentSms, OperationWriteItem);
  EXPECT_EQ(smsRecord.CopyItemData(ItemDataNative, &sms), ErrorBadArgument);
  EXPECT_EQ(smsRecord.CopyItemData(ItemDataNative, nullptr), ErrorBadPointer);
  VERSIT_DATA versit{20, 0, 3, reinterpret_cast<uint8_t*>(const_cast<char*>("abc"))};
  EXPECT_EQ(smsRecord.CopyItemData(ItemDataVersit, &versit), ErrorBadArgument);
  uint32_t format = 0;
  void* data = &format;
  smsRecord.GetItemData(&format, &data);
  EXPECT_EQ(data, nullptr);
  // A null pointer is accepted for versit data, although the native format answers it with
  // ErrorBadPointer.
  EXPECT_EQ(smsRecord.CopyItemData(ItemDataVersit, nullptr), ResultOk);
  // The record refused above for its size of 60 passes under format 3, and below under content
  // type 9. For these the size is not checked, so ResultOk does not mean that the data was found
  // valid.
  EXPECT_EQ(smsRecord.CopyItemData(3, &sms), ResultOk);
  COperationRecord unknownType(9, OperationWriteItem);
  EXPECT_EQ(unknownType.CopyItemData(ItemDataNative, &sms), ResultOk);
}

// Unlike the native note, calendar and bookmark records, versit data keeps its reserved number,
// here 7. The text must lie in a block of its own with the same 11 bytes.
TEST(OperationRecord, VersitTextIsCopied) {
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 7, 11, reinterpret_cast<uint8_t*>(const_cast<char*>("BEGIN:VCARD"))};
  COperationRecord record(ContentContacts, OperationWriteItem);
  ASSERT_EQ(record.CopyItemData(ItemDataVersit, &versit), ResultOk);
  uint32_t format = 0;
  void* data = nullptr;
  record.GetItemData(&format, &data);
  ASSERT_EQ(format, ItemDataVersit);
  const auto* copy = static_cast<VERSIT_DATA*>(data);
  EXPECT_EQ(copy->reserved, 7u);
  EXPECT_NE(copy->text, versit.text);
  ExpectSameBytes(versit.text, copy->text, 11);
}

TEST(OperationRecord, IdentifierCopyOwnsItsKey) {
  uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 3, 0xFFFF0002, 8, key, 42};
  COperationRecord record(ContentSms, OperationDeleteItem);
  EXPECT_EQ(record.GetIndex(), 0u);
  EXPECT_EQ(record.SetItemId(nullptr), ErrorBadPointer);
  ASSERT_EQ(record.SetItemId(&id), ResultOk);
  // Changing the caller's key after the call shows that the key bytes were copied: the record
  // still holds 1 in the first place.
  key[0] = 9;
  CA_ITEM_ID* copy = nullptr;
  record.GetItemId(&copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->folderId, 3u);
  EXPECT_EQ(copy->reserved, 42u);
  EXPECT_EQ(copy->key[0], 1);
  EXPECT_EQ(record.GetIndex(), 0xFFFF0002u);
  // A length of 8 with a null key is stored as length 0, so code that goes by the length never
  // reads through the null pointer. The second SetItemId replaces the first identifier, so the
  // copy is fetched again.
  CA_ITEM_ID noKey{sizeof(CA_ITEM_ID), 1, 5, 8, nullptr, 0};
  ASSERT_EQ(record.SetItemId(&noKey), ResultOk);
  record.GetItemId(&copy);
  EXPECT_EQ(copy->keyLength, 0u);
  EXPECT_EQ(record.GetIndex(), 5u);
}

// The operation kind and the content type are refused with different codes: a record that is not
// for fields answers ErrorBadArgument, while a calendar record for fields answers
// ErrorNotAvailable.
TEST(OperationRecord, FieldRecordsByKindAndContentType) {
  CA_CONTACT_FIELD field = Field(4, ContactFieldKind2, 0x20, Text("+4930"));
  COperationRecord write(ContentContacts, OperationWriteField);
  ASSERT_EQ(write.CopyFieldData(&field), ResultOk);
  COperationRecord remove(ContentContacts, OperationDeleteField);
  ASSERT_EQ(remove.CopyFieldData(&field), ResultOk);
  COperationRecord wrongKind(ContentContacts, OperationWriteItem);
  EXPECT_EQ(wrongKind.CopyFieldData(&field), ErrorBadArgument);
  COperationRecord calendar(ContentCalendar, OperationWriteField);
  EXPECT_EQ(calendar.CopyFieldData(&field), ErrorNotAvailable);
  EXPECT_EQ(write.CopyWriteFieldRecord(nullptr), ErrorBadPointer);
  CA_CONTACT_FIELD wrongSize = field;
  wrongSize.size = 16;
  COperationRecord writeWrongSize(ContentContacts, OperationWriteField);
  EXPECT_EQ(writeWrongSize.CopyFieldData(&wrongSize), ErrorBadArgument);
  CA_CONTACT_FIELD* deleteCopy = nullptr;
  // The copy for a delete carries the field id but no value, so releasing the one block is enough.
  ASSERT_EQ(CopyDeleteFieldRecord(&field, &deleteCopy), ResultOk);
  ASSERT_NE(deleteCopy, nullptr);
  EXPECT_EQ(deleteCopy->fieldId, 4u);
  EXPECT_EQ(deleteCopy->value, nullptr);
  SafeHeapFree(deleteCopy, false);
  // A field of the wrong size gives ResultOk and a null copy here, although the write record
  // refuses it. A caller has to look at the pointer and not only at the result.
  EXPECT_EQ(CopyDeleteFieldRecord(&wrongSize, &deleteCopy), ResultOk);
  EXPECT_EQ(deleteCopy, nullptr);
  SysFreeString(static_cast<BSTR>(field.value));
}

// A null path and an empty one get different codes, and an item operation refuses even a path that
// a folder operation would take.
TEST(OperationRecord, FolderPathsOnlyForFolderKinds) {
  COperationRecord create(ContentBookmarks, OperationCreateFolder);
  EXPECT_EQ(create.SetFolderPath(nullptr), ErrorBadPointer);
  EXPECT_EQ(create.SetFolderPath(u""), ErrorBadArgument);
  ASSERT_EQ(create.SetFolderPath(u"Work\\New"), ResultOk);
  BSTR path = nullptr;
  create.GetFolderPath(&path);
  EXPECT_EQ(std::u16string(path), u"Work\\New");
  COperationRecord write(ContentBookmarks, OperationWriteItem);
  EXPECT_EQ(write.SetFolderPath(u"Work"), ErrorBadArgument);
}

}  // namespace
