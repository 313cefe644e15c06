// The calendar handler's format-2 write, which the exports do not offer but
// the handler interface does: vCalendar text through the by-name converter,
// checked as a native record, written as a new entry.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "RuvAPI64.h"
#include "pim/VeskCalendarHandler.h"
#include "platform/Com.h"
#include "platform/PlatformTestSupport.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

// Gives each test a fresh root, a simulated phone and a handler already opened on that phone.
// Setup and teardown mirror each other: the handler is closed and destroyed while COM is still
// initialized and the root still exists.
class VeskCalendarHandler : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    ::setenv("RUVSIM_WORLD", (std::filesystem::path(Root()) / "world").c_str(), 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // The serial number must match the one given to OpenBySerial below, which finds the phone by
    // it.
    device_.emplace(sim::DeviceBuilder("QEL-PIM2", 0x1000001).Build());
    // Made only now: its construction starts the layer's monitor thread,
    // which reads the root the lines above set.
    handler_.emplace();
    uint32_t media = 1;
    ASSERT_EQ(handler_->OpenBySerial(u"QEL-PIM2", &media, ContentCalendar), ResultOk);
  }
  void TearDown() override {
    EXPECT_EQ(handler_->Close(), ResultOk);
    handler_.reset();
    CoUninitialize();
    ::unsetenv("RUVSIM_WORLD");
    FreshRoot::TearDown();
  }

  // Hands the text over as a counted byte buffer without its terminator. The const_cast only
  // satisfies the pointer type in VERSIT_DATA, and the buffer belongs to the caller's string,
  // which lives through the call.
  uint32_t WriteText(const std::string& text, PIM_UID& uid) {
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                       reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
    return handler_->WriteItem(&uid, ItemDataVersit, &versit);
  }

  // Both members are optional so that they can be built inside SetUp, after the environment is
  // ready, instead of when the fixture is constructed.
  std::optional<sim::Device> device_;
  std::optional<CVeskCalendarHandler> handler_;
};

TEST_F(VeskCalendarHandler, WritesVersitTextAsANewEntry) {
  // Goes in as zeros and is filled by the write. The ReadItem further down uses it to find the
  // entry again.
  PIM_UID uid{};
  ASSERT_EQ(WriteText("BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\nX-CRANDEL-ENTRYTYPE:5\r\n"
                      "DTSTART:20270301T080000\r\nDTEND:20270301T090000\r\nSUMMARY:From text\r\n"
                      "END:VEVENT\r\nEND:VCALENDAR\r\n",
                      uid),
            ResultOk);
  const std::vector<sim::CalendarEntry> entries = sim::CalendarStore(*device_).Entries();
  ASSERT_EQ(entries.size(), 1u);
  // The entry type from the X- line is stored as the first field of the entry on the phone.
  EXPECT_EQ(entries[0].fields.front().number, 5u);
  PIM_CALENDAR_DATA record{};
  record.size = sizeof(record);
  ASSERT_EQ(handler_->ReadItem(&uid, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(record.entryType, 5u);
  // The summary is the only member of the field list; the entry type is reported in its own
  // member, and the start and end times are not counted here.
  ASSERT_EQ(record.fieldCount, 1u);
  EXPECT_EQ(std::u16string(record.fields[0].value.text), u"From text");
  EXPECT_EQ(handler_->FreeItemData(ItemDataNative, &record), ResultOk);
}

// The three texts fail at two stages. The one without DTEND gets through the converter and is
// refused by the record check as a bad argument. The DTSTART without a value and the to-do are
// refused by the converter itself, with its status 2 as the result code.
TEST_F(VeskCalendarHandler, VersitTextIsCheckedBeforeAnythingIsSent) {
  const struct {
    const char* what;
    std::string text;
    uint32_t expected;
  } cases[] = {
      {"no end", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20270301T080000\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       ErrorBadArgument},
      {"malformed", "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
       ErrorConverterResult2},
      {"a to-do", "BEGIN:VCALENDAR\r\nBEGIN:VTODO\r\nSUMMARY:x\r\nEND:VTODO\r\nEND:VCALENDAR\r\n",
       ErrorConverterResult2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PIM_UID uid{};
    EXPECT_EQ(WriteText(c.text, uid), c.expected);
  }
  // Checked once after the loop, so a single entry left by whichever case would show.
  EXPECT_TRUE(sim::CalendarStore(*device_).Entries().empty());
}

}  // namespace
