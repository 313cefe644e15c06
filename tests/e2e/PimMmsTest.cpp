// Multimedia messages of a feature phone that keeps its messages as files,
// through the PIM exports: the five target paths, listings of the
// multimedia files of a folder, reads of the PDU with status, address and
// the name's time, writes into the exchange folder that the phone takes in,
// deletes by message id, and the identifiers and records refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/PimPhone.h"
#include "e2e/PimMessageFilesWorld.h"
#include "platform/Text.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/MessageFileFixtures.h"
#include "sim/phone/MessageFiles.h"
#include "sim/phone/PhoneFileSystem.h"

namespace e2e {
namespace {

// The zero byte in the middle lets the comparisons below prove that a payload is carried by its
// length and not cut at a terminator.
const std::vector<uint8_t> kPdu = {0x8C, 0x80, 0x98, 'i', 'd', 0, 0x8D, 0x90};

class PimMmsFiles : public PimMessageFilesWorld {
 protected:
  PimMmsFiles() : PimMessageFilesWorld("QEL-MMSF", ContentMms) {}

  // Takes the data by value, because the record needs a pointer to writable bytes that stays valid
  // until the call returns. It writes through the fixture's handle, so the message goes to the
  // folder selected last. Without a date argument the record's date is all zero, its size field
  // included.
  uint32_t Write(uint32_t flags, std::vector<uint8_t> data, PIM_DATE_TIME date = {}) {
    PIM_MMS_DATA record{};
    record.size = PimMmsDataSize;
    record.flags = flags;
    record.date = date;
    record.dataSize = static_cast<uint32_t>(data.size());
    // An empty vector may still give a non-null pointer, so a record without data gets an explicit
    // null.
    record.data = data.empty() ? nullptr : data.data();
    PIM_UID uid;
    // The identifier starts as 0xAB throughout, so zeros afterwards can only come from the call.
    // The check covers refused writes too.
    std::fill(std::begin(uid.bytes), std::end(uid.bytes), 0xAB);
    const uint32_t result = RuvWriteItem(handle_, &uid, ItemDataNative, &record);
    EXPECT_TRUE(IsAll(uid, 0));
    return result;
  }
};

TEST_F(PimMmsFiles, OffersFiveFoldersWithoutTemplates) {
  const std::vector<std::tuple<uint32_t, uint32_t, std::string>> got = TargetPaths(handle_);
  // The order counts in this comparison. The second number is the name's length in characters
  // without a terminator, so "Inbox" gives 5.
  const std::vector<std::tuple<uint32_t, uint32_t, std::string>> expected = {
      {1, 5, "Inbox"}, {2, 6, "Outbox"}, {3, 4, "Sent"}, {4, 7, "Archive"}, {5, 6, "Drafts"}};
  EXPECT_EQ(got, expected);
}

TEST_F(PimMmsFiles, AFolderOfTextMessagesListsNothing) {
  // Files of the other kind fill the folder, so an empty list shows that the kind is filtered.
  Phone().Add(sim::TextMessageFile(1, "text", "+49"));
  Phone().Add(sim::TextMessageFile(1, "more", "+49"));
  EXPECT_TRUE(List().empty());
}

// The name's time is universal time; the record's is the zone's local time.
class PimMmsFilesInZone : public PimMmsFiles, public testing::WithParamInterface<const char*> {};

TEST_P(PimMmsFilesInZone, ReadsThePduWithStatusAddressAndTheNamesTime) {
  const ZoneOfTest zone(GetParam());
  Phone().Add(sim::TextMessageFile(4, "text", "+49"));
  // Folder and status are both 4 here. The next file has status 9 in the same folder, which shows
  // that the flags follow the status and not the folder.
  const sim::MessageFile mail = Phone().Add(sim::MultimediaMessageFile(4, kPdu, "a@b.example", 4, 0x3573b100));
  const sim::MessageFile phone = Phone().Add(sim::MultimediaMessageFile(4, {0x8C, 0x84}, "+4933", 9));
  Select(4);
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 2u);
  EXPECT_EQ(NameOf(uids[0]), mail.DeviceName());
  EXPECT_EQ(NameOf(uids[1]), phone.DeviceName());

  PIM_MMS_DATA record{};
  record.size = PimMmsDataSize;
  ASSERT_EQ(RuvReadItem(handle_, &uids[0], ItemDataNative, &record), ResultOk);
  EXPECT_EQ(std::vector<uint8_t>(record.data, record.data + record.dataSize), kPdu);
  // The status sits in bits 8 to 11: 4 << 8 is 0x400, and status 9 of the second file gives 0x900.
  EXPECT_EQ(record.flags, 0x400u) << "status 4, nothing else";
  ASSERT_EQ(record.addressCount, 1);
  EXPECT_EQ(record.address->kind, AddressEmail);
  EXPECT_EQ(platform::ToUtf8(record.address->address), "a@b.example");
  // 2008-06-01 08:00 universal time.
  const std::tm local = LocalTimeOfNameSeconds(0x3573b100);
  // std::tm counts years from 1900 and months from 0, hence the two offsets.
  EXPECT_EQ(std::make_tuple(record.date.year, record.date.month, record.date.day, record.date.hour,
                            record.date.minute),
            std::make_tuple(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min));
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);
  EXPECT_EQ(record.data, nullptr);
  EXPECT_EQ(record.address, nullptr);

  // A read wants an empty record: one with a preset dataSize is refused in a test further down.
  // Clearing it also keeps the first message's flags and date out of the second check.
  record = PIM_MMS_DATA{};
  record.size = PimMmsDataSize;
  ASSERT_EQ(RuvReadItem(handle_, &uids[1], ItemDataNative, &record), ResultOk);
  EXPECT_EQ(record.flags, 0x900u) << "the digit's low four bits, unchanged";
  ASSERT_EQ(record.addressCount, 1);
  EXPECT_EQ(record.address->kind, AddressPhone);
  EXPECT_EQ(record.date.year, 0) << "a name without a time";
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);

  // The identifier holds a file name without its folder, so the selected folder decides where it
  // is looked up.
  Select(1);
  record = PIM_MMS_DATA{};
  record.size = PimMmsDataSize;
  EXPECT_NE(RuvReadItem(handle_, &uids[0], ItemDataNative, &record), ResultOk) << "the file lies in another folder";
  EXPECT_EQ(record.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Zones, PimMmsFilesInZone, testing::ValuesIn(kReadZones));

TEST_F(PimMmsFiles, ANameTooLongForAnIdentifierIsLeftOut) {
  const sim::MessageFile listed = Phone().Add(sim::MultimediaMessageFile(1, kPdu, "+49"));
  // 127 characters and the terminator do not fit 255 bytes; 126 do.
  std::u16string fits = listed.DeviceName() + std::u16string(126 - 42, u'x');
  std::u16string tooLong = fits + u"y";
  // Done after tooLong was copied, so that only this name changes. Otherwise tooLong cut by its
  // last character would read the same as fits.
  fits[0] = u'f';
  sim::PhoneFileSystem files(*device_, device_->Description());
  // Both files get the content of a listed message, so only the length of the name can decide
  // whether they appear.
  const std::vector<uint8_t> bytes = listed.Bytes();
  for (const std::u16string& name : {fits, tooLong}) {
    files.WriteFile(sim::PhonePath{u'C', {u"predefmessages", u"1", name}}, bytes, 0, 0);
  }
  std::vector<std::u16string> names;
  for (const PIM_UID& uid : List()) names.push_back(NameOf(uid));
  std::sort(names.begin(), names.end());
  std::vector<std::u16string> expected = {listed.DeviceName(), fits};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST_F(PimMmsFiles, AHeaderOfAnotherVersionGivesNoDataButTheNamesFields) {
  sim::MessageFile file = sim::MultimediaMessageFile(1, kPdu, "+49", 4);
  // The version has to change before the file is added to the phone, since the phone receives the
  // file as it stands then.
  file.version = 1;
  Phone().Add(file);
  const PIM_UID uid = List().at(0);
  PIM_MMS_DATA record{};
  record.size = PimMmsDataSize;
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &record), ErrorNotAvailable);
  // The call fails but still fills what the name alone tells, here status 4. Callers must not take
  // a failed read for an untouched record, and freeing such a record succeeds.
  EXPECT_EQ(record.flags, 0x400u);
  EXPECT_EQ(record.data, nullptr);
  EXPECT_EQ(record.addressCount, 0);
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &record), ResultOk);
}

TEST_F(PimMmsFiles, AWriteIsTakenInAndListedLater) {
  ASSERT_EQ(Write(0x200, kPdu), ResultOk);
  const std::vector<sim::MessageFile> files = Phone().Files(1);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].kind, u'1');
  EXPECT_EQ(files[0].status, 2);
  EXPECT_EQ(files[0].payload, kPdu) << "the PDU without a header";
  EXPECT_TRUE(Phone().ExchangeNames().empty()) << "the phone took it in";
  const std::vector<PIM_UID> uids = List();
  ASSERT_EQ(uids.size(), 1u);
  EXPECT_EQ(NameOf(uids[0]), files[0].DeviceName());
  EXPECT_EQ(RuvDeleteItem(handle_, &uids[0]), ResultOk);
  EXPECT_TRUE(Phone().Files(1).empty());
  EXPECT_TRUE(List().empty());
}

TEST_F(PimMmsFiles, AnOutboxWriteIsNamedWithStatusSeven) {
  Select(2);
  // The flags ask for status 2, as in the test above, but the outbox takes precedence over them.
  ASSERT_EQ(Write(0x200, kPdu), ResultOk);
  const std::vector<sim::MessageFile> files = Phone().Files(2);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].status, 7);
}

TEST_F(PimMmsFiles, AWriteWithoutDataWritesNoFile) {
  // The call reports success although nothing reaches the phone, so the result alone does not
  // prove that a file was written.
  EXPECT_EQ(Write(0x200, {}), ResultOk);
  EXPECT_TRUE(Phone().Files(1).empty());
}

TEST_F(PimMmsFiles, AWriteDatedInLocalTimeIsNamedInUniversalTime) {
  // The rule puts the zone one hour ahead of universal time, and two hours ahead from the last
  // Sunday of March to the last Sunday of October. The first of June therefore needs two hours
  // taken off.
  const ZoneOfTest zone("CET-1CEST,M3.5.0,M10.5.0/3");
  ASSERT_EQ(Write(0x500, kPdu, PIM_DATE_TIME{PimDateTimeSize, 2008, 6, 1, 10, 0, 0, 0}), ResultOk);
  const std::vector<sim::MessageFile> files = Phone().Files(1);
  ASSERT_EQ(files.size(), 1u);
  // 2008-06-01 10:00 summer time is 08:00 universal time.
  EXPECT_EQ(files[0].seconds, 0x3573b100u);
  // The name carries the seconds as eight lower-case hexadecimal digits, starting at its ninth
  // character.
  EXPECT_EQ(files[0].DeviceName().substr(8, 8), u"3573b100");
}

TEST_F(PimMmsFiles, RefusesIdentifiersRecordsAndFoldersItCannotServe) {
  Phone().Add(sim::MultimediaMessageFile(1, kPdu, "+49"));
  PIM_UID zeros{};
  PIM_UID ones;
  std::fill(std::begin(ones.bytes), std::end(ones.bytes), 0xFF);
  // The last component is the name of an existing file, so the refusal must come from the path in
  // front of it.
  const PIM_UID traversal = UidOf(u"..\\2\\" + Phone().Files(1)[0].DeviceName());
  const PIM_UID parent = UidOf(u"..");
  for (const PIM_UID* uid : std::initializer_list<const PIM_UID*>{&zeros, &ones, &traversal, &parent}) {
    PIM_MMS_DATA record{};
    record.size = PimMmsDataSize;
    EXPECT_EQ(RuvReadItem(handle_, uid, ItemDataNative, &record), ErrorBadArgument);
    EXPECT_EQ(RuvDeleteItem(handle_, uid), ErrorBadArgument);
  }
  EXPECT_EQ(Phone().Files(1).size(), 1u);

  PIM_MMS_DATA notEmpty{};
  notEmpty.size = PimMmsDataSize;
  notEmpty.dataSize = 1;
  // A listed identifier, so that the refusal can only be due to the record's preset dataSize.
  const PIM_UID uid = List().at(0);
  EXPECT_EQ(RuvReadItem(handle_, &uid, ItemDataNative, &notEmpty), ErrorBadArgument);
  // The handle serves multimedia messages, and a record with the size of a text message record is
  // refused by that field.
  PIM_SMS_DATA wrongSize{};
  wrongSize.size = PimSmsDataSize;
  EXPECT_EQ(RuvFreeItemData(handle_, ItemDataNative, &wrongSize), ErrorBadArgument);

  // 16 is the first number that needs two hexadecimal digits.
  Select(16);
  EXPECT_EQ(Write(0x200, kPdu), ErrorBadArgument) << "the name has one digit for the folder";
  EXPECT_EQ(Phone().Files(1).size(), 1u);
}

// The phone drops a message for a folder it does not have: the folder of a
// handle whose target path was never set (0), and one the phone does not
// list (9), are refused before any file is written.
TEST_F(PimMmsFiles, AFolderThePhoneDoesNotHaveIsRefusedBeforeAnythingIsWritten) {
  // No target path is selected on this handle. The record is built by hand because Write uses the
  // fixture's own handle.
  void* unset = OpenAnotherHandle();
  std::vector<uint8_t> data = kPdu;
  PIM_MMS_DATA record{};
  record.size = PimMmsDataSize;
  record.dataSize = static_cast<uint32_t>(data.size());
  record.data = data.data();
  PIM_UID uid{};
  EXPECT_EQ(RuvWriteItem(unset, &uid, ItemDataNative, &record), ErrorBadArgument);
  EXPECT_EQ(RuvClosePIM(unset), ResultOk);
  Select(9);
  EXPECT_EQ(Write(0x200, kPdu), ErrorBadArgument);
  for (uint8_t folder = 1; folder <= 6; ++folder) EXPECT_TRUE(Phone().Files(folder).empty()) << int{folder};
  EXPECT_TRUE(Phone().ExchangeNames().empty());

  Phone().AddFolder({9, u"Work"});
  // Folder 9 is still selected from before, so the phone's folders are looked up when a message is
  // written and not only when the path is set.
  ASSERT_EQ(Write(0x200, kPdu), ResultOk);
  EXPECT_EQ(Phone().Files(9).size(), 1u);
}

TEST_F(PimMmsFiles, APhoneWithoutMessageFilesHasNoMultimediaMessages) {
  sim::DeviceBuilder("QEL-NOMF", 0x1000001).Capability("Zintra_MSGServer", "0").Build();
  uint32_t media = 1;
  // Any non-null value will do: it shows that a failed open clears the caller's handle.
  void* handle = reinterpret_cast<void*>(0x1234);
  EXPECT_EQ(RuvOpenPIM(u"QEL-NOMF", &media, ContentMms, &handle), ErrorNotSupported);
  EXPECT_EQ(handle, nullptr);
}

}  // namespace
}  // namespace e2e
