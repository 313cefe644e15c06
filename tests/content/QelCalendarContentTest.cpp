/*
 * Writes calendar entries through a connection to a simulated phone, compares what the phone then
 * holds, and lists and reads the entries back. A listing fills the connection's item table, and
 * the ids it returns are what reads, replacements and deletes are checked against, so tests list
 * before they use an id. Other tests plant a status, a fault or a limit on the phone and check the
 * code that reaches the caller. Listeners hear progress and lost connections on their own time, so
 * the tests wait for events and unregister a listener before it goes out of scope.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "QelCalendarFixture.h"
#include "outside/Crandel.h"
#include "platform/TimeScale.h"

namespace calendar_test {
namespace {

using crandel_test::At;
using sim::CalendarValue;

// The start and the end spell out the offsets after the seconds, here 60 and 0, while the other
// two leave them at their defaults. A round trip of the meeting so covers both forms.
const auto kStart = At(2024, 3, 15, 9, 30, 0, 60, 0);
const auto kEnd = At(2024, 3, 15, 10, 30, 0, 60, 0);
const auto kThird = At(2024, 3, 20, 18);
const auto kAlarm = At(2024, 3, 15, 9);

// The meeting fills all four date slots and three texts, so a field lost or swapped on the way
// shows in one comparison.
const RecordShape kMeeting{1, {kStart, kEnd, kThird, kAlarm}, 2,
                          {{0x300, u"Meeting"}, {0x301, u"Agenda"}, {0x302, u"Room 4"}}};

// Each of these three helpers fills one kind of value and leaves the others empty. Comparing whole
// values therefore also shows a field that arrives as the wrong kind.
CalendarValue Number(uint16_t id, uint32_t number) { return {id, number, {}, {}}; }
CalendarValue Text(uint16_t id, std::u16string text) { return {id, 0, std::move(text), {}}; }
// The 0 between the seconds and the offsets has no counterpart in the shape, so it is written out
// here.
CalendarValue Date(uint16_t id, const crandel_test::DateTimeShape& shape) {
  return {id, 0, {}, {shape.year, shape.month, shape.day, shape.hour, shape.minute, shape.second, 0, shape.utcOffset,
                      shape.periodOffset}};
}

using QelCalendarContentTest = QelCalendarFixture;

TEST_F(QelCalendarContentTest, WritesListsReadsReplacesAndDeletesWithThePhoneMatching) {
  EXPECT_TRUE(List().empty());
  ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);

  // What the phone keeps is what it was sent.
  std::vector<sim::CalendarEntry> onPhone = Phone().Entries();
  ASSERT_EQ(onPhone.size(), 1u);
  EXPECT_EQ(onPhone[0].kind, CalendarListFirst);
  // The phone uses its own field ids and order. The record's texts 0x300, 0x301 and 0x302 arrive
  // as 0x201, 0x203 and 0x202, and the alarm in the last date slot comes before the third date.
  EXPECT_EQ(onPhone[0].fields,
            (std::vector<CalendarValue>{Number(0x103, 1), Date(0x301, kStart), Date(0x302, kEnd), Number(0x104, 3),
                                        Date(0x305, kAlarm), Date(0x303, kThird), Text(0x201, u"Meeting"),
                                        Text(0x203, u"Agenda"), Text(0x202, u"Room 4")}));

  ASSERT_EQ(WriteText(NewItem(), "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VTODO\r\nDTSTART:20240401T080000\r\n"
                                 "DUE:20240402T170000\r\nSUMMARY:Buy milk\r\nPRIORITY:1\r\nSTATUS:COMPLETED\r\n"
                                 "END:VTODO\r\nEND:VCALENDAR\r\n"),
            ResultOk);
  onPhone = Phone().Entries();
  ASSERT_EQ(onPhone.size(), 2u);
  // A to-do is kept under the phone's second list kind, while the meeting went to the first.
  EXPECT_EQ(onPhone[1].kind, CalendarListSecond);

  std::vector<CA_ITEM_ID> ids = List();
  ASSERT_EQ(ids.size(), 2u);
  // Indexes count from 1 in the order of the listing, and entries have no key of their own.
  EXPECT_EQ(ids[0].index, 1u);
  EXPECT_EQ(ids[1].index, 2u);
  EXPECT_EQ(ids[0].folderId, rootId_);
  EXPECT_EQ(ids[0].keyLength, 0u);
  EXPECT_EQ(Read(ids[0]), kMeeting);
  // DTSTART fills the first two date slots, DUE the third. PRIORITY:1 comes back as field 0x303
  // with the number 1.
  const RecordShape todo{7, {At(2024, 4, 1, 8), At(2024, 4, 1, 8), At(2024, 4, 2, 17), {}}, 0,
                        {{0x300, u"Buy milk"}, {0x303, uint32_t{1}}, {0x304, uint32_t{2}}}};
  EXPECT_EQ(Read(ids[1]), todo);

  // The same entry as vCalendar text, read back by the converter.
  VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 0, nullptr};
  // The record goes in with no text and a length of 0, since a record already in use is refused.
  ASSERT_EQ(content_->ReadItem(ItemDataVersit, 0, &ids[1], &text), ResultOk);
  // The string is built from the length, so nothing here relies on a closing zero byte.
  const std::string written(reinterpret_cast<const char*>(text.text), text.length);
  EXPECT_NE(written.find("BEGIN:VTODO\r\n"), std::string::npos) << written;
  CA_CALENDAR_DATA fromText{};
  fromText.size = CalendarDataSize;
  ASSERT_EQ(ConvertFromVersit(CrandelKindCalendar, &text, &fromText), CrandelStatusOk);
  EXPECT_EQ(crandel_test::ToShape(fromText), todo);
  // The converter's record goes back to the converter, while the text came from the connection and
  // is freed there.
  FreeConverterData(CrandelKindCalendar, &fromText);
  EXPECT_EQ(content_->FreeItemData(ItemDataVersit, &text), ResultOk);
  EXPECT_EQ(text.text, nullptr);
  EXPECT_EQ(text.size, 0u);

  // The title and the end change, and the rest stays, so the read below also shows that a
  // replacement keeps the untouched fields.
  RecordShape moved = kMeeting;
  moved.fields[0].text = u"Meeting, moved";
  moved.dateTimes[1] = At(2024, 3, 15, 11, 0, 0, 60, 0);
  ASSERT_EQ(Write(ids[0], moved), ResultOk);
  EXPECT_EQ(Phone().Entries().size(), 2u) << "a replacement makes no new entry";
  EXPECT_EQ(Read(ids[0]), moved);

  ASSERT_EQ(content_->DeleteItem(&ids[1]), ResultOk);
  onPhone = Phone().Entries();
  ASSERT_EQ(onPhone.size(), 1u);
  // The title is the seventh field: the two numbers and four dates stand before it.
  EXPECT_EQ(onPhone[0].fields[6], Text(0x201, u"Meeting, moved"));
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(QelCalendarContentTest, AReplacementGoesToTheEntrysOwnLocation) {
  // The locations 40 and 41 differ on purpose from the indexes 1 and 2 that the listing gives. A
  // replacement that took the index for the location would miss the entry.
  for (uint32_t location : {40u, 41u}) {
    Phone().Add({location, CalendarListFirst,
                 {Number(0x103, 1), Date(0x301, kStart), Date(0x302, kEnd), Text(0x201, u"on the phone")}});
  }
  const std::vector<CA_ITEM_ID> ids = List();
  ASSERT_EQ(ids.size(), 2u);
  RecordShape changed{1, {kStart, kEnd, {}, {}}, 0, {{0x300, u"changed"}}};
  ASSERT_EQ(Write(ids[1], changed), ResultOk);
  const std::vector<sim::CalendarEntry> onPhone = Phone().Entries();
  ASSERT_EQ(onPhone.size(), 2u);
  EXPECT_EQ(onPhone[0].fields.back(), Text(0x201, u"on the phone"));
  EXPECT_EQ(onPhone[1].location, 41u);
  EXPECT_EQ(onPhone[1].fields.back(), Text(0x201, u"changed"));
}

// What is written and what is read back are separate, as the phone drops or changes some fields
// depending on the entry type.
struct PhoneRoundTrip {
  const char* what;
  RecordShape written;
  RecordShape read;
};

TEST_F(QelCalendarContentTest, EveryEntryTypeComesBackAsThePhoneKeepsIt) {
  // Two cases guard limits of the alarm: hour 0 must not be taken for a missing alarm, and a date
  // in 2100 is left out while the rest of the entry is still written.
  const PhoneRoundTrip cases[] = {
      {"a meeting keeps everything", kMeeting, kMeeting},
      {"a call keeps its number", {2, {kStart, kEnd, {}, {}}, 0, {{0x300, u"Call"}, {0x302, u"+44 20"}}},
       {2, {kStart, kEnd, {}, {}}, 0, {{0x300, u"Call"}, {0x302, u"+44 20"}}}},
      {"a numbered entry gets the phone's code and no alarm",
       {3, {kStart, kEnd, {}, kAlarm}, 0, {{0x300, u"Birthday"}, {0x302, uint32_t{1975}}}},
       {3, {kStart, kEnd, {}, {}}, 4, {{0x300, u"Birthday"}, {0x302, uint32_t{1975}}}}},
      {"an alarm at midnight is kept", {4, {kStart, kEnd, {}, At(2024, 3, 15, 0)}, 1, {{0x300, u"Memo"}}},
       {4, {kStart, kEnd, {}, At(2024, 3, 15, 0)}, 1, {{0x300, u"Memo"}}}},
      {"an alarm in 2100 is not written", {5, {kStart, kEnd, {}, At(2100, 1, 1, 8)}, 3, {{0x300, u"R\u00e9union"}}},
       {5, {kStart, kEnd, {}, {}}, 3, {{0x300, u"R\u00e9union"}}}},
      {"entry type 6 stays 6", {6, {kStart, kEnd, {}, {}}, 0, {{0x300, u"Six"}, {0x302, u"not kept"}}},
       {6, {kStart, kEnd, {}, {}}, 0, {{0x300, u"Six"}}}},
      {"a to-do keeps its start twice, its due date, its text and numbers",
       {7, {kStart, {}, kThird, kAlarm}, 2, {{0x300, u"Todo"}, {0x301, u"not kept"}, {0x303, uint32_t{3}}}},
       {7, {kStart, kStart, kThird, {}}, 0, {{0x300, u"Todo"}, {0x303, uint32_t{3}}, {0x304, uint32_t{2}}}}},
  };
  // The entries are written in table order and listed once, and the loop below relies on the
  // listing keeping that order to pair ids[i] with cases[i].
  for (const auto& c : cases) ASSERT_EQ(Write(NewItem(), c.written), ResultOk) << c.what;
  const std::vector<CA_ITEM_ID> ids = List();
  // This has to be an ASSERT, because the loop runs over the ids and would index past the table if
  // there were more of them.
  ASSERT_EQ(ids.size(), std::size(cases));
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(Read(ids[i]), cases[i].read);
  }
}

TEST_F(QelCalendarContentTest, ListingTicksOncePerEntryAndACancelEndsIt) {
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);
  EventListener ticks;
  // The cast chooses the listener's ICANotify part, and the same pointer is given to Unregister.
  content_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&ticks));
  EXPECT_EQ(List().size(), 3u);
  // Ticks are delivered apart from the call, so the listing can return before the listener has
  // heard the third one.
  EXPECT_TRUE(ticks.WaitFor(CaEventListProgress, 3));
  content_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&ticks));

  // Enough entries that the answer to the first tick arrives while the
  // listing runs; later ticks are not answered so, so that none of them can
  // cancel the next listing.
  for (int i = 0; i < 30; ++i) ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);
  // The listener answers ErrorCancelled to one event and lets later ones pass.
  EventListener cancelling(ErrorCancelled, 1);
  content_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&cancelling));
  uint32_t result = 0;
  EXPECT_TRUE(List(*content_, &result).empty());
  EXPECT_EQ(result, ErrorCancelled);
  // Index 1 is valid after a listing that found something, so its refusal shows that the cancelled
  // listing left no entries behind.
  CA_ITEM_ID first{sizeof(CA_ITEM_ID), rootId_, 1, 0, nullptr, 0};
  EXPECT_EQ(content_->ValidateItemId(&first), ErrorBadArgument) << "the item table is empty";
  content_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&cancelling));
  // The next listing starts afresh.
  EXPECT_EQ(List().size(), 33u);
  // The listing above holds the 3 entries from the start and the 30 added later, and index 1 is
  // valid again.
  EXPECT_EQ(content_->ValidateItemId(&first), ResultOk);
}

TEST_F(QelCalendarContentTest, ALostConnectionIsReportedAndStaysLost) {
  ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);
  const std::vector<CA_ITEM_ID> ids = List();
  EventListener events;
  content_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&events));
  Faults().LoseConnectionAfter(0);
  // With 0 messages still allowed, this read is the first to meet the loss.
  EXPECT_EQ(Read(*content_, ids[0], nullptr), ErrorConnectionLost);
  ASSERT_TRUE(events.WaitFor(CaEventConnectionLost));
  // The event may be heard before the flag is set, so the flag is polled, for ten seconds at the
  // most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (content_->IsConnectionLost() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(content_->IsConnectionLost(), 1u);
  uint32_t result = 0;
  List(*content_, &result);
  EXPECT_EQ(result, ErrorConnectionLost);
  EXPECT_EQ(Write(NewItem(), kMeeting), ErrorConnectionLost);
  // The listing and the write failed on the same loss, but it is reported once.
  EXPECT_EQ(events.Heard(CaEventConnectionLost), 1u);
  content_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&events));
}

TEST_F(QelCalendarContentTest, APhoneUnpluggedWhileIdleIsReported) {
  EventListener events;
  content_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&events));
  // No request follows the unplugging, so the event can't come from a failed call; the connection
  // has to notice by itself.
  Faults().Unplug();
  EXPECT_TRUE(events.WaitFor(CaEventConnectionLost));
  content_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&events));
}

struct DeviceStatus {
  uint32_t status;
  uint32_t result;
};

TEST_F(QelCalendarContentTest, EveryDeviceStatusReachesTheCallerAsItsCode) {
  ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);
  // Several statuses share a code, and 0x1306 counts as success. The values starting with 0x8020
  // end as busy or as a lost connection.
  const DeviceStatus statuses[] = {
      {0x1302, ErrorDeviceFull},     {0x1303, ErrorDeviceFull},       {0x1304, ErrorBadArgument},
      {0x1305, ErrorBadArgument},    {0x1306, ResultOk},              {0x1307, ErrorBadArgument},
      {0x1308, ErrorBadArgument},    {0x1309, ErrorBadArgument},      {0x130C, ErrorDevice},
      {0x1301, ErrorUnexpected},     {0x130A, ErrorUnexpected},       {0x130B, ErrorUnexpected},
      {0x130D, ErrorUnexpected},     {0x130E, ErrorUnexpected},       {0x80200005, ErrorDeviceBusy},
      {0x80200002, ErrorConnectionLost}, {0x80200006, ErrorConnectionLost},
  };
  for (const auto& s : statuses) {
    SCOPED_TRACE(testing::Message() << std::hex << s.status);
    // A connection of its own, as a status may lose it.
    Connection connection = Connect();
    ASSERT_NE(connection, nullptr);
    // The listing must come before the status is planted, or it would take the answer meant for
    // the read. It also fills the item table of this new connection, without which the id would be
    // refused.
    const std::vector<CA_ITEM_ID> ids = List(*connection);
    ASSERT_EQ(ids.size(), 1u);
    Phone().AnswerNext(s.status, 1);
    EXPECT_EQ(Read(*connection, ids[0], nullptr), s.result);
  }
}

TEST_F(QelCalendarContentTest, WhatThePhoneRefusesComesBackAsItsCode) {
  ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);
  std::vector<CA_ITEM_ID> ids = List();

  RecordShape leapless = kMeeting;
  leapless.dateTimes[0] = At(2024, 2, 30, 9);
  EXPECT_EQ(Write(NewItem(), leapless), ErrorBadArgument) << "the 30th of February";
  RecordShape wordy = kMeeting;
  wordy.fields[1].text = std::u16string(600, u'w');
  EXPECT_EQ(Write(NewItem(), wordy), ErrorBadArgument) << "a text longer than the phone keeps";

  // The phone may now hold one entry, and it has one. A new entry would be the second, while a
  // replacement leaves the count as it is.
  Phone().SetLimits({1, 512});
  EXPECT_EQ(Write(NewItem(), kMeeting), ErrorDeviceFull) << "the list is full";
  EXPECT_EQ(Write(ids[0], kMeeting), ResultOk) << "a replacement still fits";
  // The entry limit is raised again so that the next refusal comes from the full storage and not
  // from the list.
  Phone().SetLimits({500, 512});
  Faults().FillStorage(true);
  EXPECT_EQ(Write(NewItem(), kMeeting), ErrorDeviceFull) << "the phone's memory is full";
  Faults().FillStorage(false);

  Faults().AnswerBusy(1);
  EXPECT_EQ(Read(*content_, ids[0], nullptr), ErrorDeviceBusy);

  // Someone else removed the entry since the listing.
  ASSERT_EQ(Phone().Delete(1), 0u);
  // No listing has run since, so the item table still holds the id and the refusal has to come
  // from the phone.
  EXPECT_EQ(Read(*content_, ids[0], nullptr), ErrorBadArgument);
  EXPECT_EQ(content_->DeleteItem(&ids[0]), ErrorBadArgument);

  // The temporary stream is closed at the end of this statement, so the phone finds the spoiled
  // file on the next write. It comes last because the calendar is unusable afterwards.
  std::ofstream(device_->Folder() / "calendar.xml") << "not a calendar";
  EXPECT_EQ(Write(NewItem(), kMeeting), ErrorDevice);
}

TEST_F(QelCalendarContentTest, ChecksBeforeAskingThePhone) {
  ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);
  const std::vector<CA_ITEM_ID> ids = List();
  // Any message sent would take this answer; the checks below must leave it.
  Phone().AnswerNext(0x130A, 1);

  Connection folderless = Connect(false);
  ASSERT_NE(folderless, nullptr);
  uint32_t result = 0;
  EXPECT_TRUE(List(*folderless, &result).empty());
  EXPECT_EQ(result, ErrorBadArgument) << "no folder info yet";

  // A record to read into must be blank apart from its size. A set entry type is enough to count
  // as in use.
  CA_CALENDAR_DATA used{};
  used.size = CalendarDataSize;
  used.entryType = 1;
  // The id is a listed one, so the refusals that follow are due to the records alone.
  CA_ITEM_ID id = ids[0];
  EXPECT_EQ(content_->ReadItem(ItemDataNative, 0, &id, &used), ErrorBadArgument);
  CA_CALENDAR_DATA wrongSize{};
  wrongSize.size = 111;
  EXPECT_EQ(content_->ReadItem(ItemDataNative, 0, &id, &wrongSize), ErrorBadArgument);
  // A length of 4 marks the text record as used, even though its text pointer is null.
  VERSIT_DATA usedText{sizeof(VERSIT_DATA), 0, 4, nullptr};
  EXPECT_EQ(content_->ReadItem(ItemDataVersit, 0, &id, &usedText), ErrorBadArgument);
  OwnedRecord record(kMeeting);
  record.Get()->size = 113;
  EXPECT_EQ(content_->WriteItem(ItemDataNative, &id, record.Get()), ErrorBadArgument);
  // One entry is listed, so index 9 lies outside the table. The id after it has a valid index but
  // names another folder, and that is refused as well.
  CA_ITEM_ID unknown{sizeof(CA_ITEM_ID), rootId_, 9, 0, nullptr, 0};
  EXPECT_EQ(content_->DeleteItem(&unknown), ErrorBadArgument);
  CA_ITEM_ID otherFolder{sizeof(CA_ITEM_ID), rootId_ + 1, 1, 0, nullptr, 0};
  EXPECT_EQ(content_->DeleteItem(&otherFolder), ErrorBadArgument);

  // Only now does a message go out, and it meets the answer.
  EXPECT_EQ(Read(*content_, ids[0], nullptr), ErrorUnexpected);
  // The planted answer was good for one message and the read before took it, so this one succeeds.
  EXPECT_EQ(Read(*content_, ids[0], nullptr), ResultOk);
}

TEST_F(QelCalendarContentTest, TextThatIsNoEntryIsRefusedAndNothingIsWritten) {
  // Three kinds of bad text give three codes: one that breaks off without its END lines, a
  // complete event without a DTEND, and an empty text.
  EXPECT_EQ(WriteText(NewItem(), "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\n"), ErrorConverterResult2);
  EXPECT_EQ(WriteText(NewItem(), "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20240401T100000\r\nSUMMARY:no end\r\n"
                                 "END:VEVENT\r\nEND:VCALENDAR\r\n"),
            ErrorBadArgument);
  EXPECT_EQ(WriteText(NewItem(), ""), ErrorConverterResult1);
  EXPECT_TRUE(Phone().Entries().empty());
  // This text is accepted despite lower-case names, bare line feeds, no VERSION line, a folded
  // summary and a location in quoted-printable.
  ASSERT_EQ(WriteText(NewItem(), "begin:vcalendar\nbegin:vevent\ndtstart:20240401T100000\ndtend:20240401T110000\n"
                                 "summary:From\n  text\nlocation;charset=utf-8;encoding=quoted-printable:H=C3=A4ll\n"
                                 "end:vevent\nend:vcalendar\n"),
            ResultOk);
  const std::vector<sim::CalendarEntry> onPhone = Phone().Entries();
  ASSERT_EQ(onPhone.size(), 1u);
  // The bytes =C3=A4 are UTF-8 for a single letter, so the phone receives four characters.
  EXPECT_EQ(onPhone[0].fields.back(), Text(0x202, u"H\u00e4ll"));
  // Unfolding removes the line break and keeps both spaces that follow it. The summary stands just
  // before the location, which is the last field.
  EXPECT_EQ(onPhone[0].fields[onPhone[0].fields.size() - 2], Text(0x201, u"From  text"));
}

TEST_F(QelCalendarContentTest, EveryOperationNeedsAnOpenConnection) {
  // This connection was never opened, so each call has to find that out before it looks at its
  // other arguments.
  Connection closed(new CQelCalendarContent);
  CA_FOLDER_INFO root{};
  root.size = sizeof root;
  EXPECT_EQ(closed->GetFolderInfo(&root), ErrorNoConnection);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  EXPECT_EQ(closed->GetIDList(1, &list), ErrorNoConnection);
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 1, 0, nullptr, 0};
  OwnedRecord record(kMeeting);
  EXPECT_EQ(closed->ReadItem(ItemDataNative, 0, &id, record.Get()), ErrorNoConnection);
  EXPECT_EQ(closed->WriteItem(ItemDataNative, &id, record.Get()), ErrorNoConnection);
  EXPECT_EQ(closed->DeleteItem(&id), ErrorNoConnection);
  EXPECT_EQ(closed->ValidateItem(ItemDataNative, &id, record.Get(), 0), ErrorNoConnection);
  EXPECT_EQ(closed->ValidateItemId(&id), ErrorNoConnection);
  // Closing what was never opened counts as success, unlike the operations above.
  EXPECT_EQ(closed->Close(), ResultOk);
  EXPECT_EQ(closed->GetContentType(), ContentCalendar);
  EXPECT_EQ(closed->GetPlatformId(), DeviceTypeQel);

  CA_CALENDAR_DATA wrongSize{};
  wrongSize.size = 100;
  // Freeing needs no connection. The native format checks the size of the record, while the
  // unknown format 3 leaves the same record alone and succeeds.
  EXPECT_EQ(closed->FreeItemData(ItemDataNative, &wrongSize), ErrorBadArgument);
  EXPECT_EQ(closed->FreeItemData(3, &wrongSize), ResultOk);
}

TEST_F(QelCalendarContentTest, ValidatesBothFormats) {
  CA_ITEM_ID id = NewItem();
  OwnedRecord good(kMeeting);
  EXPECT_EQ(content_->ValidateItem(ItemDataNative, &id, good.Get(), ErrorBadArgument), ResultOk);
  // An entry of type 2 needs its 0x302 field, the number of the call, and this one has just a
  // title.
  OwnedRecord bad({2, {kStart, kEnd, {}, {}}, 0, {{0x300, u"no number"}}});
  EXPECT_EQ(content_->ValidateItem(ItemDataNative, &id, bad.Get(), ErrorBadArgument), ErrorBadArgument);
  // One byte is enough for the text format: validation wants a text that isn't empty and doesn't
  // parse it.
  uint8_t byte = 'B';
  VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 1, &byte};
  EXPECT_EQ(content_->ValidateItem(ItemDataVersit, &id, &text, ErrorBadArgument), ResultOk);
  text.length = 0;
  EXPECT_EQ(content_->ValidateItem(ItemDataVersit, &id, &text, ErrorBadArgument), ErrorBadArgument);
  // An unknown format passes even with the empty text that was refused a line earlier.
  EXPECT_EQ(content_->ValidateItem(5, &id, &text, ErrorBadArgument), ResultOk);
  EXPECT_EQ(content_->ValidateItemId(&id), ErrorBadArgument) << "a new item names no entry";
}

// Under a divisor that turns the 20 ms pause per entry into a yield the
// listing no longer waits for its listeners, yet every entry still ticks once,
// and a cancel answered to a tick still leaves nothing half listed: it ends the
// listing with nothing listed, or it came after the last entry and the listing
// stands. Either way the next listing lists everything.
TEST_F(QelCalendarContentTest, ListingWhosePausesAreYieldsKeepsItsTicksAndItsCancel) {
  // The destructor restores the divisor on each way out, also when a failed ASSERT leaves the test
  // early. With this divisor the 20 ms pause shrinks to 20 ns.
  struct Shortened {
    Shortened() { platform::SetTimeDivisor(1000000); }
    ~Shortened() { platform::SetTimeDivisor(1); }
  } shortened;
  constexpr size_t kEntries = 40;
  for (size_t i = 0; i < kEntries; ++i) ASSERT_EQ(Write(NewItem(), kMeeting), ResultOk);
  EventListener ticks;
  content_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&ticks));
  EXPECT_EQ(List().size(), kEntries);
  EXPECT_TRUE(ticks.WaitFor(CaEventListProgress, kEntries));
  content_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&ticks));
  // The wait above ends once 40 ticks are heard; the exact count shows that no entry ticked twice.
  EXPECT_EQ(ticks.Heard(CaEventListProgress), kEntries);

  EventListener cancelling(ErrorCancelled, 1);
  content_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&cancelling));
  uint32_t result = 0;
  const std::vector<CA_ITEM_ID> listed = List(*content_, &result);
  CA_ITEM_ID first{sizeof(CA_ITEM_ID), rootId_, 1, 0, nullptr, 0};
  // Which branch runs depends on timing, and both are correct. What must not happen is a cancelled
  // listing that returns some of its entries or leaves them in the table.
  if (result == ErrorCancelled) {
    EXPECT_TRUE(listed.empty());
    EXPECT_EQ(content_->ValidateItemId(&first), ErrorBadArgument) << "the item table is empty";
  } else {
    EXPECT_EQ(result, ResultOk);
    EXPECT_EQ(listed.size(), kEntries);
  }
  // Every tick of that listing was posted before it returned; once all are
  // heard, none is left to cancel the next one.
  EXPECT_TRUE(cancelling.WaitFor(CaEventListProgress, result == ErrorCancelled ? 1 : kEntries));
  content_->Unregister(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&cancelling));
  EXPECT_EQ(List().size(), kEntries);
  EXPECT_EQ(content_->ValidateItemId(&first), ResultOk);
}

}  // namespace
}  // namespace calendar_test
