// The limits of what one record, one listing and one queue can carry on a
// simulated feature phone's calendar, through the content-access exports: a
// record whose fields the write request cannot count, a listing longer than
// the indexes a listing may hand out, a queue of more new items than it can
// number, and the result entries of a commit that stopped part way.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "e2e/CalendarPhone.h"
#include "sim/phone/CalendarStore.h"

namespace e2e {
namespace {

constexpr uint32_t kFirstTemporaryIndex = 0xFFFF0001;

// An entry of type 4 with `texts` text fields besides its start and end.
class ManyFieldsEntry {
 public:
  explicit ManyFieldsEntry(size_t texts) : entry_("many"), fields_(texts) {
    for (size_t i = 0; i < texts; ++i) {
      texts_.emplace_back(platform::AllocBstrUtf8("text " + std::to_string(i)));
      fields_[i].third = 16;
      fields_[i].type = CalendarFieldText;
      fields_[i].value.text = texts_.back().get();
    }
    entry_.Record()->fieldCount = static_cast<uint8_t>(texts);
    entry_.Record()->fields = fields_.data();
  }

  CA_CALENDAR_DATA* Record() { return entry_.Record(); }

 private:
  CalendarEntry entry_;
  std::vector<platform::BstrOwner> texts_;
  std::vector<CA_CALENDAR_FIELD> fields_;
};

// Answers the progress of a commit and asks to cancel at its first item.
struct CancelAtFirst : ICAOperationNotify {
  uint32_t OnProgress(uint32_t, uint32_t index, uint32_t, uint32_t, void*) override {
    std::lock_guard hold(mutex);
    ++heard;
    return index == 0 ? ErrorCancelled : ResultOk;
  }
  size_t Heard() {
    std::lock_guard hold(mutex);
    return heard;
  }
  std::mutex mutex;
  size_t heard = 0;
};

class CalendarLimits : public OpenCalendarPhone {
 protected:
  void SetUp() override {
    OpenCalendarPhone::SetUp();
    ASSERT_EQ(CABeginOperation(connection_, 0, &operation_), ResultOk);
  }
  void TearDown() override {
    EXPECT_EQ(CAEndOperation(operation_), ResultOk);
    OpenCalendarPhone::TearDown();
  }

  sim::CalendarStore Phone() { return sim::CalendarStore(*device_); }
  CA_ITEM_ID NewId() { return CA_ITEM_ID{sizeof(CA_ITEM_ID), folder_, 0, 0, nullptr, 0}; }
  // The phone's calendar as a file written by hand, with `first` entries of
  // the first list and `second` of the second: many more than a test could
  // write through the phone one by one.
  void WriteCalendarByHand(uint32_t first, uint32_t second) {
    std::ofstream file(Phone().File());
    file << "<calendar entries-per-kind=\"100000\" text-length=\"512\">\n";
    for (uint32_t location = 1; location <= first + second; ++location) {
      const bool firstList = location <= first;
      file << "<entry location=\"" << location << "\" kind=\"" << (firstList ? 1 : 2) << "\">"
           << (firstList ? "<number id=\"0x103\" value=\"4\"/>" : "") << "<text id=\"0x201\" value=\"e\"/></entry>\n";
    }
    file << "</calendar>\n";
    ASSERT_TRUE(file.good());
  }

  void* operation_ = nullptr;
};

struct FieldCountCase {
  size_t texts;
  uint32_t expected;
};
// Entry type 4 sends five fields of its own: 250 texts fill the request's
// one-byte count, 251 would wrap it to 0.
const FieldCountCase kFieldCountCases[] = {{250, ResultOk}, {251, ErrorBadArgument}, {255, ErrorBadArgument}};

TEST_F(CalendarLimits, ARecordWhoseFieldsDoNotFitTheRequestIsRefusedWhenQueued) {
  for (const auto& c : kFieldCountCases) {
    SCOPED_TRACE(c.texts);
    ManyFieldsEntry entry(c.texts);
    CA_ITEM_ID id = NewId();
    EXPECT_EQ(CAWriteItem(operation_, &id, 0, ItemDataNative, entry.Record()), c.expected);
    CA_COMMIT_RESULTS results{};
    ASSERT_EQ(CACommitOperations(operation_, &results), ResultOk);
    const platform::HeapBlockOwner<CA_COMMIT_RESULT_ENTRY> entries(results.entries);
    if (c.expected != ResultOk) {
      // Nothing was queued, nothing reached the phone.
      EXPECT_EQ(id.index, 0u);
      EXPECT_EQ(results.count, 0u);
      continue;
    }
    ASSERT_EQ(results.count, 1u);
    EXPECT_EQ(results.entries[0].result, ResultOk);
    const std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
    ASSERT_EQ(ids.size(), 1u);
    CA_CALENDAR_DATA read{};
    read.size = sizeof(read);
    CA_ITEM_ID listed = ids[0];
    ASSERT_EQ(CAReadItem(operation_, &listed, 0, ItemDataNative, &read), ResultOk);
    ASSERT_EQ(read.fieldCount, c.texts);
    EXPECT_EQ(platform::ToUtf8(read.fields[c.texts - 1].value.text), "text " + std::to_string(c.texts - 1));
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &read), ResultOk);
  }
  EXPECT_EQ(Phone().Entries().size(), 1u);
}

// A phone may send texts under ids that no record field takes; they are its
// strings all the same, freed with the reply (a leak checker sees any left).
TEST_F(CalendarLimits, ReplyTextsThatNoRecordKeepsAreFreed) {
  const CALENDAR_DATE_TIME start{2026, 12, 24, 18, 0, 0, 0, 0, 0};
  Phone().Add({7, CalendarListFirst,
               {{0x103, 4, {}, {}},
                {0x301, 0, {}, start},
                {0x302, 0, {}, start},
                {0x201, 0, u"kept", {}},
                {0x205, 0, u"not kept", {}},
                {0x2FF, 0, u"nor this", {}}}});
  const std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ReadText(connection_, operation_, ids[0]), "kept");
}

struct ListingSizeCase {
  uint32_t first;
  uint32_t second;
};
// 65536 entries would be numbered up to 0x10000, which reads as a new item's
// temporary index; the two lists count together.
const ListingSizeCase kListingSizeCases[] = {{65536, 0}, {40000, 25536}};

TEST_F(CalendarLimits, AListingThatWouldHandOutATemporaryIndexStops) {
  for (const auto& c : kListingSizeCases) {
    SCOPED_TRACE(testing::Message() << c.first << " + " << c.second);
    WriteCalendarByHand(c.first, c.second);
    CA_ID_LIST list{sizeof(CA_ID_LIST), 99, nullptr};
    EXPECT_EQ(CAGetIDList(connection_, folder_, 0, &list), ErrorNotSupported);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, nullptr);
    // No index names an entry: nothing can be read, replaced or deleted on
    // the strength of one.
    for (uint32_t index : {1u, 0xFFFFu, 0x10000u}) {
      CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder_, index, 0, nullptr, 0};
      CA_CALENDAR_DATA record{};
      record.size = sizeof(record);
      EXPECT_EQ(CAReadItem(operation_, &id, 0, ItemDataNative, &record), ErrorBadArgument);
      EXPECT_EQ(CADeleteItem(operation_, &id), ErrorBadArgument);
    }
  }
}

// Temporary indexes run from 0xFFFF0001 to 0xFFFFFFFF; one more would wrap
// to 0, the index of no new item but of the listed ones.
TEST_F(CalendarLimits, AQueueRefusesTheNewItemItCannotNumber) {
  AddEntries(connection_, folder_, 1);
  const std::vector<CA_ITEM_ID> listed = List(connection_, folder_);
  ASSERT_EQ(listed.size(), 1u);
  CalendarEntry entry("new");
  uint32_t last = 0;
  for (uint32_t i = 0; i < 0xFFFF; ++i) {
    CA_ITEM_ID id = NewId();
    ASSERT_EQ(CAWriteItem(operation_, &id, 0, ItemDataNative, entry.Record()), ResultOk) << i;
    last = id.index;
  }
  EXPECT_EQ(last, 0xFFFFFFFFu);
  CA_ITEM_ID refused = NewId();
  refused.index = 5;
  EXPECT_EQ(CAWriteItem(operation_, &refused, 0, ItemDataNative, entry.Record()), ErrorNotSupported);
  EXPECT_EQ(refused.index, 5u);
  // Items the phone holds are still queued under their own indexes.
  CA_ITEM_ID existing = listed[0];
  EXPECT_EQ(CAWriteItem(operation_, &existing, 0, ItemDataNative, entry.Record()), ResultOk);
  EXPECT_EQ(existing.index, 1u);
  EXPECT_EQ(CADeleteItem(operation_, &existing), ResultOk);
}

// The stored indexes of the queue [replace 1, delete 2, new x 20].
std::vector<uint32_t> MixedQueueIndexes() {
  std::vector<uint32_t> indexes{1, 2};
  for (uint32_t i = 0; i < 20; ++i) indexes.push_back(kFirstTemporaryIndex + i);
  return indexes;
}

// Every entry names its own record's index; the first `ok` answered 0 and the
// others carry `stop`, whether they ran into it or never ran.
void ExpectEntries(const CA_COMMIT_RESULTS& results, size_t ok, uint32_t stop) {
  const std::vector<uint32_t> indexes = MixedQueueIndexes();
  ASSERT_EQ(results.count, indexes.size());
  for (uint32_t i = 0; i < results.count; ++i) {
    EXPECT_EQ(results.entries[i].index, indexes[i]) << i;
    EXPECT_EQ(results.entries[i].result, i < ok ? ResultOk : stop) << i;
  }
}

class CommitStops : public CalendarLimits {
 protected:
  void QueueMixed() {
    AddEntries(connection_, folder_, 3);
    std::vector<CA_ITEM_ID> ids = List(connection_, folder_);
    ASSERT_EQ(ids.size(), 3u);
    CalendarEntry entry("queued");
    ASSERT_EQ(CAWriteItem(operation_, &ids[0], 0, ItemDataNative, entry.Record()), ResultOk);
    ASSERT_EQ(CADeleteItem(operation_, &ids[1]), ResultOk);
    for (uint32_t i = 0; i < 20; ++i) {
      CA_ITEM_ID id = NewId();
      ASSERT_EQ(CAWriteItem(operation_, &id, 0, ItemDataNative, entry.Record()), ResultOk);
    }
  }
};

TEST_F(CommitStops, OnAFullPhoneTheRecordsNotRunCarryTheFullStore) {
  QueueMixed();
  sim::FaultControl(*device_).FillStorage(true);
  CA_COMMIT_RESULTS results{};
  EXPECT_EQ(CACommitOperations(operation_, &results), ErrorDeviceFull);
  // The replacement and the delete need no room; the first new entry does.
  ExpectEntries(results, 2, ErrorDeviceFull);
  HeapFree(GetProcessHeap(), 0, results.entries);
  EXPECT_EQ(Phone().Entries().size(), 2u);
}

TEST_F(CommitStops, OnACancelTheRecordsNotRunCarryTheCancel) {
  QueueMixed();
  CancelAtFirst listener;
  ASSERT_EQ(CARegisterOperationNotifyIF(operation_, CaRegister, static_cast<ICAOperationNotify*>(&listener)),
            ResultOk);
  CA_COMMIT_RESULTS results{};
  EXPECT_EQ(CACommitOperations(operation_, &results), ErrorCancelled);
  const size_t ran = listener.Heard();
  ASSERT_GE(ran, 1u);
  ASSERT_LT(ran, MixedQueueIndexes().size());
  ExpectEntries(results, ran, ErrorCancelled);
  HeapFree(GetProcessHeap(), 0, results.entries);
  EXPECT_EQ(CARegisterOperationNotifyIF(operation_, CaUnregister, static_cast<ICAOperationNotify*>(&listener)),
            ResultOk);
}

}  // namespace
}  // namespace e2e
