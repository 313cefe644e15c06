// The folder codes, the status map and the record check that the text-message
// senders share.
#include <gtest/gtest.h>

#include <vector>

#include "RuvResultCodes.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "outside/VeskMessageFiles.h"
#include "RuvPlatform.h"

namespace {

TEST(SmsDeviceFolderCode, StandardFoldersAndThePhonesOwn) {
  // Several folders share a code: 2 and 3 both give 3, 5 and 6 both give 5. A phone folder gives
  // its low byte, 0xFF1A becoming 0x1A, and 9 comes back unchanged.
  const std::vector<std::pair<uint32_t, uint8_t>> cases = {{1, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 5},
                                                           {6, 5}, {0xFF07, 7}, {0xFF1A, 0x1A}, {9, 9}};
  for (const auto& [folder, code] : cases) EXPECT_EQ(SmsDeviceFolderCode(folder), code) << folder;
}

TEST(MapSmsResult, EachRowOfTheMap) {
  // Neighbouring statuses can differ, so the map works by single values and not by ranges: 0x202
  // and 0x208 are bad arguments while 0x203 is unexpected. ErrorDeviceBusy and ErrorConnectionLost
  // keep their value, but ErrorBadArgument as an input becomes ErrorUnexpected, so result codes do
  // not pass through in general.
  const std::vector<std::pair<uint32_t, uint32_t>> cases = {
      {0, ResultOk},
      {0x1403, ErrorDeviceFull},
      {0x202, ErrorBadArgument},
      {0x208, ErrorBadArgument},
      {0x1402, ErrorBadArgument},
      {0x1405, ErrorBadArgument},
      {0x140A, ErrorBadArgument},
      {ErrorConnectionFailed, ErrorConnectionLost},
      {ErrorConnectionLost, ErrorConnectionLost},
      {ErrorDeviceBusy, ErrorDeviceBusy},
      {0x203, ErrorUnexpected},
      {0x1401, ErrorUnexpected},
      {0x1404, ErrorUnexpected},
      {0x1409, ErrorUnexpected},
      {0x140B, ErrorUnexpected},
      {ErrorBadArgument, ErrorUnexpected},
  };
  for (const auto& [status, result] : cases) EXPECT_EQ(MapSmsResult(status), result) << std::hex << status;
}

// The default date is valid and sits at the upper end of the time ranges, 23:59:59, so a case that
// gives only flags can be refused only for its flags or folder. Address and text stay null with a
// count of 0.
CA_SMS_DATA Record(uint32_t flags, ITEM_DATE_TIME date = {20, 2026, 12, 26, 23, 59, 59, 0, 0, 0}) {
  CA_SMS_DATA record{};
  record.size = sizeof record;
  record.flags = flags;
  record.date = date;
  return record;
}

TEST(ValidatePimSmsRecord, ChecksFlagsFolderAndDate) {
  // The flags are read by hex digit. In 0x3641 the 3 is the kind, the 6 the status, the 4 the
  // alphabet and the last 1 the value of bits 0-3.
  struct Case {
    const char* what;
    uint32_t folder;
    CA_SMS_DATA record;
    uint32_t expected;
  };
  // Most refused rows change one thing in the accepted first row, 0x1011 into folder 1: 0x7011
  // only the kind, 0x1711 only the status, 0x1031 only the alphabet. The folder rows show that the
  // kind must suit a standard folder: kind 3 is refused in the inbox, kind 1 in the outbox and the
  // sent folder. No row has an address, since this check does not ask for one.
  const std::vector<Case> cases = {
      {"received into the inbox", 1, Record(0x1011), ResultOk},
      {"outgoing into the outbox, UCS-2, status 6", 2, Record(0x3641), ResultOk},
      {"8-bit data, bits 0-3 of 2", 4, Record(0x1022), ResultOk},
      {"kind 6 into a phone folder", 0xFF07, Record(0x6011), ResultOk},
      {"an undated draft", 6, Record(0x3011, {20, 0, 0, 0, 0, 0, 0, 0, 0, 0}), ResultOk},
      {"kind 0", 1, Record(0x0011), ErrorBadArgument},
      {"kind 7", 1, Record(0x7011), ErrorBadArgument},
      {"bits 0-3 of 0", 1, Record(0x1010), ErrorBadArgument},
      {"bits 0-3 of 3", 1, Record(0x1013), ErrorBadArgument},
      {"alphabet 0x30", 1, Record(0x1031), ErrorBadArgument},
      {"status 7", 1, Record(0x1711), ErrorBadArgument},
      {"outgoing into the inbox", 1, Record(0x3011), ErrorBadArgument},
      {"received into the outbox", 2, Record(0x1011), ErrorBadArgument},
      {"received into the sent folder", 3, Record(0x1011), ErrorBadArgument},
      {"year 1899", 1, Record(0x1011, {20, 1899, 12, 31, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"month 13", 1, Record(0x1011, {20, 2026, 13, 1, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"day 0", 1, Record(0x1011, {20, 2026, 1, 0, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"hour 24", 1, Record(0x1011, {20, 2026, 1, 1, 24, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"second 60", 1, Record(0x1011, {20, 2026, 1, 1, 0, 0, 60, 0, 0, 0}), ErrorBadArgument},
      {"a time without a day", 1, Record(0x1011, {20, 0, 0, 0, 10, 0, 0, 0, 0, 0}), ErrorBadArgument},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidatePimSmsRecord(c.folder, &c.record), c.expected) << c.what;
}

// Messages read from message files carry the empty date (year 0), and are
// written back with it: the record check takes a date that is all zero,
// and no other date of year 0.
TEST(ValidatePimSmsRecord, TheEmptyDateIsTheOnlyOneOfYearZero) {
  // Value initialisation leaves the date all zero. Kind 3 into folder 3 passes both checks without
  // an address, because ValidateSmsItem asks for a sender only on received messages.
  PIM_SMS_DATA undated{};
  undated.size = PimSmsDataSize;
  undated.flags = 0x3011;
  EXPECT_EQ(ValidatePimSmsRecord(3, &undated), ResultOk);
  EXPECT_EQ(ValidateSmsItem(3, &undated), ResultOk);
  const struct {
    const char* what;
    PIM_DATE_TIME date;
  } partlyZero[] = {
      {"a month", {0, 0, 1, 0, 0, 0, 0, 0}}, {"a day", {0, 0, 0, 1, 0, 0, 0, 0}},
      {"an hour", {0, 0, 0, 0, 1, 0, 0, 0}}, {"a minute", {0, 0, 0, 0, 0, 1, 0, 0}},
      {"a second", {0, 0, 0, 0, 0, 0, 1, 0}},
  };
  for (const auto& c : partlyZero) {
    // Starts from the accepted record and sets one part of the date to 1. That value would be
    // valid in a dated record, so the refusal comes from year 0 alone.
    PIM_SMS_DATA record = undated;
    record.date = c.date;
    EXPECT_EQ(ValidatePimSmsRecord(3, &record), ErrorBadArgument) << "year 0 with " << c.what;
  }
}

// A status change counts only in the layout the text-message classes know;
// each field outside it makes a payload that reports nothing.
TEST(MessageStatusPayload, CountsOnlyItsOwnLayout) {
  // The rows vary the size, the kind, the status and the last member. Size 12, kinds 3 and 4,
  // statuses 1, 4, 5 and 6 and a last member of 2 count. The final row repeats the accepted status
  // 5 row with a last member of 1 and is refused for that alone.
  const struct {
    const char* what;
    MESSAGE_STATUS_NTF payload;
    bool counts;
  } cases[] = {
      {"a change of kind 3", {12, 3, 0, 1, 2}, true},
      {"a change of kind 4 to status 6", {12, 4, 0, 6, 2}, true},
      {"status 4", {12, 3, 0, 4, 2}, true},
      {"status 5", {12, 3, 0, 5, 2}, true},
      {"a change of kind 5", {12, 5, 0, 1, 2}, false},
      {"a change of kind 2", {12, 2, 0, 1, 2}, false},
      {"a size of 16", {16, 3, 0, 1, 2}, false},
      {"status 2", {12, 4, 0, 2, 2}, false},
      {"status 7", {12, 4, 0, 7, 2}, false},
      {"the multimedia store", {12, 3, 0, 5, 1}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsMessageStatusPayload(&c.payload), c.counts) << c.what;
  // A null payload reports nothing either, so callers need no check of their own.
  EXPECT_FALSE(IsMessageStatusPayload(nullptr));
}

// The message-folder check adds the sender of a received message and refuses
// it as a draft; everything else is the record check above.
TEST(ValidateSmsItem, AddsTheSenderAndStatusOfReceivedMessages) {
  BSTR sender = SysAllocString(u"+4912345");
  // The case records below only point to these two addresses and to the one BSTR, so all must
  // outlive the loop; the text is freed once, after it.
  ITEM_ADDRESS address{sizeof(ITEM_ADDRESS), AddressPhone, sender};
  ITEM_ADDRESS empty{sizeof(ITEM_ADDRESS), AddressPhone, nullptr};
  // Takes the record by value and returns the changed copy, so each row has its own.
  const auto withAddress = [](CA_SMS_DATA record, ITEM_ADDRESS* item, uint8_t count) {
    record.addresses = item;
    record.addressCount = count;
    return record;
  };
  struct Case {
    const char* what;
    uint32_t folder;
    CA_SMS_DATA record;
    uint32_t expected;
  };
  // A received message needs an address, a count above 0 and a text in the address; the three
  // refused rows after the accepted ones each lack at least one of these. Status 6 is refused only
  // together with kind 1: 0x1611 fails in the drafts, while the outgoing 0x3611 passes there even
  // without an address.
  const std::vector<Case> cases = {
      {"received with its sender into a phone folder", 0xFF0A, withAddress(Record(0x1011), &address, 1), ResultOk},
      {"received with its sender into the drafts", 5, withAddress(Record(0x1011), &address, 1), ResultOk},
      {"received without an address", 5, Record(0x1011), ErrorBadArgument},
      {"received with an address count of 0", 5, withAddress(Record(0x1011), &address, 0), ErrorBadArgument},
      {"received whose address has no text", 5, withAddress(Record(0x1011), &empty, 1), ErrorBadArgument},
      {"received as a draft (status 6)", 5, withAddress(Record(0x1611), &address, 1), ErrorBadArgument},
      {"outgoing draft without an address", 5, Record(0x3611), ResultOk},
      {"sent into the inbox", 1, withAddress(Record(0x3011), &address, 1), ErrorBadArgument},
      {"sent into the outbox", 2, Record(0x3011), ResultOk},
      {"status 7 anywhere", 4, Record(0x3711), ErrorBadArgument},
      {"flags byte 0x13", 4, Record(0x3013), ErrorBadArgument},
      {"flags byte 0x81", 4, Record(0x3081), ErrorBadArgument},
      {"year 1899", 4, Record(0x3011, {20, 1899, 1, 1, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidateSmsItem(c.folder, &c.record), c.expected) << c.what;
  SysFreeString(sender);
}

// The cases of the smartphone's message class, which shares this check.
TEST(ValidateSmsItem, TargetFoldersStatusesAndDates) {
  BSTR sender = SysAllocString(u"+4912345");
  ITEM_ADDRESS address{sizeof(ITEM_ADDRESS), AddressPhone, sender};
  // Captures by reference and stores the address of the local `address`, so the records are valid
  // only inside this test.
  const auto received = [&](uint32_t flags) {
    CA_SMS_DATA record = Record(flags);
    record.addressCount = 1;
    record.addresses = &address;
    return record;
  };
  CA_SMS_DATA withoutPresentByte = received(0x1011);
  // The pointer to the address stays set and only the count becomes 0, which shows that the count
  // decides and a pointer alone is not enough.
  withoutPresentByte.addressCount = 0;
  // Except for the received rows, the records carry no address. Kinds 0 and 7 lie just outside the
  // accepted range. In the low byte 0x22 and 0x41 pass, but 0x31 fails for its alphabet and 0x13
  // for its bits 0-3. The date rows each go one past the limit of a single part: second 60, hour
  // 24, day 32, month 13.
  const struct {
    const char* what;
    uint32_t target;
    CA_SMS_DATA record;
    uint32_t result;
  } cases[] = {
      {"a sent message into the inbox", 1, Record(0x3011), ErrorBadArgument},
      {"a sent message into the outbox", 2, Record(0x3011), ResultOk},
      {"an inbox message into the drafts with its sender", 5, received(0x1011), ResultOk},
      {"an inbox message with present byte 0", 5, withoutPresentByte, ErrorBadArgument},
      {"an inbox message into the outbox", 2, received(0x1011), ErrorBadArgument},
      {"an inbox message into the sent folder", 3, received(0x1011), ErrorBadArgument},
      {"an inbox message of status 6", 1, received(0x1611), ErrorBadArgument},
      {"a drafts message of status 6", 5, Record(0x5611), ResultOk},
      {"status 7", 5, Record(0x5711), ErrorBadArgument},
      {"message folder 0", 5, Record(0x0011), ErrorBadArgument},
      {"message folder 7", 5, Record(0x7011), ErrorBadArgument},
      {"flags byte 0x22", 5, Record(0x5022), ResultOk},
      {"flags byte 0x41", 5, Record(0x5041), ResultOk},
      {"flags byte 0x31", 5, Record(0x5031), ErrorBadArgument},
      {"flags byte 0x13", 5, Record(0x5013), ErrorBadArgument},
      {"second 60", 5, Record(0x5011, {20, 2026, 1, 1, 0, 0, 60, 0, 0, 0}), ErrorBadArgument},
      {"hour 24", 5, Record(0x5011, {20, 2026, 1, 1, 24, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"day 32", 5, Record(0x5011, {20, 2026, 1, 32, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
      {"month 13", 5, Record(0x5011, {20, 2026, 13, 1, 0, 0, 0, 0, 0, 0}), ErrorBadArgument},
  };
  for (const auto& c : cases) EXPECT_EQ(ValidateSmsItem(c.target, &c.record), c.result) << c.what;
  // Record leaves the text null and its length 0. The check before the call makes sure of the null
  // text, so that the ResultOk really shows that a missing text is accepted.
  const CA_SMS_DATA noText = Record(0x5011);
  EXPECT_EQ(noText.text, nullptr);
  EXPECT_EQ(ValidateSmsItem(5, &noText), ResultOk) << "the text is not looked at";
  SysFreeString(sender);
}

}  // namespace
