// A feature phone's calendar changed behind a caller's back (by another
// program on the phone's data, or by hand), as the caller meets it through
// the content-access exports: the next listing shows the change, and a
// replacement of an entry that has gone since the listing makes nothing.
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "e2e/CalendarPhone.h"
#include "sim/phone/CalendarStore.h"

namespace e2e {
namespace {

class PhoneStoreChanges : public OpenCalendarPhone {
 protected:
  sim::CalendarStore Phone() const { return sim::CalendarStore(*device_); }
};

TEST_F(PhoneStoreChanges, TheNextListingShowsEntriesChangedOutsideTheCaller) {
  AddEntries(connection_, folder_, 2);
  ASSERT_EQ(List(connection_, folder_).size(), 2u);

  const sim::CalendarValue start{CalendarIdDateTime1, 0, {}, {2026, 12, 28, 9, 0, 0, 0, 0, 0}};
  const sim::CalendarValue text{CalendarIdText1, 0, u"written elsewhere", {}};
  Phone().Add({40, CalendarListFirst, {{CalendarIdEntryType, 4, {}, {}}, start, text}});
  ASSERT_EQ(Phone().Delete(1), 0u);

  const std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
  ASSERT_EQ(ids.size(), 2u);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  std::vector<std::string> texts;
  for (const CA_ITEM_ID& id : ids) texts.push_back(ReadText(connection_, operation, id));
  EXPECT_EQ(texts, (std::vector<std::string>{"entry 1", "written elsewhere"}));
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

// Each message looks at the phone's files anew, whatever it looked at before:
// an edit by hand between two reads of one operation, and between a read and
// the next listing, is what the next message answers from.
TEST_F(PhoneStoreChanges, EditsByHandAreSeenByTheNextMessage) {
  AddEntries(connection_, folder_, 2);
  const std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
  ASSERT_EQ(ids.size(), 2u);
  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  ASSERT_EQ(ReadText(connection_, operation, ids[0]), "entry 0");

  const auto editByHand = [&](auto&& edit) {
    pugi::xml_document calendar;
    ASSERT_TRUE(calendar.load_file(Phone().File().c_str()));
    edit(calendar.document_element());
    ASSERT_TRUE(calendar.save_file(Phone().File().c_str(), "  "));
  };
  editByHand([](pugi::xml_node calendar) {
    calendar.find_child_by_attribute("entry", "location", "1").child("text").attribute("value") = "entry 9";
  });
  EXPECT_EQ(ReadText(connection_, operation, ids[0]), "entry 9");
  editByHand([](pugi::xml_node calendar) { calendar.remove_child(calendar.find_child_by_attribute("entry", "location", "2")); });
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_EQ(List(connection_, folder_).size(), 1u);
}

TEST_F(PhoneStoreChanges, AReplacementOfAnEntryDeletedSinceTheListingWritesNothing) {
  AddEntries(connection_, folder_, 1);
  std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
  ASSERT_EQ(ids.size(), 1u);
  ASSERT_EQ(Phone().Delete(1), 0u);

  void* operation = nullptr;
  ASSERT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
  CalendarEntry edited("edited");
  ASSERT_EQ(CAWriteItem(operation, &ids[0], 0, ItemDataNative, edited.Record()), ResultOk);
  CA_COMMIT_RESULTS results{};
  CACommitOperations(operation, &results);
  ASSERT_EQ(results.count, 1u);
  EXPECT_EQ(results.entries[0].result, ErrorBadArgument) << "the phone has no entry there";
  HeapFree(GetProcessHeap(), 0, results.entries);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_TRUE(Phone().Entries().empty()) << "the replacement made no new entry";
}

}  // namespace
}  // namespace e2e
