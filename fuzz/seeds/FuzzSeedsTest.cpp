// The seed corpora of the fuzz targets that read what a phone or the root
// folder holds: the replies a simulated phone gives through the connectivity
// layer, the answers of the device-information server and the registry file
// the install step writes. Run with RUV_WRITE_FUZZ_SEEDS set to the corpus
// folder (fuzz/corpus) to write them; without it the test checks that every
// reply reads back from its bytes to the same bytes, so that the seeds and the
// targets' readers agree.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "content/qel/PhoneBookMessages.h"
#include "content/qel/CalendarMessages.h"
#include "core/device/AccessMethods.h"
#include "core/vesk/VeskCatalogue.h"
#include "fuzz/VeskReplyBytes.h"
#include "outside/DeviceInfoServer.h"
#include "platform/Com.h"
#include "backup/families/DEContentFileWrapper.h"
#include "sim/phone/BackupDescription.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/Install.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/SmsStore.h"
#include "vesk/VeskTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz::FuzzBytes;
using fuzz::FuzzBytesWriter;

// The serial opens the connection and keys the transfer-log settings, while the identity, the
// third of the device's strings, keys the capability questions. A query that mixes them up asks
// for another device.
constexpr char kSerial[] = "QEL-SEEDS";
constexpr char kIdentity[] = "ID-QEL-SEEDS";

// Only the 0x0B values below pass a numberType; for the rest it stays 0.
sim::PhonebookValue Text(uint8_t type, std::u16string text, uint8_t numberType = 0) {
  sim::PhonebookValue value;
  value.type = type;
  value.text = std::move(text);
  value.numberType = numberType;
  return value;
}

// The members go by position: id, number, text, date. Each of these three helpers fills the id and
// one other member and leaves the others empty, so a new member in the middle would shift them
// all.
sim::CalendarValue Number(uint16_t id, uint32_t number) { return {id, number, {}, {}}; }
sim::CalendarValue CalendarText(uint16_t id, std::u16string text) { return {id, 0, std::move(text), {}}; }
// The value after the hour is fixed at 30 and those behind it at 0, so dates built here differ
// only in year, month, day and hour.
sim::CalendarValue At(uint16_t id, uint16_t year, uint8_t month, uint8_t day, uint8_t hour) {
  return {id, 0, {}, CALENDAR_DATE_TIME{year, month, day, hour, 30, 0, 0, 0, 0}};
}

// Gives each test a fresh simulated phone with an open connection to it. The helpers send requests
// over that connection, write the replies in the byte layout the fuzz targets read and hand the
// result to Keep.
class FuzzSeeds : public vesktest::LayerTest {
 protected:
  // The order matters: COM and the layer come up first, then the phone is built, then the
  // connection is opened by the phone's serial. A failed assertion here keeps the test body from
  // running, so the tests can rely on connection_.
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    vesktest::SetLayerPath(vesktest::BinModule("VeskAPI64.dll"));
    ASSERT_EQ(VeskAPI_Initialize(VeskCallerVersion, 0), ResultOk);
    // The same setting path is given several times, once for each text. DeviceInformationServer
    // asks for such a path by its parts, so "Yerl\Ext\XNam\Phone\XVal" here and the arguments of
    // QuerySetting there must be changed together.
    device_.emplace(sim::DeviceBuilder(kSerial, sim::FeaturePhoneDeviceType)
                        .Strings("maker", "model", kIdentity, "QEL-SEEDS-handle")
                        .Capability("Zintra_MSGServer", "1")
                        .Capability("Zintra_CalendarServer", "B")
                        .Setting("Yerl\\Version", "1")
                        .Setting("Yerl\\Ext\\XNam\\Phone\\XVal", "Folder=C:\\predeflogs\\")
                        .Setting("Yerl\\Ext\\XNam\\Phone\\XVal", "MemType=Dev")
                        .Setting("Yerl\\Ext\\XNam\\Phone\\XVal", "ExcludeFolder=\\\\C:\\predefmessages\\")
                        .Setting("Yerl\\Ext\\XNam\\MemoryCard\\XVal", "Folder=E:\\Logs\\")
                        .Setting("Yerl\\Ext\\XNam\\MemoryCard\\XVal", "MemType=Card")
                        .Build());
    connection_ = Open(kSerial);
    ASSERT_NE(connection_, nullptr);
  }
  // Undoes SetUp backwards. The phone is a member and lasts until the fixture is destroyed, so it
  // is still there while the connection closes.
  void TearDown() override {
    VeskCloseConnection(connection_);
    CoUninitialize();
    LayerTest::TearDown();
  }

  // The reply comes back in the record that carried the request. Whatever the reply allocates is
  // then the caller's to free, with the release that belongs to that message.
  uint32_t Send(uint32_t message, void* record) { return VeskSendMessage(connection_, message, record); }

  // A seed of `target`, written where RUV_WRITE_FUZZ_SEEDS says.
  void Keep(const std::string& target, const std::string& name, const Bytes& bytes) {
    // A fatal assertion leaves only this function: an empty seed fails the test and is not
    // written, but the calling test goes on to its next seed.
    ASSERT_FALSE(bytes.empty()) << target << "/" << name;
    seeds_[target + "/" + name] = bytes;
    // Looked up only once the seed is built, so a run without the variable still sends every
    // request and checks every status.
    const char* folder = std::getenv("RUV_WRITE_FUZZ_SEEDS");
    if (folder == nullptr) return;
    const std::filesystem::path file = std::filesystem::path(folder) / target / name;
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps line-feed bytes unchanged. An existing seed of the same name is truncated
    // first, so a shorter new one keeps no tail of the old.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }

  // The walk of one memory as the phonebook target reads it.
  Bytes PhonebookWalk(uint8_t memory) {
    // The stream starts with the memory flag and two information replies, followed by what the
    // walk produces. For the SIM that is 1, the SIM's information, then the phone memory's.
    FuzzBytesWriter out;
    out.U8(memory == PhonebookMemorySim ? 1 : 0);
    // For the phone memory the list names the same memory twice and its information is written
    // twice. That keeps the layout the same for both flags.
    for (uint8_t infoMemory : {memory, PhonebookMemoryPhone}) {
      PHONEBOOK_INFO_MSG info{PhonebookInfoMsgSize, infoMemory, 0, {}, nullptr};
      EXPECT_EQ(Send(VeskMsgPhonebookInfo, &info), ResultOk);
      fuzz::WritePhonebookInfo(out, info);
      FreePhoneBookInfo(info);
    }
    PHONEBOOK_ENTRY_MSG form{};
    form.size = PhonebookListingMsgSize;
    form.one = 1;
    form.listing = 1;
    form.memory = memory;
    // Stands between the walk and the phone and records each exchange: one status byte, 0 for
    // success, 1 for an empty place, 2 for anything else, with the entry following only after a 0.
    // The walk gets the status unchanged. The cast holds only while each message the walk sends
    // carries a PHONEBOOK_ENTRY_MSG.
    const auto send = [&](uint32_t message, void* record) {
      const uint32_t status = Send(message, record);
      out.U8(status == ResultOk ? 0 : status == PhonebookStatusEmpty ? 1 : 2);
      if (status == ResultOk) fuzz::WritePhonebookEntry(out, *static_cast<PHONEBOOK_ENTRY_MSG*>(record));
      return status;
    };
    // These fixed bytes stand for the content of every picture field; no picture is fetched from
    // the phone.
    const Bytes picture = {0xFF, 0xD8, 0xFF, 0xE0, 'p', 'i', 'c'};
    // The callback writes to the same stream as send, so pictures land in the order of the walk.
    // An entry with one picture field adds a byte 1 and a block of seven bytes; an entry without
    // one adds nothing.
    EXPECT_EQ(WalkPhonebook(send, form, MapPhoneBookError,
                            [&](const PHONEBOOK_ENTRY_MSG& reply) {
                              for (uint8_t i = 0; i < reply.fieldCount; ++i) {
                                if (reply.fields[i].type != PhonebookTypePicture) continue;
                                out.U8(1);
                                out.Block(picture.data(), picture.size());
                              }
                              return uint32_t{ResultOk};
                            }),
              ResultOk);
    return out.Bytes();
  }

  Bytes CalendarEntry(uint32_t location) {
    CALENDAR_ENTRY_MSG reply{CalendarReadMsgSize, location, 0, {}, nullptr};
    EXPECT_EQ(Send(VeskMsgCalendarRead, &reply), ResultOk);
    // Holds the reply's texts until the function returns, by which time the writer has turned them
    // into bytes of its own.
    const CalendarMessageTexts texts{reply};
    FuzzBytesWriter out;
    fuzz::WriteCalendarEntry(out, reply);
    return out.Bytes();
  }

  // The folder list, then every part of the message at the folder's locations.
  Bytes SmsFolderAndMessage(uint8_t folder) {
    // No count of parts is written after the folder list, so a reader must take parts until the
    // input ends. The archive seed, for example, is the list and then two parts.
    FuzzBytesWriter out;
    SMS_FOLDER_LIST_MSG list{};
    // Bound while the list is still empty, so that it covers whatever the request puts there, on
    // every way out of the function.
    const FolderListRelease<SMS_FOLDER_LIST_MSG> release{list};
    EXPECT_EQ(Send(VeskMsgSmsFolderList, &list), ResultOk);
    fuzz::WriteSmsFolderList(out, list);
    SMS_LIST_MSG locations{};
    locations.folder = folder;
    locations.mask = SmsListMask;
    EXPECT_EQ(Send(VeskMsgSmsList, &locations), ResultOk);
    // The location array comes with the reply and is freed here after the loop. A folder without
    // messages has a count of 0 and leaves only the folder list in the seed.
    const platform::TaskMemOwner<uint16_t> owned(locations.locations);
    for (uint16_t i = 0; i < locations.count; ++i) {
      // A new part on each turn keeps fields of one reply out of the next request.
      fuzz::SmsReadPart part;
      part.message.size = SmsReadRecordSize;
      part.message.folder = folder;
      // Locations are taken from the listing, not counted up, because a folder's messages need not
      // lie at consecutive places.
      part.message.location = owned.get()[i];
      part.message.status = 1;
      EXPECT_EQ(Send(VeskMsgSmsRead, &part.message), ResultOk);
      fuzz::WriteSmsPart(out, part.message);
    }
    return out.Bytes();
  }

  std::optional<sim::Device> device_;
  VeskConnection connection_ = nullptr;
  std::map<std::string, Bytes> seeds_;
};

// Reads `bytes` with `read` and writes the reply again.
template <class Reply>
Bytes Reread(const Bytes& bytes, void (*read)(FuzzBytes&, Reply&), void (*write)(FuzzBytesWriter&, const Reply&),
             const std::function<void(Reply&)>& release) {
  // The reply must be released after it is written, since the writer still reads its texts. Bytes
  // that `read` leaves over are missing from the result, so comparing it with the input also
  // catches a reader that stops early.
  FuzzBytes input(bytes.data(), bytes.size());
  Reply reply{};
  read(input, reply);
  FuzzBytesWriter out;
  write(out, reply);
  release(reply);
  return out.Bytes();
}

// Three walks: a phone memory with many kinds of field, a SIM with one entry, and the same SIM
// emptied.
TEST_F(FuzzSeeds, PhonebookWalks) {
  sim::PhonebookStore store(*device_);
  sim::PhonebookValue address;
  address.type = PhonebookTypeAddress;
  address.address = {u"PO 1", u"Flat 2", u"High Street 3", u"Springfield", u"State", u"12345"};
  sim::PhonebookValue birthday;
  birthday.type = PhonebookTypeDate;
  birthday.date = {1980, {5, 17, 0, 0}};
  sim::PhonebookValue picture;
  picture.type = PhonebookTypePicture;
  // The id only fills the field; PhonebookWalk adds its own fixed bytes whatever the id is.
  picture.pictureId = 7;
  store.Add({{PhonebookMemoryPhone, 0, 0,
              {Text(0x07, u"Ada Lovelace"), Text(0x0B, u"+441234567", 2), Text(0x0B, u"0207 946 0000", 10),
               Text(0x08, u"ada@example.org"), address, birthday, picture, Text(0x2C, u"Engine notes")}},
             {PhonebookMemoryPhone, 0, 0, {Text(0x46, u"Grace"), Text(0x47, u"Hopper"), Text(0x0B, u"555", 1)}},
             {PhonebookMemorySim, 0, 0, {Text(0x07, u"SIM friend"), Text(0x0B, u"+3581234", 1)}}});
  Keep("PhonebookReplyReader", "phone-memory", PhonebookWalk(PhonebookMemoryPhone));
  Keep("PhonebookReplyReader", "sim-memory", PhonebookWalk(PhonebookMemorySim));
  // Must come after the SIM seed is taken. The walk of a memory without entries is still expected
  // to end with ResultOk, which PhonebookWalk checks.
  store.Clear(PhonebookMemorySim);
  Keep("PhonebookReplyReader", "empty-sim", PhonebookWalk(PhonebookMemorySim));
}

TEST_F(FuzzSeeds, CalendarEntries) {
  sim::CalendarStore store(*device_);
  // The first member of each entry is the location by which the loop below reads it back.
  store.Add(std::vector<sim::CalendarEntry>{
      {1, CalendarListFirst,
       {Number(CalendarIdEntryType, 1), CalendarText(CalendarIdText1, u"Planning"),
        CalendarText(CalendarIdText2, u"Room 4"), At(CalendarIdDateTime1, 2026, 3, 2, 9),
        At(CalendarIdDateTime2, 2026, 3, 2, 10), Number(CalendarIdCode, 2)}},
      {2, CalendarListFirst,
       {Number(CalendarIdEntryType, 3), CalendarText(CalendarIdText1, u"Call home"), Number(CalendarIdNumber, 12345),
        At(CalendarIdDateTime1, 2026, 4, 1, 18)}},
      {3, CalendarListSecond,
       {Number(CalendarIdEntryType, 7), Number(CalendarIdKind2First, 3), Number(CalendarIdKind2Second, 1),
        CalendarText(CalendarIdText1, u"Buy milk"), At(CalendarIdDateTime3Second, 2026, 5, 9, 12)}},
      {4, NotesEntryKind, {Number(CalendarIdEntryType, 1), CalendarText(CalendarIdText1, u"A note")}}});
  // The names follow the locations less one: location 3 is names[2], the to-do. A further entry
  // needs a name here and a higher bound in the loop.
  const char* names[] = {"meeting", "call", "to-do", "note"};
  for (uint32_t location = 1; location <= 4; ++location) {
    Keep("CalendarReplyReader", names[location - 1], CalendarEntry(location));
  }
}

TEST_F(FuzzSeeds, TextMessageStore) {
  sim::SmsPart single;
  single.folder = SmsFolderInbox;
  single.timeStamp = {0x42, 0x30, 0x51, 0x90, 0x03, 0x00, 0x40};
  single.first = {SmsAddressOtherParty, sim::SmsNumberField("+4912345")};
  single.second = {SmsAddressServiceCentre, sim::SmsNumberField("+447700900000")};
  // In all the parts of this test udl equals the number of user data bytes: 2 here, 4 and 8 below.
  single.udl = 2;
  single.userData = {0xC8, 0x34};
  // Starts as a copy, so both addresses stay those of the first message.
  sim::SmsPart ucs2 = single;
  ucs2.folder = SmsFolderSent;
  ucs2.kind = SmsKindOutgoing;
  ucs2.alphabet = SmsDeviceAlphabetUcs2;
  // This part has a date and no time stamp, while the others have a time stamp and no date set
  // here. The read-back test sets both at once.
  ucs2.timeStamp.clear();
  ucs2.date = sim::SmsDate{2026, 1, 2, 3, 4, 5, 0, 0};
  ucs2.udl = 4;
  ucs2.userData = {0x00, 0x48, 0x04, 0x10};
  // Both halves start as the inbox message and differ from each other only in the sixth user data
  // byte, i + 1, which gives 1 and 2. The cast is needed because i + 1 is an int, which a braced
  // list of bytes does not accept.
  std::vector<sim::SmsPart> split(2, single);
  for (uint8_t i = 0; i < 2; ++i) {
    split[i].folder = SmsFolderArchive;
    split[i].firstOctet = SmsFirstOctetSplit;
    split[i].udl = 8;
    split[i].userData = {0x05, 0x00, 0x03, 0x2A, 0x02, static_cast<uint8_t>(i + 1), 0xC2, 0x00};
  }
  sim::SmsStore store(*device_);
  // All four parts are in the store before the first seed is taken, so each seed's folder list is
  // read from the full store, while its parts come from one folder alone.
  store.Add(std::vector<sim::SmsPart>{single, ucs2, split[0], split[1]});
  Keep("SmsStoreReplyReader", "inbox-gsm", SmsFolderAndMessage(SmsFolderInbox));
  Keep("SmsStoreReplyReader", "sent-ucs2-dated", SmsFolderAndMessage(SmsFolderSent));
  Keep("SmsStoreReplyReader", "archive-concatenated", SmsFolderAndMessage(SmsFolderArchive));
}

TEST_F(FuzzSeeds, DeviceInformationServer) {
  platform::ComRef<IDeviceInfoServer> server;
  ASSERT_EQ(CoCreateInstance(CLSID_DeviceInfoServer, nullptr, CLSCTX_INPROC_SERVER, IID_IDeviceInfoServer,
                             reinterpret_cast<void**>(server.Put())),
            S_OK);
  const platform::BstrOwner identity(SysAllocString(platform::Utf8ToUtf16(kIdentity).c_str()));
  // The capability answers, as the decision for each device type asks them.
  const uint8_t deviceTypes[] = {0, 1};
  // Each seed is the type byte and then a result and a text for each question. Both types put
  // their questions to the same simulated phone, so the seeds differ by what is asked, not by who
  // answers.
  for (const uint8_t type : deviceTypes) {
    FuzzBytesWriter out;
    out.U8(type);
    // The names asked for are not recorded, so the answers only make sense in the order
    // DecideAccessMethods asks. If that order changes, the seeds have to be written again.
    const core::CapabilityQuery ask = [&](const char16_t* name) {
      core::CapabilityAnswer answer;
      BSTR value = nullptr;
      const platform::BstrOwner question(SysAllocString(name));
      answer.result = server->GetCapability(identity.get(), question.get(), &value);
      // The answer takes ownership of the string; the plain pointer written next stays valid
      // because the answer still holds it.
      answer.value.reset(value);
      out.U32(static_cast<uint32_t>(answer.result));
      out.Bstr(value);
      return answer;
    };
    DEVICE_ACCESS_INFO decided{};
    // Called for the questions it asks; the decision itself is not kept.
    core::DecideAccessMethods(type == 0 ? DeviceTypeQel : DeviceTypeVorA, ask, decided);
    Keep("DeviceCapabilities", type == 0 ? "feature-phone" : "smartphone", out.Bytes());
  }
  // The transfer-log settings of both memories, then folders the find meets.
  platform::ComRef<IDeviceInfoSettings> settings;
  ASSERT_EQ(server->QueryInterface(IID_IDeviceInfoSettings, reinterpret_cast<void**>(settings.Put())), S_OK);
  // Follows the order in which YerlSettingsReader takes its input: a count and texts for each
  // memory, the log's memory name, then folders up to the end.
  FuzzBytesWriter out;
  for (const char16_t* memory : {u"Phone", u"MemoryCard"}) {
    const auto text = [](const char16_t* value) { return platform::BstrOwner(SysAllocString(value)); };
    SAFEARRAY* answer = nullptr;
    // The setting is asked for by serial, unlike the capabilities above. The strings are
    // temporaries that live until the call has returned.
    ASSERT_EQ(settings->QuerySetting(text(platform::Utf8ToUtf16(kSerial).c_str()).get(), text(u"Yerl").get(),
                                     text(u"Ext").get(), text(u"XNam").get(), text(memory).get(), nullptr,
                                     text(u"XVal").get(), &answer),
              S_OK);
    const platform::SafeArrayOwner owned(answer);
    LONG lower = 0;
    LONG upper = -1;
    SafeArrayGetLBound(answer, 1, &lower);
    SafeArrayGetUBound(answer, 1, &upper);
    // Bounds 0 and 2 give 3; the starting values 0 and -1 give 0 if no bounds can be read. The
    // count must stay below 0xFF, which the reader takes for no answer at all.
    out.U8(static_cast<uint8_t>(upper - lower + 1));
    for (LONG i = lower; i <= upper; ++i) {
      BSTR element = nullptr;
      ASSERT_EQ(SafeArrayGetElement(answer, &i, &element), S_OK);
      // SafeArrayGetElement hands out a copy of the string, so each element is freed here, apart
      // from the array.
      const platform::BstrOwner value(element);
      out.Bstr(value.get());
    }
  }
  // The same text as in the phone memory's "MemType=Dev" setting.
  out.Text(u"Dev");
  // The first folder lies below the phone's ExcludeFolder, the other two do not, so the seed holds
  // paths from both sides of the filter.
  for (const char16_t* folder : {u"\\\\C:\\predefmessages\\1\\", u"\\\\C:\\predefgallery\\", u"\\\\E:\\Images\\"}) {
    out.Text(folder);
  }
  Keep("YerlSettingsReader", "phone-and-card", out.Bytes());
}

TEST_F(FuzzSeeds, RootRegistryFile) {
  // The install step has to run first, as it writes the file read here. If the file cannot be
  // opened, the bytes are empty and Keep fails the test.
  sim::EnsureRootInstalled();
  std::ifstream file(Path("registry.txt"), std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration. The stream buffer
  // iterators copy each byte, white space included.
  const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  Keep("RegistryFileReader", "installed-root", bytes);
}

// The default smartphone's description as the phone keeps it, one with every
// rule of one content, and one whose paths would leave the phone.
TEST_F(FuzzSeeds, BackupDescriptions) {
  const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
  const Bytes phone = bytes(sim::BackupDescriptionText(sim::DefaultBackupDescription()));
  CDEContentFileWrapper reader;
  // The default description has to be accepted by the real reader before it is kept. The two below
  // are kept without being parsed.
  ASSERT_EQ(reader.Parse(phone.data(), static_cast<uint32_t>(phone.size())), ResultOk);
  Keep("BackupDescriptionReader", "default-smartphone.xml", phone);
  // The paths start with two backslashes, one or none, and "\\c:\DATA\Cache\" differs in case from
  // "\C:\Data\", so a reader's path clean-up and comparison both get work.
  Keep("BackupDescriptionReader", "one-content.xml",
       bytes(sim::BackupDescriptionText({{"CONTACTS",
                                          {{"\\\\C:\\a.db", "C:\\b"}, {"\\C:\\Data\\"}},
                                          {{"\\\\C:\\u.idx"}, {"\\\\C:\\Unit\\"}},
                                          {{"\\\\C:\\Data\\x"}, {"\\\\c:\\DATA\\Cache\\"}}}})));
  // Covers parent steps, a server share, a forward slash, a second colon, an empty folder and a
  // single-dot folder, with the middle group of rules left empty.
  Keep("BackupDescriptionReader", "hostile-paths.xml",
       bytes(sim::BackupDescriptionText({{"FULL",
                                          {{"\\\\C:\\..\\..\\etc\\passwd", "\\\\server\\share"},
                                           {"\\\\C:\\a/b\\", "\\\\C:\\a:b\\", ""}},
                                          {},
                                          {{}, {"\\\\C:\\System\\.\\"}}}})));
}

TEST_F(FuzzSeeds, RepliesReadBackToTheirOwnBytes) {
  sim::PhonebookValue address;
  address.type = PhonebookTypeAddress;
  // Empty lines between filled ones show whether each keeps its place when read back.
  address.address = {u"", u"", u"Street 1", u"Town", u"", u"99"};
  // Add returns the locations it gave out, and the read below asks for the first.
  const uint16_t location =
      sim::PhonebookStore(*device_).Add({{PhonebookMemoryPhone, 0, 0, {Text(0x07, u"Ada"), address}}}).front();
  PHONEBOOK_ENTRY_MSG read{0, PhonebookReadAt, 1, 0, PhonebookMemoryPhone, location, {}, 0, 0, {}, nullptr};
  ASSERT_EQ(Send(VeskMsgPhonebookRead, &read), ResultOk);
  FuzzBytesWriter entry;
  fuzz::WritePhonebookEntry(entry, read);
  // Freed before the bytes are read again, so the second pass depends on the written bytes alone.
  FreePhoneBookReadMessage(&read);
  // The reply type is spelled out because it cannot be deduced from a lambda passed for a
  // std::function.
  EXPECT_EQ(Reread<PHONEBOOK_ENTRY_MSG>(entry.Bytes(), fuzz::ReadPhonebookEntry, fuzz::WritePhonebookEntry,
                                        [](PHONEBOOK_ENTRY_MSG& reply) { FreePhoneBookReadMessage(&reply); }),
            entry.Bytes());

  PHONEBOOK_INFO_MSG info{PhonebookInfoMsgSize, PhonebookMemoryPhone, 0, {}, nullptr};
  ASSERT_EQ(Send(VeskMsgPhonebookInfo, &info), ResultOk);
  FuzzBytesWriter infoBytes;
  fuzz::WritePhonebookInfo(infoBytes, info);
  FreePhoneBookInfo(info);
  EXPECT_EQ(Reread<PHONEBOOK_INFO_MSG>(infoBytes.Bytes(), fuzz::ReadPhonebookInfo, fuzz::WritePhonebookInfo,
                                       [](PHONEBOOK_INFO_MSG& reply) { FreePhoneBookInfo(reply); }),
            infoBytes.Bytes());

  sim::CalendarStore(*device_).Add(sim::CalendarEntry{
      1, CalendarListFirst,
      {Number(CalendarIdEntryType, 1), CalendarText(CalendarIdText1, u"x"), At(CalendarIdDateTime1, 2026, 1, 1, 8)}});
  const Bytes calendar = CalendarEntry(1);
  EXPECT_EQ(Reread<CALENDAR_ENTRY_MSG>(calendar, fuzz::ReadCalendarEntry, fuzz::WriteCalendarEntry,
                                       [](CALENDAR_ENTRY_MSG& reply) { FreeCalendarRecordTexts(&reply); }),
            calendar);

  sim::SmsPart part;
  part.folder = SmsFolderInbox;
  part.timeStamp = {0x42, 0x30, 0x51, 0x90, 0x03, 0x00, 0x40};
  part.first = {SmsAddressOtherParty, sim::SmsNumberField("+4912345")};
  // Set together with the time stamp, and with a nonzero seventh value where the dated seed has 0,
  // so losing either form or that value would change the bytes.
  part.date = sim::SmsDate{2026, 1, 2, 3, 4, 5, 60, 0};
  part.udl = 2;
  part.userData = {0xC8, 0x34};
  sim::SmsStore(*device_).Add(std::vector<sim::SmsPart>{part});
  const Bytes store = SmsFolderAndMessage(SmsFolderInbox);
  // Read step by step, not through Reread, because the stream holds two records of different
  // types: the folder list, then the part.
  FuzzBytes input(store.data(), store.size());
  FuzzBytesWriter again;
  SMS_FOLDER_LIST_MSG list{};
  const FolderListRelease<SMS_FOLDER_LIST_MSG> release{list};
  fuzz::ReadSmsFolderList(input, list);
  fuzz::WriteSmsFolderList(again, list);
  fuzz::SmsReadPart readPart;
  fuzz::ReadSmsPart(input, readPart.message);
  fuzz::WriteSmsPart(again, readPart.message);
  // One message was stored, so the input must end after one part; a second part or a miscounted
  // field would leave bytes over.
  EXPECT_TRUE(input.AtEnd());
  EXPECT_EQ(again.Bytes(), store);
}

}  // namespace
