// The stored forms of the item-level records, byte for byte, and their
// reader's bounds: nothing read from a section reaches past it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ContainerTestSupport.h"
#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"

namespace {

using backuptest::ByteBuilder;
using backuptest::Bytes;

// Checks the stored records against hand-built bytes instead of checking writer and reader against
// each other, so a matching mistake in both would still show. One fixture helper lets a callback
// write into a new notes section, then reopens the file and returns the raw payload. The other
// stores given bytes and lets a callback read them through a ContentRecordReader. Both go through
// a container file on disk, closed and opened again between the two halves. The tests are mostly
// tables of cases fed to these helpers.
class ContentTransferRecordsTest : public backuptest::ContainerTest {
 protected:
  // The payload that `write` puts into a fresh notes section.
  Bytes Written(const std::function<void(CFileAccess&)>& write) {
    {
      // The inner scope ends the writing object before a second one opens the same path, so the
      // bytes compared come from the closed file.
      CFileAccess file;
      EXPECT_EQ(file.Open(Container().c_str(), FileAccessCreate), 0u);
      EXPECT_EQ(file.BeginSection(backup::XrbSectionNotes), 0u);
      write(file);
      EXPECT_EQ(file.CloseSection(), 0u);
      EXPECT_EQ(file.Close(), 0u);
    }
    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), 0u);
    EXPECT_EQ(file.OpenSection(backup::XrbSectionNotes), 0u);
    // Right after OpenSection the position is the first payload byte, so the distance to the
    // section end is the payload length: 12 for a versit record without text.
    const uint64_t begin = file.GetPosition();
    Bytes payload(file.GetSectionEnd() - begin);
    // An empty vector may give a null data pointer, so an empty payload is returned without a
    // read.
    if (!payload.empty()) {
      EXPECT_EQ(file.ReadAt(begin, static_cast<uint32_t>(payload.size()), payload.data()), 0u);
    }
    return payload;
  }

  // Runs `read` over a notes section whose payload is `payload`; its result.
  uint32_t ReadBack(const Bytes& payload, const std::function<void(backup::ContentRecordReader&)>& read) {
    {
      CFileAccess file;
      EXPECT_EQ(file.Open(Container().c_str(), FileAccessCreate), 0u);
      EXPECT_EQ(file.BeginSection(backup::XrbSectionNotes), 0u);
      if (!payload.empty()) {
        EXPECT_EQ(file.WriteBytes(static_cast<uint32_t>(payload.size()), payload.data()), 0u);
      }
      EXPECT_EQ(file.CloseSection(), 0u);
      EXPECT_EQ(file.Close(), 0u);
    }
    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessRead), 0u);
    EXPECT_EQ(file.OpenSection(backup::XrbSectionNotes), 0u);
    backup::ContentRecordReader reader(file);
    // The callback returns nothing, so a failed read reaches the test only as the code Guarded
    // returns: 0 when the callback ran through, ErrorBadSection when a read asked for too much.
    return core::Guarded([&] { read(reader); });
  }
};

// The value initialisation zeroes whatever is not set here. AppendTime spells out the same moment
// as bytes, so the two must change together.
ITEM_DATE_TIME SampleTime() {
  ITEM_DATE_TIME time{};
  time.size = 20;
  time.year = 2024;
  time.month = 3;
  time.day = 9;
  time.hour = 14;
  time.minute = 5;
  time.second = 59;
  time.utcOffset = 60;
  time.periodOffset = -60;
  return time;
}

// The fields add up to the leading size: 4 + 2 + 5 single bytes + 1 zero byte + 4 + 4 = 20. The
// zero after the seconds stands between them and the offsets. The offset of -60 is stored in two's
// complement, as 0xFFFFFFC4.
ByteBuilder& AppendTime(ByteBuilder& bytes) {
  return bytes.U32(20).U16(2024).U8(3).U8(9).U8(14).U8(5).U8(59).U8(0).U32(60).U32(static_cast<uint32_t>(-60));
}

TEST_F(ContentTransferRecordsTest, EachRecordKindIsStoredFieldByField) {
  uint8_t text[] = {'B', 'E', 'G', 'I', 'N'};
  uint8_t pdu[] = {0x8C, 0x84, 0x98};
  BSTR address = SysAllocString(u"+4912");
  // The expected bytes fix the stored kind of AddressPhone as 2, behind the size 16 and before the
  // string.
  ITEM_ADDRESS oneAddress{16, AddressPhone, address};
  const ITEM_DATE_TIME time = SampleTime();
  struct Case {
    const char* what;
    std::function<uint32_t(CFileAccess&)> write;
    Bytes expected;
  };
  // Pointers are not part of the stored form; the data they lead to follows its length. The first
  // versit is 12 header bytes plus 5 text bytes, 17 in all, with no terminator. The address count
  // of a multimedia record takes a single byte, unlike the four-byte lengths.
  const Case cases[] = {
      {"versit with text",
       [&](CFileAccess& f) { return backup::WriteVersitRecord(f, VERSIT_DATA{24, 7, 5, text}); },
       ByteBuilder().U32(24).U32(7).U32(5).U8('B').U8('E').U8('G').U8('I').U8('N').Get()},
      {"versit without text: its 12 header bytes only",
       [&](CFileAccess& f) { return backup::WriteVersitRecord(f, VERSIT_DATA{24, 0, 0, nullptr}); },
       ByteBuilder().U32(24).U32(0).U32(0).Get()},
      {"note", [&](CFileAccess& f) { return backup::WriteNoteRecord(f, 16, u"Milk"); },
       ByteBuilder().U32(16).String(u"Milk").Get()},
      {"multimedia without addresses: the time right after the count",
       [&](CFileAccess& f) {
         return backup::WriteMmsRecord(f, CA_MMS_DATA{56, 0x1200, 0, nullptr, time, 3, pdu});
       },
       AppendTime(ByteBuilder().U32(56).U32(0x1200).U8(0)).U32(3).U8(0x8C).U8(0x84).U8(0x98).Get()},
      {"multimedia with one address",
       [&](CFileAccess& f) {
         // The address goes between the count and the time. A PDU length of 0 ends the record, so
         // the null data pointer has nothing to supply.
         return backup::WriteMmsRecord(f, CA_MMS_DATA{56, 0x2400, 1, &oneAddress, time, 0, nullptr});
       },
       AppendTime(ByteBuilder().U32(56).U32(0x2400).U8(1).U32(16).U32(2).String(u"+4912")).U32(0).Get()},
      {"folder sub-item: id, name, count, records",
       [&](CFileAccess& f) {
         // The sub-item's id appears in the section payload ahead of what is written into it, and
         // ending the sub-item adds nothing behind the records.
         f.BeginSubItem(0x2002);
         f.WriteString(u"Inbox");
         f.WriteDWord(1);
         // A length of 2 stores just "BE" of the five-byte text, so the length decides and not the
         // array.
         backup::WriteVersitRecord(f, VERSIT_DATA{24, 0, 2, text});
         return f.EndSubItem();
       },
       ByteBuilder().U32(0x2002).String(u"Inbox").U32(1).U32(24).U32(0).U32(2).U8('B').U8('E').Get()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starting at 1 keeps a write that never ran from passing as a success.
    uint32_t result = 1;
    EXPECT_EQ(Written([&](CFileAccess& file) { result = c.write(file); }), c.expected);
    EXPECT_EQ(result, 0u);
  }
  // The cases capture the address by reference, so the string can be freed only after the loop has
  // run them.
  SysFreeString(address);
}

TEST_F(ContentTransferRecordsTest, RecordsReadBackAsStored) {
  // Three different records lie back to back, so each read must end exactly at its record's last
  // byte or the next one starts at the wrong place.
  const Bytes payload = AppendTime(ByteBuilder()
                                       .U32(16)
                                       .U32(7)
                                       .U32(3)
                                       .U8('a')
                                       .U8('b')
                                       .U8('c')
                                       .U32(16)
                                       .String(u"Note")
                                       .U32(56)
                                       .U32(0x1200)
                                       .U8(1)
                                       .U32(16)
                                       .U32(1)
                                       .String(u"a@b"))
                            .U32(2)
                            .U8(0xAA)
                            .U8(0xBB)
                            .Get();
  EXPECT_EQ(ReadBack(payload,
                     [](backup::ContentRecordReader& reader) {
                       const backup::StoredVersit versit = reader.ReadVersit();
                       // Another writer's size field travels on unchanged.
                       EXPECT_EQ(versit.data.size, 16u);
                       EXPECT_EQ(versit.data.reserved, 7u);
                       // A failed ASSERT leaves just this callback, before the three bytes below
                       // are touched. The text has no terminator, so its length is passed on
                       // explicitly.
                       ASSERT_EQ(versit.data.length, 3u);
                       EXPECT_EQ(std::string(reinterpret_cast<const char*>(versit.data.text), 3), "abc");
                       const backup::StoredNote note = reader.ReadNote();
                       EXPECT_EQ(note.size, 16u);
                       EXPECT_EQ(std::u16string(note.text.get()), u"Note");
                       backup::StoredMms mms;
                       reader.ReadMms(mms);
                       EXPECT_EQ(mms.data.flags, 0x1200u);
                       ASSERT_EQ(mms.data.addressCount, 1u);
                       EXPECT_EQ(mms.data.addresses[0].kind, 1u);
                       EXPECT_EQ(std::u16string(mms.data.addresses[0].address), u"a@b");
                       EXPECT_EQ(mms.data.date.year, 2024);
                       EXPECT_EQ(mms.data.date.periodOffset, -60);
                       ASSERT_EQ(mms.data.dataSize, 2u);
                       EXPECT_EQ(mms.data.data[1], 0xBB);
                       // Nothing left over shows that the three reads together consumed the whole
                       // payload.
                       EXPECT_EQ(reader.Remaining(), 0u);
                     }),
            0u);
}

TEST_F(ContentTransferRecordsTest, NothingReadReachesPastTheSection) {
  struct Case {
    const char* what;
    Bytes payload;
    std::function<void(backup::ContentRecordReader&)> read;
  };
  // Each payload promises more than it holds. A versit length near the 32-bit maximum has one byte
  // behind it, and the short header has 8 of its 12 bytes. The count of 1000 is followed by 12
  // bytes, room for one empty versit. The 200 addresses need at least 8 bytes each for size and
  // kind, but 30 remain. The PDU claims 100 bytes and has 10, and the skip wants 5 of 4.
  const Case cases[] = {
      {"a versit text longer than what is left", ByteBuilder().U32(24).U32(0).U32(0xFFFFFFF0).U8('x').Get(),
       [](backup::ContentRecordReader& r) { r.ReadVersit(); }},
      {"a versit header cut short", ByteBuilder().U32(24).U32(0).Get(),
       [](backup::ContentRecordReader& r) { r.ReadVersit(); }},
      {"a count of records that cannot follow", ByteBuilder().U32(1000).Zeros(12).Get(),
       [](backup::ContentRecordReader& r) { r.ReadCount(backup::XrbVersitMinimum); }},
      {"a note string longer than what is left", ByteBuilder().U32(16).U16(40).U16('a').Get(),
       [](backup::ContentRecordReader& r) { r.ReadNote(); }},
      {"an address count that cannot follow", ByteBuilder().U32(56).U32(0).U8(200).Zeros(30).Get(),
       [](backup::ContentRecordReader& r) {
         backup::StoredMms mms;
         r.ReadMms(mms);
       }},
      {"a multimedia PDU longer than what is left",
       AppendTime(ByteBuilder().U32(56).U32(0).U8(0)).U32(100).Zeros(10).Get(),
       [](backup::ContentRecordReader& r) {
         backup::StoredMms mms;
         r.ReadMms(mms);
       }},
      {"a skip past the end", ByteBuilder().U32(1).Get(), [](backup::ContentRecordReader& r) { r.Skip(5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadBack(c.payload, c.read), ErrorBadSection);
  }
}

}  // namespace
