// The smartphone content base without a server behind it: what its change
// sink delivers and answers, what a closed connection answers, and how
// server ids travel as text.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "RuvResultCodes.h"
#include "content/vor/VorCalendarContent.h"
#include "content/vor/VorNotesContent.h"

namespace {

struct Heard {
  uint32_t code;
  uint32_t value;
};

// Stands in for a registered listener: it notes the code and value of each event, ignores the
// third argument, and returns whatever the test has put into answer.
struct Listener : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t value, uint32_t) override {
    heard.push_back({code, value});
    return answer;
  }
  std::vector<Heard> heard;
  uint32_t answer = ResultOk;
};

// The callback is a plain function and makes no use of its context pointer, so it reaches the
// running test through these two globals. SetUp has to point callbackHeard at the fixture's vector
// before any event is sent.
std::vector<Heard>* callbackHeard = nullptr;
uint32_t callbackAnswer = ResultOk;

uint32_t Callback(void*, uint32_t code, uint32_t value, uint32_t) {
  callbackHeard->push_back({code, value});
  return callbackAnswer;
}

class VorSink : public testing::Test {
 protected:
  void SetUp() override {
    callbackHeard = &callbackSide_;
    callbackAnswer = ResultOk;
    content_->Register(CNotificationBase::Registry::Callbacks, reinterpret_cast<void*>(&Callback));
    // Register is handed an untyped pointer for the callback above, so the listener is first
    // converted to the exact interface pointer that events are delivered through.
    content_->Register(CNotificationBase::Registry::Listeners, static_cast<ICANotify*>(&listener_));
  }
  IVeskPIMDataStoreHandlerNotify* Sink() { return content_.get(); }

  std::unique_ptr<CVorNotesContent> content_ = std::make_unique<CVorNotesContent>();
  std::vector<Heard> callbackSide_;
  Listener listener_;
};

// One row per notification slot. The lambdas capture nothing and therefore convert to plain
// function pointers, which lets a single loop drive slots with different parameter lists.
struct SinkCase {
  const char* slot;
  HRESULT (*call)(IVeskPIMDataStoreHandlerNotify*, uint32_t value);
  uint32_t code;
  // What the server hears when the callback answers 7 and the listener
  // answers the cancel, and when both answer 0.
  HRESULT answerOnCancel;
};

// The event code cannot be guessed from the slot's name: a deleted item arrives as
// CaEventItemChanged, while a changed one arrives as CaEventStoreNotice6.
const SinkCase kSinkCases[] = {
    {"progress", [](IVeskPIMDataStoreHandlerNotify* s, uint32_t v) { return s->OnProgress(nullptr, v); },
     CaEventListProgress, static_cast<HRESULT>(ErrorCancelled)},
    {"item added", [](IVeskPIMDataStoreHandlerNotify* s, uint32_t v) { return s->OnItemAdded(nullptr, nullptr, v); },
     CaEventNewContent, static_cast<HRESULT>(ErrorCancelled)},
    {"item changed",
     [](IVeskPIMDataStoreHandlerNotify* s, uint32_t v) { return s->OnItemChanged(nullptr, nullptr, v); },
     CaEventStoreNotice6, S_OK},
    {"item deleted",
     [](IVeskPIMDataStoreHandlerNotify* s, uint32_t v) { return s->OnItemDeleted(nullptr, nullptr, v); },
     CaEventItemChanged, S_OK},
    {"folder changed",
     [](IVeskPIMDataStoreHandlerNotify* s, uint32_t v) { return s->OnFolderChanged(nullptr, nullptr, nullptr, v); },
     CaEventStoreNotice5, S_OK},
};

TEST_F(VorSink, EachSlotReachesCallbacksThenListenersWithItsCodeAndValue) {
  for (const SinkCase& c : kSinkCases) {
    SCOPED_TRACE(c.slot);
    callbackSide_.clear();
    listener_.heard.clear();
    // The second half of each round leaves 7 and the cancel behind, so both answers go back to
    // ResultOk before the next slot is tried.
    callbackAnswer = ResultOk;
    listener_.answer = ResultOk;
    EXPECT_EQ(c.call(Sink(), 41), S_OK);
    ASSERT_EQ(callbackSide_.size(), 1u);
    ASSERT_EQ(listener_.heard.size(), 1u);
    EXPECT_EQ(callbackSide_[0].code, c.code);
    EXPECT_EQ(callbackSide_[0].value, 41u);
    EXPECT_EQ(listener_.heard[0].code, c.code);
    EXPECT_EQ(listener_.heard[0].value, 41u);

    // The last one called answers the cancel: only progress and an added
    // item pass it on; the other slots always answer 0.
    callbackAnswer = 7;
    listener_.answer = ErrorCancelled;
    EXPECT_EQ(c.call(Sink(), 1), c.answerOnCancel);
  }
}

// The callback cancels and the listener, called after it, answers 5. Progress remembers the cancel
// and returns it, while an added item returns the last answer, 5, and so loses the earlier cancel.
TEST_F(VorSink, ProgressIsCancelledByAnyOneAnItemAddedByTheLastOne) {
  callbackAnswer = ErrorCancelled;
  listener_.answer = 5;
  EXPECT_EQ(Sink()->OnProgress(nullptr, 1), static_cast<HRESULT>(ErrorCancelled));
  EXPECT_EQ(Sink()->OnItemAdded(nullptr, nullptr, 1), 5);
}

TEST_F(VorSink, AnswersOnlyItsOwnInterfaces) {
  void* object = nullptr;
  EXPECT_EQ(Sink()->QueryInterface(IID_IVeskPIMDataStoreHandlerNotify, &object), S_OK);
  EXPECT_EQ(object, static_cast<void*>(Sink()));
  EXPECT_EQ(Sink()->QueryInterface(IID_IUnknown, &object), S_OK);
  EXPECT_EQ(Sink()->QueryInterface(IID_IVeskPIMItem, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  // Its life is the connection's: the count only counts.
  EXPECT_EQ(Sink()->Release(), 1u);
  // The two granted queries brought the count to 2, the refused one added nothing, and the second
  // Release reaches 0. The fixture's unique_ptr still destroys the object later, so reaching 0
  // must not delete it.
  EXPECT_EQ(Sink()->Release(), 0u);
}

// The object is never opened. Calls with valid arguments answer ErrorNoConnection, and closing
// succeeds each time, even with nothing to close.
TEST(VorClosedConnection, AnswersNoConnectionAndClosesTwice) {
  CVorNotesContent notes;
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 1, 1, 0, nullptr, 0};
  CA_NOTE_DATA note{sizeof(CA_NOTE_DATA), 0, nullptr};
  EXPECT_EQ(notes.GetFolderInfo(&root), ErrorNoConnection);
  EXPECT_EQ(notes.GetIDList(1, &list), ErrorNoConnection);
  EXPECT_EQ(notes.ReadItem(ItemDataNative, 0, &id, &note), ErrorNoConnection);
  EXPECT_EQ(notes.WriteItem(ItemDataNative, &id, &note), ErrorNoConnection);
  EXPECT_EQ(notes.DeleteItem(&id), ErrorNoConnection);
  EXPECT_EQ(notes.ValidateItemId(&id), ErrorNoConnection);
  EXPECT_EQ(notes.ValidateItem(ItemDataNative, &id, &note, 0), ErrorNoConnection);
  EXPECT_EQ(notes.FreeItemData(ItemDataNative, &note), ErrorNoConnection);
  // A null argument is noticed before the missing connection, so the answer is ErrorBadPointer and
  // not ErrorNoConnection.
  EXPECT_EQ(notes.FlushCommit(nullptr), ErrorBadPointer);
  EXPECT_EQ(notes.PrepareIDList(nullptr), ErrorBadPointer);
  EXPECT_EQ(notes.ContentBit(), CPIMSyncConnBase::NoContentBit);
  EXPECT_EQ(notes.GetPlatformId(), DeviceTypeVorA);
  EXPECT_EQ(notes.Close(), ResultOk);
  EXPECT_EQ(notes.Close(), ResultOk);

  // The calendar's check looks at the record alone.
  CVorCalendarContent calendar;
  // The same call on the closed notes object answered ErrorNoConnection. Here the record decides:
  // versit text passes and the unknown format 3 is refused.
  VERSIT_DATA text{sizeof(VERSIT_DATA), 0, 5, reinterpret_cast<uint8_t*>(const_cast<char*>("BEGIN"))};
  EXPECT_EQ(calendar.ValidateItem(ItemDataVersit, &id, &text, 0), ResultOk);
  EXPECT_EQ(calendar.ValidateItem(3, &id, &text, 0), ErrorBadArgument);
}

struct IdCase {
  const char16_t* text;
  bool isId;
  uint64_t id;
};

// 4294967297 is 2^32 + 1 and would be cut to 1 in 32 bits. 18446744073709551615 is the largest
// 64-bit value, and the number after it must be refused instead of wrapping to 0. A sign, a letter
// or a leading space makes the whole text invalid.
const IdCase kIdCases[] = {
    {u"1", true, 1},
    {u"4294967297", true, 4294967297},
    {u"18446744073709551615", true, UINT64_MAX},
    {u"0", true, 0},
    {u"18446744073709551616", false, 0},
    {u"", false, 0},
    {u"-1", false, 0},
    {u"12a", false, 0},
    {u" 12", false, 0},
};

TEST(VorServerIds, ReadAsUnsignedNumbersAndWrittenWithAllDigits) {
  for (const IdCase& c : kIdCases) {
    SCOPED_TRACE(testing::Message() << c.id);
    // Starts at 99 so that the row for "0" passes only if the parser really writes its result.
    uint64_t id = 99;
    EXPECT_EQ(ParseServerId(c.text, id), c.isId);
    // For a refused text only the false answer counts; what is left in id is not checked.
    if (!c.isId) continue;
    EXPECT_EQ(id, c.id);
    // Writing the number again must give the very text it was read from, up to all 20 digits of
    // the largest id.
    const platform::BstrOwner text = ServerIdText(id);
    EXPECT_EQ(std::u16string(text.get()), std::u16string(c.text));
  }
  uint64_t id = 0;
  EXPECT_FALSE(ParseServerId(nullptr, id));
}

}  // namespace
