// How the calendar of a simulated feature phone takes the phone's answers to
// a listing (no entries in the first list, a second list that fails), and how
// its operations answer the field exports, which the calendar does not serve.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/CalendarPhone.h"
#include "sim/phone/CalendarStore.h"

namespace e2e {
namespace {

class CalendarAnswers : public OpenCalendarPhone {
 protected:
  sim::CalendarStore Phone() { return sim::CalendarStore(*device_); }
  // Entries of the first list ("first 0", ...) and of the second ("second 0", ...).
  void AddToPhone(uint32_t first, uint32_t second) {
    const CALENDAR_DATE_TIME start{2026, 12, 24, 18, 0, 0, 0, 0, 0};
    uint32_t location = 1;
    for (uint32_t i = 0; i < first; ++i, ++location) {
      Phone().Add({location, CalendarListFirst,
                   {{0x103, 4, {}, {}}, {0x301, 0, {}, start}, {0x302, 0, {}, start},
                    {0x201, 0, platform::Utf8ToUtf16("first " + std::to_string(i)), {}}}});
    }
    for (uint32_t i = 0; i < second; ++i, ++location) {
      Phone().Add({location, CalendarListSecond,
                   {{0x301, 0, {}, start}, {0x201, 0, platform::Utf8ToUtf16("second " + std::to_string(i)), {}}}});
    }
  }
  // The texts of a listing's entries, read through one operation.
  std::vector<std::string> ListedTexts(uint32_t expectedResult = ResultOk) {
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    EXPECT_EQ(CAGetIDList(connection_, folder_, 0, &list), expectedResult);
    std::vector<CA_ITEM_ID> ids(list.items, list.items + list.count);
    EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
    std::vector<std::string> texts;
    if (ids.empty()) return texts;
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    for (CA_ITEM_ID& id : ids) {
      id.key = nullptr;
      texts.push_back(ReadText(connection_, operation, id));
    }
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return texts;
  }
};

struct FirstListCase {
  const char* what;
  uint32_t status;  // the phone's answer to the first list
  uint32_t expected;
  std::vector<std::string> texts;
};
const FirstListCase kFirstListCases[] = {
    {"no entries is an empty first list", 0x1307, ResultOk, {"second 0", "second 1"}},
    {"a bad kind ends the listing", 0x1305, ErrorBadArgument, {}},
    {"a store failure ends the listing", 0x130C, ErrorDevice, {}},
    {"the phone busy ends the listing", ErrorDeviceBusy, ErrorDeviceBusy, {}},
};

TEST_F(CalendarAnswers, TheFirstListsAnswerDecidesTheListing) {
  AddToPhone(2, 2);
  for (const auto& c : kFirstListCases) {
    SCOPED_TRACE(c.what);
    Phone().AnswerNext(c.status, 1);
    EXPECT_EQ(ListedTexts(c.expected), c.texts);
    EXPECT_EQ(ListedTexts(), (std::vector<std::string>{"first 0", "first 1", "second 0", "second 1"}));
  }
}

// The second list is not on every phone: when it fails, the first is the listing.
TEST_F(CalendarAnswers, ASecondListThatFailsLeavesTheFirst) {
  AddToPhone(2, 1);
  // The first list is answered; the phone is gone for the second.
  sim::FaultControl(*device_).LoseConnectionAfter(1);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  ASSERT_EQ(CAGetIDList(connection_, folder_, 0, &list), ResultOk);
  ASSERT_EQ(list.count, 2u);
  EXPECT_EQ(list.items[0].index, 1u);
  EXPECT_EQ(list.items[1].index, 2u);
  EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
}

struct FieldCallCase {
  const char* what;
  bool operationHandle;
  bool id;
  bool field;
  uint32_t expected;
};
const FieldCallCase kFieldCallCases[] = {
    {"the calendar serves no field operations", true, true, true, ErrorNotAvailable},
    {"no identifier", true, false, true, ErrorBadPointer},
    {"no field", true, true, false, ErrorBadPointer},
    {"a connection is no operation", false, true, true, ErrorBadHandle},
};

TEST_F(CalendarAnswers, FieldExportsAreRefusedAndQueueNothing) {
  AddEntries(connection_, folder_, 1);
  const std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
  ASSERT_EQ(ids.size(), 1u);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  platform::BstrOwner text(platform::AllocBstrUtf8("field"));
  CA_CONTACT_FIELD field{sizeof(CA_CONTACT_FIELD), 0x31, 2, 0, text.get()};
  for (const auto& c : kFieldCallCases) {
    SCOPED_TRACE(c.what);
    for (auto queue : {&CAWriteField, &CADeleteField}) {
      for (CA_ITEM_ID id : {ids[0], CA_ITEM_ID{sizeof(CA_ITEM_ID), folder_, 0, 0, nullptr, 0}}) {
        const uint32_t index = id.index;
        EXPECT_EQ(queue(c.operationHandle ? operation : connection_, c.id ? &id : nullptr, 0, c.field ? &field : nullptr),
                  c.expected);
        EXPECT_EQ(id.index, index);
      }
    }
  }
  CA_COMMIT_RESULTS results{};
  EXPECT_EQ(CACommitOperations(operation, &results), ResultOk);
  EXPECT_EQ(results.count, 0u);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_EQ(ListedTexts(), (std::vector<std::string>{"entry 0"}));
}

}  // namespace
}  // namespace e2e
