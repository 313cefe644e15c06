// The old content file converted into a backup container: the whole file
// byte for byte against a container laid out by hand, and the converter's
// cases around it (record fields, the file index, the progress of writing, a
// write that fails).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>

#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/DEHandlerConvertFile.h"
#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/qvb/PhonebookConversion.h"
#include "backup/qvb/QvbConverter.h"
#include "core/MemoryHelpers.h"
#include "tests/backup/QvbFixture.h"

namespace {

using namespace qvbtest;
using backuptest::Bytes;
using backuptest::ByteBuilder;
using backuptest::SectionLayout;

// Drives the converter from an old file described in memory to a container on disk. Convert
// encodes the description into old.qvb, then calls Init, ReadQvb, WriteXrb and Uninit in that
// order, handing ReadQvb's or WriteXrb's failure to the test. The whole-container test builds its
// expected bytes with the free helpers below, while others look at the sections or at the steps a
// RecordingClient saw. Tests of failed writes and bad arguments call the converter or its driver
// directly, because they need control over single calls.
class QvbConverterTest : public backuptest::ContainerTest {
 protected:
  // Converts `oldFile` into `target`; the answer of the first failing step.
  uint32_t Convert(const QvbFileContents& oldFile, const std::u16string& target, CDEConvertFileNotify* client = nullptr) {
    // Each call writes old.qvb anew, so a test may convert several times as long as it names
    // different targets.
    backuptest::WriteBytesTo(HostFile("old.qvb"), EncodeQvb(oldFile));
    CQvbConverter converter;
    EXPECT_EQ(converter.Init(client), ResultOk);
    QVBConvertInfo info{};
    uint32_t result = converter.ReadQvb(Container("old.qvb").c_str(), &info);
    // Writing is tried only after a successful read; Uninit and FreeConvertInfo below run either
    // way, so a failed read is cleaned up too.
    if (result == ResultOk) result = converter.WriteXrb(target.c_str(), nullptr, nullptr, 0);
    converter.Uninit();
    FreeConvertInfo(info);
    return result;
  }
};

Bytes VersitRecord(std::string_view text) {
  ByteBuilder out;
  // Three 32-bit fields and then the bare text, with no terminator or padding: a text of 5
  // characters makes 12 + 5 = 17 bytes.
  out.U32(24).U32(1).U32(static_cast<uint32_t>(text.size())).Append(BytesOf(text));
  return out.Get();
}

// The vCard the phonebook conversion makes of `record`.
std::string PhonebookCard(const PhonebookRecord& record) {
  // Runs the real phonebook parser on a single record instead of spelling the card out. The
  // whole-container test therefore checks where this card lands and that it is carried over
  // unchanged, not whether its wording is right.
  CSectionVector sections;
  const Bytes content = PhonebookText({record});
  QvbElementOwner element(NewQvbElement());
  element->data = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(content.size()), content.data()));
  element->length = static_cast<uint32_t>(content.size());
  EXPECT_EQ(ParsePhonebookItem(1, &sections, element.get()), ResultOk);
  // The card belongs to sections, which ends with this function, so the text is returned as a
  // copy.
  const QVBElement& card = *sections.FindByGuid(backup::XrbSectionVCard)->GetValueAt(0);
  return std::string(reinterpret_cast<const char*>(card.data), card.length);
}

constexpr char kSentMessage[] =
    "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-BOX:SENTBOX\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nBye\r\nEND:VBODY\r\n"
    "END:VENV\r\nEND:VMSG\r\n";

// The time stamp of the header is the moment of writing; it is copied over.
void TakeTimeStamp(Bytes& expected, const Bytes& actual) {
  // The header's offset is read from byte 20 of the container, and the stamp fills bytes 20 to 27
  // of the header. With the header at 1000, bytes 1020 to 1027 are copied; everything else, the
  // offset included, still has to match.
  const uint64_t header = backuptest::U64At(actual, 20);
  ASSERT_LT(header + 28, actual.size());
  std::copy_n(actual.begin() + static_cast<std::ptrdiff_t>(header + 20), 8,
              expected.begin() + static_cast<std::ptrdiff_t>(header + 20));
}

TEST_F(QvbConverterTest, WritesTheWholeContainer) {
  const PhonebookRecord entry = {{u"200", u"PIT_CONTACT"}, {u"202", u"Max Muster"}, {u"208", u"+4930123"}};
  QvbFileContents oldFile;
  oldFile.version = 3;
  // The order matters: a file belongs to the folder entry before it, so 2.amr comes out under
  // C:\Phone\Sounds\. InfoIndex is the last item and yet names 1.jpg, which comes out as
  // sunset.jpg in Gallery\. 2.amr has no entry there and keeps its own name without the extension.
  oldFile.items = {Folder(u"C:\\Phone\\"),
                TextFile(u"C:\\x\\card.vcf", kCard),
                TextFile(u"event.vcs", kEvent),
                TextFile(u"1.jpg", "JPEG-BYTES", 1700000000),
                TextFile(u"inbox.vms", kMessage),
                File(u"PHONEBOOK", PhonebookText({entry})),
                Folder(u"C:\\Phone\\Sounds\\"),
                TextFile(u"2.amr", "AMR", 0),
                TextFile(u"sent.vms", kSentMessage),
                File(u"Language", Utf16Bytes(u"English")),
                File(u"InfoIndex", InfoIndexOf({u"x", u"\\vGallery\\vsunset.jpg"}))};
  ASSERT_EQ(Convert(oldFile, Container()), ResultOk);
  const Bytes actual = backuptest::ReadBytesOf(HostFile());

  const std::string phonebookCard = PhonebookCard(entry);
  // The card from card.vcf and the one from the phonebook share a section, in item order, although
  // other items lie between them.
  const SectionLayout cards{backup::XrbSectionVCard,
                            Concat(Concat(ByteBuilder().U32(2).Get(), VersitRecord(kCard)), VersitRecord(phonebookCard)),
                            {}};
  const SectionLayout events{backup::XrbSectionVCalendar, Concat(ByteBuilder().U32(1).Get(), VersitRecord(kEvent)), {}};
  // The file data lies after the files section's header (44 bytes), its count
  // and the sub-item id.
  const uint64_t filesOffset = 116 + (44 + cards.freeData.size()) + (44 + events.freeData.size());
  // Sections lie back to back from byte 116, each a 44-byte header plus its data. If cards held
  // 300 bytes and events 200, the files section would start at 116 + 344 + 244 = 704 and the first
  // content at 704 + 52 = 756.
  const uint64_t firstContent = filesOffset + 44 + 4 + 4;
  // Unix seconds become FILETIME: 11644473600 seconds lie between 1601 and 1970, and a second has
  // 10000000 ticks of 100 ns. 1700000000 gives 133444736000000000.
  const uint64_t fileTime1 = (1700000000ull + 11644473600ull) * 10000000ull;
  // A time of 0 is converted like any other and stored as the start of 1970, not as a zero.
  const uint64_t fileTime0 = 11644473600ull * 10000000ull;
  ByteBuilder index;
  index.U32(1).U32(2);
  // The position counts from the start of the container, not of the sub-item, so a size change in
  // an earlier section shifts it. The closing 10 is the length of "JPEG-BYTES".
  index.U64(firstContent).String(u"Gallery\\").String(u"sunset.jpg").U32(0x700).U32(10);
  // The time goes in as two 32-bit halves, the high one first.
  index.U32(static_cast<uint32_t>(fileTime1 >> 32)).U32(static_cast<uint32_t>(fileTime1)).U32(0x4745504A);
  // The contents are joined without padding, so the second file starts 10 bytes after the first
  // and is 3 bytes long.
  index.U64(firstContent + 10).String(u"C:\\Phone\\Sounds\\").String(u"2").U32(0x700).U32(3);
  index.U32(static_cast<uint32_t>(fileTime0 >> 32)).U32(static_cast<uint32_t>(fileTime0)).U32(0x00524D41);
  const SectionLayout files{backup::XrbSectionPhoneFiles,
                            ByteBuilder().U32(2).Get(),
                            {{0x1001, BytesOf("JPEG-BYTESAMR")}, {0x1002, index.Get()}},
                            2};
  // Builds a message folder's payload: its name, a count of 1 and the single message as a Versit
  // record.
  const auto folderItem = [](std::u16string_view name, std::string_view text) {
    ByteBuilder payload;
    payload.String(name).U32(1).Append(VersitRecord(text));
    return payload.Get();
  };
  const SectionLayout messages{
      backup::XrbSectionVMsg, {}, {{1, folderItem(u"Inbox", kMessage)}, {3, folderItem(u"Sent", kSentMessage)}}};
  // The sections are listed in the order in which their first items occur; the offsets computed
  // above hold only for this order.
  backuptest::HandMadeContainer container({cards, events, files, messages});
  backup::XrbMasks masks{};
  for (const GUID& guid : {backup::XrbSectionVCard, backup::XrbSectionVCalendar, backup::XrbSectionPhoneFiles,
                           backup::XrbSectionVMsg}) {
    backup::FoldSectionIntoMasks(guid, masks);
  }
  Bytes expected =
      container.WithHeader({u"", oldFile.firstDeviceString, oldFile.secondDeviceString, u"", u"English"}, 0, masks);
  // Equal sizes are needed before TakeTimeStamp, which checks its range against actual alone but
  // writes into expected.
  ASSERT_EQ(actual.size(), expected.size());
  TakeTimeStamp(expected, actual);
  EXPECT_EQ(actual, expected);

  // A restore compares the old file's first device string.
  backuptest::FileInfoOwner info;
  ASSERT_EQ(backuptest::ReadFileInfo(Container(), info), ResultOk);
  EXPECT_EQ(std::u16string(info.deviceIdentity), oldFile.firstDeviceString);
}

TEST_F(QvbConverterTest, WritesSectionsInTheOrderOfTheirFirstItems) {
  QvbFileContents oldFile;
  // The second event joins the section opened by the first, so five items make three sections.
  oldFile.items = {Folder(u"F"), TextFile(u"e.vcs", kEvent), TextFile(u"5.bin", "abc"), TextFile(u"c.vcf", kCard),
                TextFile(u"e2.vcs", kEvent)};
  RecordingClient client;
  ASSERT_EQ(Convert(oldFile, Container(), &client), ResultOk);
  CFileAccess reader;
  ASSERT_EQ(reader.Open(Container().c_str(), FileAccessRead), ResultOk);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(reader.GetFileInfo(&info), ResultOk);
  ASSERT_EQ(info.sectionCount, 3u);
  const GUID order[] = {backup::XrbSectionVCalendar, backup::XrbSectionPhoneFiles, backup::XrbSectionVCard};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(info.sections[i].contentBits, backup::SectionKindOf(order[i]).contentBits) << i;
    EXPECT_EQ(info.sections[i].subBits, backup::SectionKindOf(order[i]).subBits) << i;
  }
  // Reading: Begin, one step per item; writing: one per section, then End.
  const std::vector<std::string> seen = {"8:6400:0",  "8:6656:20", "8:6656:40", "8:6656:60", "8:6656:80",
                                         "8:6656:100", "8:6656:0", "8:6656:33", "8:6656:66", "8:6912:0"};
  // Five items advance reading by 20 each. In writing, a section's step comes once it is written
  // but counts only the sections before it: 0, 100 / 3 = 33, 200 / 3 = 66. The value 100 is
  // therefore not reached before the end step.
  EXPECT_EQ(client.seen, seen);
}

TEST_F(QvbConverterTest, AnEmptyOldFileGivesAHeaderAlone) {
  RecordingClient client;
  ASSERT_EQ(Convert(QvbFileContents{}, Container(), &client), ResultOk);
  backuptest::FileInfoOwner info;
  ASSERT_EQ(backuptest::ReadFileInfo(Container(), info), ResultOk);
  EXPECT_EQ(info.sectionCount, 0u);
  // With no items and no sections, no percentage step comes between the first step and the last.
  EXPECT_EQ(client.seen, (std::vector<std::string>{"8:6400:0", "8:6912:0"}));
  // Nobody to tell: the same file.
  ASSERT_EQ(Convert(QvbFileContents{}, Container("quiet.xrb")), ResultOk);
  // Sizes are compared instead of bytes because the two headers may carry different time stamps.
  EXPECT_EQ(backuptest::ReadBytesOf(HostFile("quiet.xrb")).size(), backuptest::ReadBytesOf(HostFile()).size());
}

TEST_F(QvbConverterTest, AWriteThatFailsInsideASectionDeletesTheFile) {
  QvbFileContents oldFile;
  // The card's section fits under the 16 KiB cap set below, while the 64 KiB file cannot, so the
  // write breaks off in the second section.
  oldFile.items = {Folder(u"F"), TextFile(u"c.vcf", kCard), File(u"1.bin", Bytes(64 * 1024, 0x42))};
  // Written before the child sets its cap, since the old file itself is larger than 16 KiB.
  backuptest::WriteBytesTo(HostFile("old.qvb"), EncodeQvb(oldFile));
  const std::u16string source = Container("old.qvb");
  const std::u16string target = Container();
  // The signal setting and the size limit apply to a whole process, so a child takes them and
  // later tests can still write large files. Its return code tells which step went wrong, 0
  // meaning none.
  const int code = platform_test::RunInChild([&] {
    // Every file this process writes is capped; a write beyond fails.
    std::signal(SIGXFSZ, SIG_IGN);
    // With SIGXFSZ ignored, a write beyond the limit returns an error instead of ending the
    // process, which lets the converter handle it.
    const rlimit limit{16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    RecordingClient client;
    CQvbConverter converter;
    if (converter.Init(&client) != ResultOk) return 1;
    QVBConvertInfo info{};
    if (converter.ReadQvb(source.c_str(), &info) != ResultOk) return 2;
    const uint32_t written = converter.WriteXrb(target.c_str(), nullptr, nullptr, 0);
    converter.Uninit();
    FreeConvertInfo(info);
    // The last two steps seen are checked next. The 0 was told after the first section; a second
    // section written in full would have added 50.
    if (written == ResultOk) return 3;
    // The first section was written; the second failed, and the end is told.
    if (client.seen.back() != "8:6912:0" || client.seen[client.seen.size() - 2] != "8:6656:0") return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(std::filesystem::exists(HostFile()));
}

TEST_F(QvbConverterTest, RefusesMissingArguments) {
  CQvbConverter converter;
  ASSERT_EQ(converter.Init(nullptr), ResultOk);
  EXPECT_EQ(converter.WriteXrb(nullptr, nullptr, nullptr, 0), ErrorBadPointer);
  EXPECT_EQ(converter.ReadQvb(nullptr, nullptr), ErrorBadPointer);
  converter.Uninit();
  // The path is given but the info pointer is null, and the answer is about the pointer, not about
  // the file.
  EXPECT_EQ(converter.ReadQvb(Container("old.qvb").c_str(), nullptr), ErrorBadPointer) << "after Uninit";
}

TEST_F(QvbConverterTest, TheConversionDriverRefusesUnusableArguments) {
  CDEHandlerConvertFile driver;
  EXPECT_EQ(driver.SetNotify(nullptr), ErrorBadPointer);
  const platform::BstrOwner source(SysAllocString(Container("old.qvb").c_str()));
  // The request borrows the string from source, which has to outlive every call below.
  ConversionRequest request{sizeof(ConversionRequest), source.get(), nullptr, nullptr, nullptr, nullptr, 0};
  ConversionRequest noSource{sizeof(ConversionRequest), nullptr, nullptr, nullptr, nullptr, nullptr, 0};
  BSTR newPath = nullptr;
  BSTR oldPath = nullptr;
  // This call and the next three each spoil a single argument, so no refusal can hide behind
  // another.
  EXPECT_EQ(driver.ConvertFile(nullptr, &newPath, &oldPath), ErrorBadPointer);
  EXPECT_EQ(driver.ConvertFile(&noSource, &newPath, &oldPath), ErrorBadPointer);
  EXPECT_EQ(driver.ConvertFile(&request, nullptr, &oldPath), ErrorBadPointer);
  EXPECT_EQ(driver.ConvertFile(&request, &newPath, nullptr), ErrorBadPointer);
  EXPECT_EQ(driver.MakeTempName(&noSource), ErrorBadPointer);
  // The only MakeTempName call so far was refused, so the driver has no temporary file to put in
  // place.
  EXPECT_EQ(driver.ReplaceFiles(&request, &newPath, &oldPath), ErrorBadPointer) << "no temporary path";
  // A missing old file: the reader's failure comes back unchanged.
  EXPECT_EQ(driver.ConvertFile(&request, &newPath, &oldPath), ErrorFileNotFound);
  // After a failure both outputs are still null, so the caller has no string to free.
  EXPECT_EQ(newPath, nullptr);
  EXPECT_EQ(oldPath, nullptr);
}

}  // namespace
