// The feature phone's bookmark group as the bookmarks section sends it: a
// list opened per connection, reads by index, adds under new ids, deletes by
// id, and the statuses of a list not opened, a bad record and a full list.
#include <string>
#include <vector>

#include "VeskTestSupport.h"
#include "outside/VeskBookmarks.h"
#include "platform/Memory.h"
#include "sim/phone/BookmarkListStore.h"
#include "sim/phone/Faults.h"

namespace {

// Sends bookmark messages through the loaded layer to a simulated phone that starts with two
// bookmarks, and checks both the returned status and what the phone's store then holds. Short,
// Read and Add build the request records and hand back the status, so a test can expect a failure
// as easily as a success. Store looks at the phone directly, past the connection. A list must be
// opened on a connection before that connection can read, add or delete.
class BookmarkMessages : public vesktest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    device_.emplace(sim::DeviceBuilder("QEL-BM", 0x1000001)
                        .ListBookmark("Quenor", "http://q/", 3, 1)
                        .ListBookmark("Wiki", "http://w/", 0, 0)
                        .Build());
    // The phone is looked up by its serial, so it has to be built before this call.
    connection_ = Open("QEL-BM");
  }
  void TearDown() override {
    VeskCloseConnection(connection_);
    LayerTest::TearDown();
  }

  // A test can pass a wrong size here to see the record refused; the default is the size the layer
  // accepts.
  uint32_t Short(VeskConnection connection, uint32_t id, uint16_t value, uint32_t size = BookmarkShortMsgSize) {
    BOOKMARK_SHORT_MSG request{size, value, 0};
    return VeskSendMessage(connection, id, &request);
  }
  // The status comes back even when the read fails. The record starts with null texts, so nothing
  // stale is freed when the phone fills in none.
  uint32_t Read(VeskConnection connection, uint16_t index, sim::ListBookmark* read = nullptr) {
    BOOKMARK_RECORD record{BookmarkRecordSize, 0, 0, 0, nullptr, nullptr};
    BOOKMARK_ENTRY_MSG request{BookmarkEntryMsgSize, index, 0, &record};
    const uint32_t status = VeskSendMessage(connection, VeskMsgBookmarkRead, &request);
    // The texts are copied into the caller's strings before they are freed below, and a null text
    // becomes an empty one.
    if (read != nullptr) {
      *read = {record.id, record.byte, record.flag, record.first == nullptr ? u"" : record.first,
               record.second == nullptr ? u"" : record.second};
    }
    SysFreeString(record.first);
    SysFreeString(record.second);
    return status;
  }
  // Both texts live in local strings, so their pointers hold only until the message returns.
  uint32_t Add(const char16_t* name, uint16_t id = BookmarkNewId) {
    std::u16string first(name);
    std::u16string second(u"http://added/");
    BOOKMARK_RECORD record{BookmarkRecordSize, id, 7, 1, first.data(), second.data()};
    BOOKMARK_ENTRY_MSG request{BookmarkEntryMsgSize, 0, 0, &record};
    return VeskSendMessage(connection_, VeskMsgBookmarkAdd, &request);
  }
  // Each call makes a new store object over the same phone, so a limit set through one still
  // applies to later adds.
  sim::BookmarkListStore Store() { return sim::BookmarkListStore(*device_); }

  std::optional<sim::Device> device_;
  VeskConnection connection_ = nullptr;
};

TEST_F(BookmarkMessages, AnOpenListIsReadByIndexAndChangedById) {
  ASSERT_EQ(Short(connection_, VeskMsgBookmarkOpen, 0), ResultOk);
  sim::ListBookmark read;
  ASSERT_EQ(Read(connection_, 0, &read), ResultOk);
  // The builder took "Quenor" with 3 and 1, which come back as byte and flag; the id 1 is the
  // phone's, given in the order of building.
  EXPECT_EQ(read, (sim::ListBookmark{1, 3, 1, u"Quenor", u"http://q/"}));
  ASSERT_EQ(Read(connection_, 1, &read), ResultOk);
  EXPECT_EQ(read, (sim::ListBookmark{2, 0, 0, u"Wiki", u"http://w/"}));
  // Two bookmarks fill indexes 0 and 1, so index 2 is the first past the end.
  EXPECT_EQ(Read(connection_, 2), BookmarkStatusNoEntry);

  // Id 1 still belongs to "Quenor" here. The add succeeds all the same, and the new bookmark gets
  // id 3, as the store shows below.
  EXPECT_EQ(Add(u"New", 1), ResultOk) << "the request's id is not kept";
  EXPECT_EQ(Short(connection_, VeskMsgBookmarkDelete, 1), ResultOk);
  EXPECT_EQ(Short(connection_, VeskMsgBookmarkDelete, 1), BookmarkStatusNoEntry);
  // Deleting id 1 does not renumber the rest: "Wiki" keeps 2.
  EXPECT_EQ(Store().Bookmarks(), (std::vector<sim::ListBookmark>{{2, 0, 0, u"Wiki", u"http://w/"},
                                                                {3, 7, 1, u"New", u"http://added/"}}));
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgBookmarkClose, nullptr), ResultOk);
  EXPECT_EQ(Read(connection_, 0), sim::BookmarkStatusNotOpen);
}

TEST_F(BookmarkMessages, AListIsOpenOnlyForTheConnectionThatOpenedIt) {
  const VeskConnection other = Open("QEL-BM");
  ASSERT_EQ(Short(other, VeskMsgBookmarkOpen, 0), ResultOk);
  // Both connections lead to the same phone, yet the open on the other one does not count for this
  // one.
  EXPECT_EQ(Read(connection_, 0), sim::BookmarkStatusNotOpen);
  EXPECT_EQ(Add(u"x"), sim::BookmarkStatusNotOpen);
  EXPECT_EQ(Short(connection_, VeskMsgBookmarkDelete, 1), sim::BookmarkStatusNotOpen);
  EXPECT_EQ(Read(other, 0), ResultOk);
  VeskCloseConnection(other);
}

TEST_F(BookmarkMessages, BadRecordsFullListsAndAnswerFaults) {
  EXPECT_EQ(Short(connection_, VeskMsgBookmarkOpen, 0, 12), sim::BookmarkStatusBadRecord);
  ASSERT_EQ(Short(connection_, VeskMsgBookmarkOpen, 0), ResultOk);
  BOOKMARK_ENTRY_MSG noRecord{BookmarkEntryMsgSize, 0, 0, nullptr};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgBookmarkRead, &noRecord), sim::BookmarkStatusBadRecord);
  // The outer message has the right size here; only the inner record's 16 is wrong.
  BOOKMARK_RECORD small{16, 0, 0, 0, nullptr, nullptr};
  BOOKMARK_ENTRY_MSG badRecord{BookmarkEntryMsgSize, 0, 0, &small};
  EXPECT_EQ(VeskSendMessage(connection_, VeskMsgBookmarkRead, &badRecord), sim::BookmarkStatusBadRecord);
  EXPECT_EQ(Short(connection_, VeskMsgBookmarkDelete, 2, 4), sim::BookmarkStatusBadRecord);

  // The phone holds two bookmarks, so a limit of 3 leaves room for one more.
  Store().SetLimit(3);
  EXPECT_EQ(Add(u"third"), ResultOk);
  EXPECT_EQ(Add(u"fourth"), sim::BookmarkStatusFull);
  // With the limit raised to 10, only the filled storage can refuse the next add.
  Store().SetLimit(10);
  sim::FaultControl(*device_).FillStorage(true);
  EXPECT_EQ(Add(u"fourth"), sim::BookmarkStatusFull);
  sim::FaultControl(*device_).FillStorage(false);

  // The fault lets one answer pass and then replaces one: the reads give success, 0x3F07 and
  // success again.
  Store().AnswerNext(0x3F07, 1, 1);
  EXPECT_EQ(Read(connection_, 0), ResultOk);
  EXPECT_EQ(Read(connection_, 0), 0x3F07u);
  EXPECT_EQ(Read(connection_, 0), ResultOk);
  // Two from the builder and "third" make 3; neither refused "fourth" left an entry behind.
  EXPECT_EQ(Store().Bookmarks().size(), 3u);
}

}  // namespace
