// Records built as the content classes build them (process-heap arrays and
// blocks, BSTR texts), compared field by field, and freed again.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RuvContentAccess.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace content_test {

// The caller owns the result and releases it with SysFreeString.
inline BSTR Text(const char* utf8) { return platform::AllocBstrUtf8(utf8); }

// The memory is zeroed, so members a builder leaves out read as 0 or null. No constructor runs,
// which suits plain structures only, and the block goes back through HeapFree on the process heap.
template <class T>
T* HeapArray(size_t count) {
  return static_cast<T*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, count * sizeof(T)));
}

// Copies by the string's length, so zero bytes inside survive. The block does not know its size;
// the caller has to record it beside the pointer.
inline uint8_t* HeapBytes(const std::string& bytes) {
  auto* block = HeapArray<uint8_t>(bytes.size());
  std::memcpy(block, bytes.data(), bytes.size());
  return block;
}

// Stores the pointer as it is, so the field takes over the value. Kind and subtype must match what
// `value` points to, because FreeContactValue and ExpectSameContactValue choose the cast from
// them.
inline CA_CONTACT_FIELD Field(uint32_t id, uint32_t kind, uint32_t subtype, void* value) {
  return CA_CONTACT_FIELD{sizeof(CA_CONTACT_FIELD), id, kind, subtype, value};
}

// The time is fixed at 13:45:07, so sample dates differ only in their day.
inline ITEM_DATE_TIME Date(uint16_t year, uint8_t month, uint8_t day) {
  return ITEM_DATE_TIME{sizeof(ITEM_DATE_TIME), year, month, day, 13, 45, 7, 0, 60, 60};
}

// A contact with a text, a date block and (as a device read gives it) a
// picture in group 1, two numbers, an address record and a text in group 3,
// and a text in group 4.
inline CA_CONTACT_DATA MakeContact(const char* name, const char* number, bool withPicture = true) {
  CA_CONTACT_DATA contact{};
  contact.size = sizeof(CA_CONTACT_DATA);
  // Three slots are allocated in either case. Without the picture the third stays zeroed, and the
  // count of 2 keeps it out of the loops that compare and free.
  contact.count1 = withPicture ? 3 : 2;
  contact.fields1 = HeapArray<CA_CONTACT_FIELD>(3);
  contact.fields1[0] = Field(1, ContactFieldKind1, 1, Text(name));
  // The block has its full size although only the first bytes are filled; the rest stays zero, so
  // ExpectSameBytes can compare all ContactBlockSize bytes.
  auto* date = HeapArray<uint8_t>(ContactBlockSize);
  const uint8_t dateBytes[] = {20, 0, 0, 0, 0xC8, 0x07, 5, 17, 0, 0};
  std::memcpy(date, dateBytes, sizeof(dateBytes));
  contact.fields1[1] = Field(2, ContactFieldKind1, ContactSubtypeBlock, date);
  if (withPicture) {
    auto* picture = HeapArray<CA_CONTACT_PICTURE>(1);
    picture->size = sizeof(CA_CONTACT_PICTURE);
    picture->byteCount = 5;
    // The explicit length keeps the zero at the end: 5 bytes. Built from the literal alone, the
    // string would stop after 4 and no longer match `byteCount`.
    picture->bytes = HeapBytes(std::string("\x89PNG\0", 5));
    contact.fields1[2] = Field(3, ContactFieldKind1, ContactSubtypePicture, picture);
  }
  contact.count2 = 2;
  contact.fields2 = HeapArray<CA_CONTACT_FIELD>(2);
  contact.fields2[0] = Field(4, ContactFieldKind2, 0x20, Text(number));
  contact.fields2[1] = Field(5, ContactFieldKind2, 0x21, Text("030 1234"));
  contact.count3 = 2;
  contact.fields3 = HeapArray<CA_CONTACT_FIELD>(2);
  auto* address = HeapArray<CA_CONTACT_STRUCTURED>(1);
  address->size = sizeof(CA_CONTACT_STRUCTURED);
  const char* parts[7] = {"", "Flat 2", "Hauptstraße 5", "Köln", "NRW", "50667", "DE"};
  // The first text is left null on purpose, so its entry in `parts` is not used. A copy must bring
  // it back as null and not as an empty BSTR.
  for (int at = 0; at < 7; ++at) address->texts[at] = at == 0 ? nullptr : Text(parts[at]);
  contact.fields3[0] = Field(6, ContactFieldKind3, ContactSubtypeStructured, address);
  contact.fields3[1] = Field(7, ContactFieldKind3, 0x103, Text("anna@example.org"));
  contact.count4 = 1;
  contact.fields4 = HeapArray<CA_CONTACT_FIELD>(1);
  contact.fields4[0] = Field(8, ContactFieldKind4, 0x200, Text("Met at the fair"));
  return contact;
}

// Tests kind and subtype together, in the same branches as ExpectSameContactValue; a new sort of
// value needs a branch in both. Whatever matches no branch is taken for a BSTR.
inline void FreeContactValue(CA_CONTACT_FIELD& field) {
  if (field.value == nullptr) return;
  if (field.kind == ContactFieldKind1 && field.subtype == ContactSubtypeBlock) {
    HeapFree(GetProcessHeap(), 0, field.value);
  } else if (field.kind == ContactFieldKind1 && field.subtype == ContactSubtypePicture) {
    auto* picture = static_cast<CA_CONTACT_PICTURE*>(field.value);
    // The inner block goes first, because its pointer is stored in the picture freed next.
    HeapFree(GetProcessHeap(), 0, picture->bytes);
    HeapFree(GetProcessHeap(), 0, picture);
  } else if (field.kind == ContactFieldKind3 && field.subtype == ContactSubtypeStructured) {
    auto* structured = static_cast<CA_CONTACT_STRUCTURED*>(field.value);
    // The null first text does no harm, since SysFreeString ignores null.
    for (BSTR text : structured->texts) SysFreeString(text);
    HeapFree(GetProcessHeap(), 0, structured);
  } else {
    SysFreeString(static_cast<BSTR>(field.value));
  }
}

// ContactGroups gives pointers to the count and the array of each group inside the contact, so one
// loop serves all groups. A null array is not indexed, whatever its count says. The final reset
// drops the freed pointers, so a second call finds no values to free.
inline void FreeContact(CA_CONTACT_DATA& contact) {
  for (const auto& group : ContactGroups(contact)) {
    for (uint32_t at = 0; *group.fields != nullptr && at < *group.count; ++at) FreeContactValue((*group.fields)[at]);
    HeapFree(GetProcessHeap(), 0, *group.fields);
  }
  contact = CA_CONTACT_DATA{};
}

// Null and empty are different here: an expected null must stay null, and an expected empty text
// needs a BSTR that is there and has length 0.
inline void ExpectSameText(BSTR expected, BSTR actual) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr);
    return;
  }
  ASSERT_NE(actual, nullptr);
  // Compared in bytes as well because the character count rounds down: a BSTR of 5 bytes has
  // SysStringLen 2, the same as one of 4 bytes.
  EXPECT_EQ(SysStringByteLen(expected), SysStringByteLen(actual));
  EXPECT_EQ(std::u16string(expected, SysStringLen(expected)), std::u16string(actual, SysStringLen(actual)));
}

inline void ExpectSameBytes(const void* expected, const void* actual, size_t length) {
  if (expected == nullptr) {
    EXPECT_EQ(actual, nullptr);
    return;
  }
  ASSERT_NE(actual, nullptr);
  // Both blocks must hold at least `length` bytes.
  EXPECT_EQ(std::memcmp(expected, actual, length), 0);
}

inline void ExpectSameContactValue(const CA_CONTACT_FIELD& expected, const CA_CONTACT_FIELD& actual) {
  if (expected.value == nullptr) {
    EXPECT_EQ(actual.value, nullptr);
    return;
  }
  ASSERT_NE(actual.value, nullptr);
  // Equal pointers would mean that both contacts share one block, and freeing both would then
  // release it twice.
  EXPECT_NE(actual.value, expected.value) << "a copy, not the same block";
  if (expected.kind == ContactFieldKind1 && expected.subtype == ContactSubtypeBlock) {
    ExpectSameBytes(expected.value, actual.value, ContactBlockSize);
  } else if (expected.kind == ContactFieldKind1 && expected.subtype == ContactSubtypePicture) {
    const auto* want = static_cast<const CA_CONTACT_PICTURE*>(expected.value);
    const auto* got = static_cast<const CA_CONTACT_PICTURE*>(actual.value);
    // Compares the members in front of the `bytes` pointer only, since the pointers of two copies
    // differ; the bytes behind them are compared next.
    ExpectSameBytes(want, got, offsetof(CA_CONTACT_PICTURE, bytes));
    ExpectSameBytes(want->bytes, got->bytes, want->byteCount);
  } else if (expected.kind == ContactFieldKind3 && expected.subtype == ContactSubtypeStructured) {
    const auto* want = static_cast<const CA_CONTACT_STRUCTURED*>(expected.value);
    const auto* got = static_cast<const CA_CONTACT_STRUCTURED*>(actual.value);
    EXPECT_EQ(want->size, got->size);
    for (int at = 0; at < 7; ++at) ExpectSameText(want->texts[at], got->texts[at]);
  } else {
    ExpectSameText(static_cast<BSTR>(expected.value), static_cast<BSTR>(actual.value));
  }
}

inline void ExpectSameContact(const CA_CONTACT_DATA& expected, const CA_CONTACT_DATA& actual) {
  EXPECT_EQ(expected.size, actual.size);
  const auto want = ContactGroups(expected);
  const auto got = ContactGroups(actual);
  for (size_t group = 0; group < ContactFieldGroupCount; ++group) {
    SCOPED_TRACE(testing::Message() << "group " << group + 1);
    // A fatal check, because the loop below uses the expected count to index both arrays.
    ASSERT_EQ(*want[group].count, *got[group].count);
    for (uint32_t at = 0; at < *want[group].count; ++at) {
      const CA_CONTACT_FIELD& a = (*want[group].fields)[at];
      const CA_CONTACT_FIELD& b = (*got[group].fields)[at];
      // Covers all members in front of `value`; the value itself is a pointer and needs the
      // comparison by content.
      EXPECT_EQ(std::memcmp(&a, &b, offsetof(CA_CONTACT_FIELD, value)), 0);
      ExpectSameContactValue(a, b);
    }
  }
}

inline ITEM_ADDRESS* MakeAddresses(const char* address) {
  auto* addresses = HeapArray<ITEM_ADDRESS>(1);
  addresses[0] = ITEM_ADDRESS{sizeof(ITEM_ADDRESS), std::strchr(address, '@') ? AddressEmail : AddressPhone,
                              Text(address)};
  return addresses;
}

// Callers compare the two counts first; this loop trusts one count for both arrays.
inline void ExpectSameAddresses(uint8_t count, const ITEM_ADDRESS* expected, const ITEM_ADDRESS* actual) {
  for (uint32_t at = 0; at < count; ++at) {
    EXPECT_EQ(expected[at].size, actual[at].size);
    EXPECT_EQ(expected[at].kind, actual[at].kind);
    ExpectSameText(expected[at].address, actual[at].address);
  }
}

// A UCS-2 text message (flags: read, UCS-2, status 4 unread, kind 1 received).
inline CA_SMS_DATA MakeSms(const char* address, const char* text) {
  CA_SMS_DATA sms{};
  sms.size = sizeof(CA_SMS_DATA);
  sms.flags = 0x1441;
  const std::u16string wide = platform::Utf8ToUtf16(text);
  // The length is in bytes, two for each UTF-16 unit and none for a terminator: "abc" gives 6. A
  // character outside the basic plane takes two units and so 4 bytes.
  sms.textLength = static_cast<uint32_t>(wide.size() * 2);
  // The length is passed explicitly because the wide form of ASCII text has a zero in every second
  // byte.
  sms.text = HeapBytes(std::string(reinterpret_cast<const char*>(wide.data()), sms.textLength));
  sms.addressCount = 1;
  sms.addresses = MakeAddresses(address);
  // A leap day, which exists only because 2024 is a leap year.
  sms.date = Date(2024, 2, 29);
  return sms;
}

// Frees the texts before the array that holds their pointers. The pointer is passed by value, so
// the caller has to clear its own, as FreeSms and FreeMms do by resetting the record.
inline void FreeAddresses(uint8_t count, ITEM_ADDRESS* addresses) {
  for (uint32_t at = 0; addresses != nullptr && at < count; ++at) SysFreeString(addresses[at].address);
  HeapFree(GetProcessHeap(), 0, addresses);
}

inline void FreeSms(CA_SMS_DATA& sms) {
  HeapFree(GetProcessHeap(), 0, sms.text);
  FreeAddresses(sms.addressCount, sms.addresses);
  sms = CA_SMS_DATA{};
}

inline void ExpectSameSms(const CA_SMS_DATA& expected, const CA_SMS_DATA& actual) {
  EXPECT_EQ(expected.size, actual.size);
  EXPECT_EQ(expected.flags, actual.flags);
  // Fatal, so that the bytes are compared only when both texts have the same length.
  ASSERT_EQ(expected.textLength, actual.textLength);
  ExpectSameBytes(expected.text, actual.text, expected.textLength);
  ASSERT_EQ(expected.addressCount, actual.addressCount);
  ExpectSameAddresses(expected.addressCount, expected.addresses, actual.addresses);
  EXPECT_EQ(std::memcmp(&expected.date, &actual.date, sizeof(ITEM_DATE_TIME)), 0);
}

// The PDU is copied unchanged by its length, zero bytes included, and `dataSize` counts its bytes.
inline CA_MMS_DATA MakeMms(const char* address, const std::string& pdu) {
  CA_MMS_DATA mms{};
  mms.size = sizeof(CA_MMS_DATA);
  mms.flags = 0x1500;
  mms.addressCount = 1;
  mms.addresses = MakeAddresses(address);
  mms.date = Date(2023, 12, 31);
  mms.dataSize = static_cast<uint32_t>(pdu.size());
  mms.data = HeapBytes(pdu);
  return mms;
}

inline void FreeMms(CA_MMS_DATA& mms) {
  HeapFree(GetProcessHeap(), 0, mms.data);
  FreeAddresses(mms.addressCount, mms.addresses);
  mms = CA_MMS_DATA{};
}

inline void ExpectSameMms(const CA_MMS_DATA& expected, const CA_MMS_DATA& actual) {
  EXPECT_EQ(expected.size, actual.size);
  EXPECT_EQ(expected.flags, actual.flags);
  ASSERT_EQ(expected.addressCount, actual.addressCount);
  ExpectSameAddresses(expected.addressCount, expected.addresses, actual.addresses);
  EXPECT_EQ(std::memcmp(&expected.date, &actual.date, sizeof(ITEM_DATE_TIME)), 0);
  // Fatal for the same reason as the text length in ExpectSameSms.
  ASSERT_EQ(expected.dataSize, actual.dataSize);
  ExpectSameBytes(expected.data, actual.data, expected.dataSize);
}

}  // namespace content_test
