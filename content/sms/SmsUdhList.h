// The elements of a user-data header, kept as a circular singly linked list
// whose head holds the last element; walking from the first element gives
// them in insertion order. Elements and their data are task memory.
#pragma once

#include <cstddef>
#include <cstdint>

struct SMS_UDH_ELEMENT {
  uint16_t iei;
  uint8_t length;
  uint8_t inlineData[4];  // data of up to four octets
  uint8_t* heldData;      // longer data, owned
  uint8_t reserved[8];
  SMS_UDH_ELEMENT* next;
};
static_assert(sizeof(SMS_UDH_ELEMENT) == 32);
static_assert(offsetof(SMS_UDH_ELEMENT, length) == 2);
static_assert(offsetof(SMS_UDH_ELEMENT, next) == 24);

using SmsUdhCompare = int (*)(const SMS_UDH_ELEMENT* left, const SMS_UDH_ELEMENT* right);

struct SMS_UDH_LIST {
  SMS_UDH_ELEMENT* last;
  SmsUdhCompare compare;  // IEI minus IEI
  uint16_t count;
  uint16_t linkOffset;  // where `next` lies inside an element
};
static_assert(sizeof(SMS_UDH_LIST) == 24);
static_assert(offsetof(SMS_UDH_LIST, count) == 16);
static_assert(offsetof(SMS_UDH_LIST, linkOffset) == 18);

// Identifiers of the header elements the codec reads and writes; others are skipped.
bool IsKnownIei(uint16_t iei);

namespace content::sms {

// A new empty list; null when memory runs out.
SMS_UDH_LIST* NewUdhList();
// Frees every element, its data and the head; null is accepted.
void FreeUdhList(SMS_UDH_LIST* list);
// Appends a new element holding a copy of `length` octets; false when memory runs out.
bool AppendUdhElement(SMS_UDH_LIST* list, uint16_t iei, const uint8_t* data, uint8_t length);
// Removes the first element with this IEI from the list and hands it to the
// caller (free it with FreeUdhElement); null when there is none.
SMS_UDH_ELEMENT* FindUdhElement(SMS_UDH_LIST* list, uint16_t iei);
void FreeUdhElement(SMS_UDH_ELEMENT* element);
// Removes and frees any element with this IEI, then appends the new one.
bool ReplaceUdhElement(SMS_UDH_LIST* list, uint16_t iei, const uint8_t* data, uint8_t length);

const uint8_t* UdhElementData(const SMS_UDH_ELEMENT* element);
// The first element, in insertion order; null for an empty list.
const SMS_UDH_ELEMENT* FirstUdhElement(const SMS_UDH_LIST* list);
// The element after `element`, null after the last one.
const SMS_UDH_ELEMENT* NextUdhElement(const SMS_UDH_LIST* list, const SMS_UDH_ELEMENT* element);

}  // namespace content::sms
