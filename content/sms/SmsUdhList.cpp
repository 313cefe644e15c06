/*
 * Keeps the elements of a user data header in a circular, singly linked list whose head stores
 * only the last element, so appending and reaching the first are both direct. Elements hold copies
 * of their data and belong to the list until FindUdhElement detaches one, which the caller must
 * then free.
 */
#include "content/sms/SmsUdhList.h"

#include <cstring>

#include "platform/Memory.h"

namespace {

// AppendUdhElement and UdhElementData must use this same limit, since the length alone tells where
// the data lies.
constexpr uint8_t kInlineCapacity = sizeof(SMS_UDH_ELEMENT::inlineData);

int CompareIei(const SMS_UDH_ELEMENT* left, const SMS_UDH_ELEMENT* right) {
  return static_cast<int>(left->iei) - static_cast<int>(right->iei);
}

}  // namespace

bool IsKnownIei(uint16_t iei) {
  return (iei <= 0x13 && iei != 0x02) || iei == 0x20 || (iei >= 0x70 && iei <= 0x9F) ||
         (iei >= 0xC0 && iei <= 0xDF);
}

namespace content::sms {

SMS_UDH_LIST* NewUdhList() {
  auto* list = static_cast<SMS_UDH_LIST*>(CoTaskMemAlloc(sizeof(SMS_UDH_LIST)));
  if (list == nullptr) return nullptr;
  *list = SMS_UDH_LIST{nullptr, CompareIei, 0, offsetof(SMS_UDH_ELEMENT, next)};
  return list;
}

void FreeUdhElement(SMS_UDH_ELEMENT* element) {
  if (element == nullptr) return;
  CoTaskMemFree(element->heldData);
  CoTaskMemFree(element);
}

void FreeUdhList(SMS_UDH_LIST* list) {
  if (list == nullptr) return;
  if (list->last != nullptr) {
    SMS_UDH_ELEMENT* element = list->last->next;
    // Opens the ring so that the walk ends at null instead of returning to the freed first
    // element.
    list->last->next = nullptr;
    while (element != nullptr) {
      SMS_UDH_ELEMENT* following = element->next;
      FreeUdhElement(element);
      element = following;
    }
  }
  CoTaskMemFree(list);
}

// Copies the data and adds it at the end. On failure the list is unchanged; data may be null when
// the length is 0.
bool AppendUdhElement(SMS_UDH_LIST* list, uint16_t iei, const uint8_t* data, uint8_t length) {
  auto* element = static_cast<SMS_UDH_ELEMENT*>(CoTaskMemAlloc(sizeof(SMS_UDH_ELEMENT)));
  if (element == nullptr) return false;
  *element = SMS_UDH_ELEMENT{};
  element->iei = iei;
  element->length = length;
  if (length > kInlineCapacity) {
    element->heldData = static_cast<uint8_t*>(CoTaskMemAlloc(length));
    if (element->heldData == nullptr) {
      CoTaskMemFree(element);
      return false;
    }
    std::memcpy(element->heldData, data, length);
  } else if (length > 0) {
    std::memcpy(element->inlineData, data, length);
  }
  if (list->last == nullptr) {
    // A lone element points to itself.
    element->next = element;
  } else {
    element->next = list->last->next;
    list->last->next = element;
  }
  list->last = element;
  ++list->count;
  return true;
}

// Unlinks the first match in insertion order and hands it over; despite the name, it does not stay
// in the list.
SMS_UDH_ELEMENT* FindUdhElement(SMS_UDH_LIST* list, uint16_t iei) {
  if (list->last == nullptr) return nullptr;
  SMS_UDH_ELEMENT wanted{};
  wanted.iei = iei;
  // Starting at the last element makes the first one the first examined, with its predecessor at
  // hand for unlinking.
  SMS_UDH_ELEMENT* previous = list->last;
  for (uint16_t index = 0; index < list->count; ++index) {
    SMS_UDH_ELEMENT* element = previous->next;
    if (list->compare(element, &wanted) == 0) {
      if (element == previous) {
        list->last = nullptr;
      } else {
        previous->next = element->next;
        // Removing C from A, B, C links B to A and makes B the last.
        if (element == list->last) list->last = previous;
      }
      --list->count;
      element->next = nullptr;
      return element;
    }
    previous = element;
  }
  return nullptr;
}

// Earlier elements are freed before the copy, so data must not point into one of them, and they
// stay gone if the append fails.
bool ReplaceUdhElement(SMS_UDH_LIST* list, uint16_t iei, const uint8_t* data, uint8_t length) {
  while (SMS_UDH_ELEMENT* earlier = FindUdhElement(list, iei)) FreeUdhElement(earlier);
  return AppendUdhElement(list, iei, data, length);
}

const uint8_t* UdhElementData(const SMS_UDH_ELEMENT* element) {
  return element->length > kInlineCapacity ? element->heldData : element->inlineData;
}

const SMS_UDH_ELEMENT* FirstUdhElement(const SMS_UDH_LIST* list) {
  return list == nullptr || list->last == nullptr ? nullptr : list->last->next;
}

// The ring has no null link, so reaching the last element is what ends a walk.
const SMS_UDH_ELEMENT* NextUdhElement(const SMS_UDH_LIST* list, const SMS_UDH_ELEMENT* element) {
  return element == list->last ? nullptr : element->next;
}

}  // namespace content::sms
