// The checks of the records a caller queues for a smartphone's messages: the
// MMS record check and ValidateSmsItem, which the smartphone's SMS class
// shares with the feature phones' message classes.
#include <gtest/gtest.h>

#include "RuvResultCodes.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/vor/VorMmsContent.h"
#include "platform/Owners.h"

namespace {

// Each refused row spoils one thing in a record that otherwise passes, so the result can be put
// down to that field. The bytes in pdu are never judged here: two of them are enough.
TEST(MmsRecordCheck, NeedsAReadableRecordWithData) {
  uint8_t pdu[] = {0x8C, 0x80};
  const struct {
    const char* what;
    uint32_t size;
    uint32_t dataSize;
    uint8_t* data;
    uint32_t result;
  } cases[] = {
      {"a PDU", sizeof(CA_MMS_DATA), 2, pdu, ResultOk},
      {"the size field is not looked at", 7, 2, pdu, ResultOk},
      {"data size 0", sizeof(CA_MMS_DATA), 0, pdu, ErrorBadArgument},
      {"no data", sizeof(CA_MMS_DATA), 2, nullptr, ErrorBadArgument},
  };
  for (const auto& c : cases) {
    CA_MMS_DATA record{};
    record.size = c.size;
    record.dataSize = c.dataSize;
    record.data = c.data;
    EXPECT_EQ(CheckMmsRecord(&record), c.result) << c.what;
  }
  EXPECT_EQ(CheckMmsRecord(nullptr), ErrorBadPointer);
}

// The default date sits at the upper limits of month, hour, minute and second, so each accepted
// row that uses it also shows that 12 and 23:59:59 are still valid.
CA_SMS_DATA Sms(uint32_t flags, ITEM_DATE_TIME date = {20, 2026, 12, 26, 23, 59, 59, 0, 0, 0}) {
  CA_SMS_DATA record{};
  record.size = sizeof record;
  record.flags = flags;
  record.date = date;
  return record;
}

TEST(ValidateSmsItem, TargetFoldersStatusesAndDates) {
  const platform::BstrOwner sender(SysAllocString(u"+4912345"));
  ITEM_ADDRESS address{sizeof(ITEM_ADDRESS), AddressPhone, sender.get()};
  // An inbox message needs its sender, so this adds one address. The record only points at
  // address, which must outlive the table.
  const auto received = [&](uint32_t flags) {
    CA_SMS_DATA record = Sms(flags);
    record.addressCount = 1;
    record.addresses = &address;
    return record;
  };
  // Only the count is cleared and the pointer stays set, so the refusal comes from the count
  // alone.
  CA_SMS_DATA withoutPresentByte = received(0x1011);
  withoutPresentByte.addressCount = 0;
  // The flags are read in parts: the top hex digit is the message's own folder, the next its
  // status, and the low byte is checked as a whole. 0x1611 is thus folder 1, status 6, byte 0x11,
  // and is refused, while 0x5611 passes because drafts may have status 6. The target is a separate
  // argument: folder 3 may go into 2 but not into 1. The date rows use flags 0x5011 and target 5,
  // which pass with a valid date, and go one step past a limit, such as hour 24.
  const struct {
    const char* what;
    uint32_t target;
    CA_SMS_DATA record;
    uint32_t result;
  } cases[] = {
      {"a sent message into the inbox", 1, Sms(0x3011), ErrorBadArgument},
      {"a sent message into the outbox", 2, Sms(0x3011), ResultOk},
      {"an inbox message into the drafts with its sender", 5, received(0x1011), ResultOk},
      {"an inbox message with present byte 0", 5, withoutPresentByte, ErrorBadArgument},
      {"an inbox message into the outbox", 2, received(0x1011), ErrorBadArgument},
      {"an inbox message into the sent folder", 3, received(0x1011), ErrorBadArgument},
      {"an inbox message of status 6", 1, received(0x1611), ErrorBadArgument},
      {"a drafts message of status 6", 5, Sms(0x5611), ResultOk},
      {"status 7", 5, Sms(0x5711), ErrorBadArgument},
      {"message folder 0", 5, Sms(0x0011), ErrorBadArgument},
      {"message folder 7", 5, Sms(0x7011), ErrorBadArgument},
      {"flags byte 0x22", 5, Sms(0x5022), ResultOk},
      {"flags byte 0x41", 5, Sms(0x5041), ResultOk},
      {"flags byte 0x31", 5, Sms(0x5031), ErrorBadArgument},
      {"flags byte 0x13", 5, Sms(0x5013), ErrorBadArgument},
      {"second 60", 5, Sms(0x5011, {20, 2026, 1, 1, 0, 0, 60, 0, 0, 0}), ErrorBadArgument},
      {"hour 24", 5, Sms(0x5011, {20, 2026, 1, 1, 24, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"day 32", 5, Sms(0x5011, {20, 2026, 1, 32, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"month 13", 5, Sms(0x5011, {20, 2026, 13, 1, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateSmsItem(c.target, &c.record), c.result) << c.what;
  // A draft passes without text and without an address; only inbox messages are shown to need one.
  const CA_SMS_DATA noText = Sms(0x5011);
  EXPECT_EQ(noText.text, nullptr);
  EXPECT_EQ(ValidateSmsItem(5, &noText), ResultOk) << "the text is not looked at";
}

}  // namespace
