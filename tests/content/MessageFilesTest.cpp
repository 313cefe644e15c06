// The names, the header and the folder paths of a feature phone's message
// files, against the phone's own examples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "content/qel/MessageFileHeader.h"
#include "content/qel/MessageFileName.h"

namespace {

// The length is taken from SysStringLen, not from a terminator, so a stray null inside the name
// would show up as a difference instead of cutting the comparison short.
std::u16string NameOf(const MessageFileNameFields& fields) {
  const platform::BstrOwner name = MakeMessageFileName(fields);
  return std::u16string(name.get(), SysStringLen(name.get()));
}

// The tests run in universal time so that the seconds of a date are fixed.
class MessageFileNames : public testing::Test {
 protected:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // no longer be valid afterwards. A TZ that was unset is kept apart from one that was empty by
  // hadZone_, since both save the same text.
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    savedZone_ = zone != nullptr ? zone : "";
    hadZone_ = zone != nullptr;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
  }
  // A zone that was unset is removed again rather than set to an empty string, which the C library
  // would read as universal time. The closing tzset makes the library take up the restored value
  // for the tests that follow.
  void TearDown() override {
    if (hadZone_) {
      ::setenv("TZ", savedZone_.c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::string savedZone_;
  bool hadZone_ = false;
};

TEST_F(MessageFileNames, TextNamesInThePcLayout) {
  // Midnight of 2 January 1980 is one day after the start of 1980, 86400 seconds or 0x15180, which
  // is where the 00015180 in the expected names comes from. The undated value must give the same
  // eight zeros as a null date.
  const ITEM_DATE_TIME secondDay{20, 1980, 1, 2, 0, 0, 0, 0, 0, 0};
  const ITEM_DATE_TIME undated{20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  struct Case {
    const char* what;
    MessageFileNameFields fields;
    std::u16string expected;
  };
  // The expected names are split field by field. Only the low byte of the second field is written,
  // so 0xFF1F gives 1f. The two part fields appear in the opposite order to the initializer: 2 and
  // 0x0C are written as 0c, then 02. The digit before the address is the first hex digit of its
  // length: 21 characters are 0x15 and give 1, while 3 characters give 3.
  const std::vector<Case> cases = {
      {"no recipient: 42 characters, length digit 0",
       {MessageFileKindText, 1, 5, &undated, 0, 1, 1, nullptr},
       u"000000" u"01" u"00000000" u"00" u"00" u"2" u"1000" u"5" u"000000" u"01" u"01" u"00000" u"0"},
      {"an empty recipient is none",
       {MessageFileKindText, 3, 2, nullptr, 0, 1, 1, u""},
       u"000000" u"03" u"00000000" u"00" u"00" u"2" u"1000" u"2" u"000000" u"01" u"01" u"00000" u"0"},
      {"a recipient of 21 characters: the first digit of 15, then the address (63 characters)",
       {MessageFileKindText, 2, 7, nullptr, 0xA7, 2, 0x0C, u"+35856789123456789123"},
       u"000000" u"02" u"00000000" u"00" u"a7" u"2" u"1000" u"7" u"000000" u"0c" u"02" u"00000" u"1"
       u"+35856789123456789123"},
      {"a time below 0x10000000 keeps its leading zeros",
       {MessageFileKindText, 0xFF1F, 4, &secondDay, 0, 1, 1, u"+12"},
       u"000000" u"1f" u"00015180" u"00" u"00" u"2" u"1000" u"4" u"000000" u"01" u"01" u"00000" u"3" u"+12"},
      {"the multimedia template: no part fields",
       {MessageFileKindMultimedia, 0xFF0A, 7, &secondDay, 9, 3, 4, u"+12"},
       u"000000" u"0a" u"00015180" u"0000" u"1" u"1000" u"7" u"000000000000000" u"3" u"+12"},
  };
  for (const Case& c : cases) {
    const std::u16string name = NameOf(c.fields);
    EXPECT_EQ(name, c.expected) << c.what;
    // The length is checked on its own as well: the fixed part is 42 characters for both
    // templates, and a recipient of 21 characters makes 63.
    EXPECT_EQ(name.size(), MessageFileNameLength + (c.fields.recipient ? std::u16string(c.fields.recipient).size() : 0))
        << c.what;
  }
}

TEST_F(MessageFileNames, StatusOfANewMessage) {
  // Only 2, 4 and 7 are kept as they are; the other values tried here become 5. With 2 as the
  // first argument the result is 7 whatever status was passed.
  const std::vector<std::pair<uint32_t, uint32_t>> statuses = {{0, 5}, {1, 5}, {2, 2}, {3, 5}, {4, 4},
                                                               {5, 5}, {6, 5}, {7, 7}, {9, 5}};
  for (const auto& [status, written] : statuses) {
    EXPECT_EQ(MessageFileNameStatus(1, status), written) << status;
    EXPECT_EQ(MessageFileNameStatus(2, status), 7u) << "the outbox, status " << status;
  }
}

TEST_F(MessageFileNames, RecipientsThatWouldLeaveTheFolderAreRefused) {
  // The list covers a backslash, a slash with dots, a colon, a control character below the space,
  // and 0x7F.
  for (const char16_t* recipient : {u"a\\b", u"../x", u"C:x", u"a\nb", u"a\x7F"}) {
    MessageFileNameFields fields{MessageFileKindText, 1, 5, nullptr, 0, 1, 1, recipient};
    try {
      // The refusal arrives as a thrown uint32_t, not as a return value, so reaching the next line
      // means the recipient was accepted.
      MakeMessageFileName(fields);
      ADD_FAILURE() << "accepted a recipient that names a path";
    } catch (uint32_t code) {
      EXPECT_EQ(code, ErrorBadArgument);
    }
  }
}

TEST_F(MessageFileNames, DeviceNamesRead) {
  // id, time, group key, kind, 5 unread characters, status, 6 more, part count and number.
  const std::u16string name = u"0000abcd" u"00015180" u"01f2" u"2" u"00000" u"4" u"000000" u"03" u"02" u"xyz";
  // The fields lie at fixed positions: id at 0, time at 8, group key at 16, kind at 20, status at
  // 8 + 8 + 4 + 1 + 5 = 26, part count at 33 and part number at 35. The trailing xyz must not
  // disturb them.
  const ParsedMessageFileName parsed = ParseMessageFileName(name.c_str());
  EXPECT_EQ(parsed.messageId, 0xABCDu);
  EXPECT_EQ(parsed.seconds, 0x15180u);
  EXPECT_EQ(parsed.GroupKey, 0x1F2u);
  EXPECT_EQ(parsed.kind, u'2');
  EXPECT_EQ(parsed.status, 4u);
  EXPECT_EQ(parsed.partCount, 3u);
  EXPECT_EQ(parsed.partNumber, 2u);
  ITEM_DATE_TIME date{};
  ASSERT_TRUE(MessageTimeFromName(name.c_str(), date));
  EXPECT_EQ(date.year, 1980);
  EXPECT_EQ(date.month, 1);
  EXPECT_EQ(date.day, 2);
  EXPECT_EQ(date.hour, 0);

  std::u16string other = name;
  other[26] = u'9';
  EXPECT_EQ(ParseMessageFileName(other.c_str()).status, 5u) << "a status other than 2 and 4 reads as read";
  // Text that is not hexadecimal and a name that ends too early both read as 0; neither throws.
  EXPECT_EQ(ParseMessageFileName(u"0000zzzz").messageId, 0u);
  EXPECT_EQ(ParseMessageFileName(u"").partCount, 0u);
  ITEM_DATE_TIME untouched{};
  // A time field of eight zeros means no date, so it is refused and not turned into the first
  // second of 1980.
  EXPECT_FALSE(MessageTimeFromName(u"00000001000000000000", untouched));
}

TEST(MessageFolderPath, PredefinedAndPhoneFolders) {
  EXPECT_EQ(MessageFolderPath(1), u"\\\\C:\\predefmessages\\1");
  EXPECT_EQ(MessageFolderPath(6), u"\\\\C:\\predefmessages\\6");
  // The folder name is the low byte in lowercase hex without a leading zero: 0xFF0A gives a,
  // whereas a file name writes the same byte as 0a.
  EXPECT_EQ(MessageFolderPath(0xFF00 + 10), u"\\\\C:\\predefmessages\\a");
  EXPECT_EQ(MessageFolderPath(0xFF00 + 31), u"\\\\C:\\predefmessages\\1f");
}

// A header of `total` bytes' total length and a payload length, followed by
// `fileBytes - 176` bytes counting up from 0.
std::vector<uint8_t> HeaderFile(uint16_t version, uint32_t payload, uint32_t total, size_t fileBytes,
                                std::u16string address = u"") {
  std::vector<uint8_t> file(fileBytes, 0);
  // Values are stored with the high byte first, so put(4, 10, 4) writes 0, 0, 0, 10. The bound on
  // the file size lets a case ask for a file that ends inside a field; a file of 6 bytes receives
  // only half of the payload length.
  const auto put = [&](size_t offset, uint32_t value, size_t count) {
    for (size_t i = 0; i < count && offset + i < file.size(); ++i) {
      file[offset + i] = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
    }
  };
  put(0, version, 2);
  put(4, payload, 4);
  put(8, total, 4);
  // Forty address units fill bytes 94 to 173, so even the longest address used here ends before
  // the payload at 176.
  for (size_t i = 0; i < address.size(); ++i) put(94 + 2 * i, address[i], 2);
  for (size_t i = 176; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i - 176);
  return file;
}

TEST(MessageFileHeader, PayloadWithinTotalLengthAndFile) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t result;
    size_t payload;
  };
  // A payload is returned only if 176 plus its length fits the total length and the total fits the
  // file. With 10 bytes the limit is 186: a total of 185 gives none, and so does a file of 180.
  // These mismatches still answer ResultOk; only a version that is wrong or cannot be read whole
  // is an error.
  const std::vector<Case> cases = {
      {"an empty file", {}, ResultOk, 0},
      {"version 1", HeaderFile(1, 10, 186, 186), ErrorNotAvailable, 0},
      {"one byte", {2}, ErrorNotAvailable, 0},
      {"payload 10, total 185", HeaderFile(2, 10, 185, 186), ResultOk, 0},
      {"payload 10, total 186", HeaderFile(2, 10, 186, 186), ResultOk, 10},
      {"payload 10, total 186, a longer file", HeaderFile(2, 10, 186, 200), ResultOk, 10},
      {"a header longer than its file", HeaderFile(2, 10, 186, 180), ResultOk, 0},
      {"lengths that wrap past 32 bits", HeaderFile(2, 0xFFFFFFF0, 0x60, 200), ResultOk, 0},
      {"a file too short for the lengths", HeaderFile(2, 0, 0, 6), ResultOk, 0},
      {"an empty payload", HeaderFile(2, 0, 176, 176), ResultOk, 0},
  };
  for (const Case& c : cases) {
    // The vector starts with one byte so that the size check also proves that old contents are
    // cleared, even when the call returns an error.
    std::vector<uint8_t> payload{0xEE};
    EXPECT_EQ(ReadMessageFilePayload(static_cast<uint32_t>(c.file.size()), c.file.data(), payload), c.result)
        << c.what;
    ASSERT_EQ(payload.size(), c.payload) << c.what;
    for (size_t i = 0; i < payload.size(); ++i) EXPECT_EQ(payload[i], i) << c.what;
  }
}

TEST(MessageFileHeader, AddressOnlyFromAWholeHeader) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t result;
    const char16_t* address;
  };
  // The address needs both a file and a total length of at least 176 bytes; 175 in either gives no
  // address but still ResultOk. The case of 40 units leaves no zero unit directly after the
  // address, so the reader has to end the string itself.
  const std::vector<Case> cases = {
      {"+12 in big-endian UTF-16", HeaderFile(2, 0, 176, 176, u"+12"), ResultOk, u"+12"},
      {"40 units without an end", HeaderFile(2, 0, 176, 176, std::u16string(40, u'7')), ResultOk,
       u"7777777777777777777777777777777777777777"},
      {"all zero", HeaderFile(2, 0, 176, 176), ResultOk, nullptr},
      {"version 1", HeaderFile(1, 0, 176, 176, u"+12"), ErrorNotAvailable, nullptr},
      {"a file shorter than the header", HeaderFile(2, 0, 176, 175, u"+12"), ResultOk, nullptr},
      {"a total length below the header", HeaderFile(2, 0, 175, 176, u"+12"), ResultOk, nullptr},
      {"an empty file", {}, ResultOk, nullptr},
  };
  for (const Case& c : cases) {
    platform::BstrOwner address;
    EXPECT_EQ(ReadMessageFileAddress(static_cast<uint32_t>(c.file.size()), c.file.data(), address), c.result)
        << c.what;
    if (c.address == nullptr) {
      EXPECT_EQ(address, nullptr) << c.what;
    } else {
      ASSERT_NE(address, nullptr) << c.what;
      EXPECT_EQ(std::u16string(address.get()), c.address) << c.what;
    }
  }
}

}  // namespace
