// The notes of a simulated feature phone through the content-access exports:
// listed, read, written, replaced and deleted as entries of list kind 3 of
// its calendar, with the native record only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/ContactsPhone.h"
#include "sim/phone/CalendarStore.h"

namespace e2e {
namespace {

// Drives note operations through the content-access exports and checks them against the simulated
// phone's own calendar store. Write and Read each run inside an operation of their own; Write
// commits before it ends the operation, while OnPhone goes past the exports and picks the entries
// of the notes kind out of the store. Identifiers come from a fresh listing, and root_ is the
// folder both for listing and for new notes. The tests also arm faults in the store and cancel a
// listing from a listener.
class Notes : public ContactsPhone {
 protected:
  void SetUp() override {
    ContactsPhone::SetUp();
    Open(ContentNotes);
    root_ = 1;
  }
  // The notes on the phone, by location, with their texts.
  std::vector<std::pair<uint32_t, std::u16string>> OnPhone() {
    std::vector<std::pair<uint32_t, std::u16string>> notes;
    for (const sim::CalendarEntry& entry : sim::CalendarStore(*device_).Entries()) {
      if (entry.kind != NotesEntryKind) continue;
      std::u16string text;
      for (const auto& field : entry.fields) {
        // A note without a text field still gets an entry here, with an empty text.
        if (field.id == CalendarIdText1) text = field.text;
      }
      notes.emplace_back(entry.location, text);
    }
    return notes;
  }
  // The identifier is a copy, so anything the export writes into it is lost to the caller. The
  // commit runs only after an accepted write, and the operation is ended either way. The result is
  // the write's error or else the commit's.
  uint32_t Write(CA_ITEM_ID id, const char* text, uint32_t format = ItemDataNative) {
    void* operation = BeginOperation();
    platform::BstrOwner owned(platform::AllocBstrUtf8(text));
    CA_NOTE_DATA note{sizeof(CA_NOTE_DATA), 0, owned.get()};
    uint32_t result = CAWriteItem(operation, &id, 0, format, &note);
    if (result == ResultOk) result = CACommitOperations(operation, nullptr);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return result;
  }
  std::string Read(CA_ITEM_ID id) {
    void* operation = BeginOperation();
    CA_NOTE_DATA note{sizeof(CA_NOTE_DATA), 0, nullptr};
    EXPECT_EQ(CAReadItem(operation, &id, 0, ItemDataNative, &note), ResultOk);
    // The text is copied before CAFreeItemData releases the record, and a null text reads as
    // "<null>" so that it can't pass for an empty note.
    const std::string text = note.text == nullptr ? "<null>" : platform::ToUtf8(note.text);
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &note), ResultOk);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return text;
  }
  uint32_t root_ = 0;
};

TEST_F(Notes, ListedReadWrittenReplacedAndDeleted) {
  EXPECT_TRUE(List(root_).empty());
  std::vector<Listed> refused;
  EXPECT_EQ(List(0, refused), ErrorBadArgument);
  // A calendar entry is not a note.
  sim::CalendarStore(*device_).Add(sim::CalendarEntry{0, CalendarListSecond, {{CalendarIdText1, 0, u"to-do", {}}}});
  // With no entry named in it, this identifier makes a new note on every write, which is why it
  // can serve twice below.
  CA_ITEM_ID added{sizeof(CA_ITEM_ID), root_, 0, 0, nullptr, 0};
  ASSERT_EQ(Write(added, "first note"), ResultOk);
  ASSERT_EQ(Write(added, "second\r\nnote"), ResultOk);
  std::vector<Listed> listed = List(root_);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id.keyLength, 0u);
  EXPECT_EQ(Read(listed[0].Id()), "first note");
  EXPECT_EQ(Read(listed[1].Id()), "second\r\nnote");

  // Writing under a listed identifier replaces that note: the phone still holds two afterwards,
  // not three.
  ASSERT_EQ(Write(listed[0].Id(), "replaced"), ResultOk);
  auto notes = OnPhone();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].second, u"replaced");

  void* operation = BeginOperation();
  CA_ITEM_ID second = listed[1].Id();
  ASSERT_EQ(CADeleteItem(operation, &second), ResultOk);
  EXPECT_EQ(CACommitOperations(operation, nullptr), ResultOk);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  notes = OnPhone();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].second, u"replaced");
  // The two entries left are the replaced note and the to-do, so the delete took nothing but its
  // own note.
  EXPECT_EQ(sim::CalendarStore(*device_).Entries().size(), 2u);
}

TEST_F(Notes, TextFormatIsRefusedWithNothingSent) {
  CA_ITEM_ID added{sizeof(CA_ITEM_ID), root_, 0, 0, nullptr, 0};
  ASSERT_EQ(Write(added, "a note"), ResultOk);
  std::vector<Listed> listed = List(root_);
  ASSERT_EQ(listed.size(), 1u);
  // Every message after this answers a fault: one sent would fail the read.
  sim::CalendarStore(*device_).AnswerNext(CalendarStatusStoreFailed, 10);
  void* operation = BeginOperation();
  VERSIT_DATA versit{};
  versit.size = sizeof(versit);
  CA_ITEM_ID id = listed[0].Id();
  EXPECT_EQ(CAReadItem(operation, &id, 0, ItemDataVersit, &versit), ErrorBadArgument);
  std::string text = "BEGIN:VNOTE";
  VERSIT_DATA written{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()), reinterpret_cast<uint8_t*>(text.data())};
  CA_ITEM_ID newId{sizeof(CA_ITEM_ID), root_, 0, 0, nullptr, 0};
  EXPECT_EQ(CAWriteItem(operation, &newId, 0, ItemDataVersit, &written), ErrorBadArgument);
  EXPECT_EQ(CAFreeItemData(connection_, ItemDataVersit, &versit), ErrorBadArgument);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
  // Withdraws the armed fault; otherwise the read below would take it instead of the stored note.
  sim::CalendarStore(*device_).AnswerNext(0, 0);
  EXPECT_EQ(Read(listed[0].Id()), "a note");
}

TEST_F(Notes, ACancelFromAProgressListenerEndsTheListing) {
  CA_ITEM_ID added{sizeof(CA_ITEM_ID), root_, 0, 0, nullptr, 0};
  ASSERT_EQ(Write(added, "one"), ResultOk);
  // The listener answers on the notification thread while the listing goes
  // on, pausing after each note: enough notes that the answer arrives before
  // the walk ends, on a loaded machine too.
  sim::CalendarStore store(*device_);
  sim::CalendarEntry copy = store.Entries().at(0);
  // Location 0 leaves the place to the store. With the copied location, all 99 entries would claim
  // the place of the first.
  copy.location = 0;
  store.Add(std::vector<sim::CalendarEntry>(99, copy));
  EventWatch watch;
  watch.cancelOn = CaEventListProgress;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  std::vector<Listed> listed;
  // Expectations, not assertions, stand between the two registrations: returning here would leave
  // the connection with a pointer to a local that is gone.
  EXPECT_EQ(List(root_, listed), ErrorCancelled);
  EXPECT_TRUE(listed.empty());
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
  // With the listener gone the same listing runs to its end: the written note and its 99 copies.
  EXPECT_EQ(List(root_).size(), 100u);
}

}  // namespace
}  // namespace e2e
