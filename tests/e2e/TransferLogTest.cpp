// Transfer logs through the exports: the PC-side log a find checks, creates,
// reads to skip what an earlier transfer fetched and extends at its end; the
// phone-side logs uploaded per memory; and logs a hostile hand wrote.
#include <algorithm>
#include <cstdlib>

#include "e2e/FileFindingWorld.h"
#include "sim/phone/WriteJournal.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Each key is set twice per memory in `TwoMemoryPhone`, once with a `Folder=` text and once with a
// `MemType=` text, so the two texts together describe where that memory's log goes.
constexpr const char* kPhoneSettings = "Yerl\\Ext\\XNam\\Phone\\XVal";
constexpr const char* kCardSettings = "Yerl\\Ext\\XNam\\MemoryCard\\XVal";

// Sets an environment variable for one test.
class ScopedSetting {
 public:
  // The last argument of 1 makes `setenv` replace a value that is already there. The name is kept
  // as a bare pointer for the destructor, so it has to outlive the object; the callers here pass
  // literals.
  ScopedSetting(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedSetting() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Fixture that keeps everything a find needs for its log: the path in both encodings and the
// options object. Tests go through `BeginWithLog` when they examine an open find, and through
// `FindAndFetch` when only the result of a whole transfer counts.
class TransferLog : public FileFinding {
 protected:
  void SetUp() override {
    FileFinding::SetUp();
    logFolder_ = PcFolder("logs");
    target_ = PcFolder("target");
    // The UTF-8 path serves the test's own reading and writing, the UTF-16 copy made from it is
    // what the exports receive. Both must name the same file, so change them together.
    logPath_ = (logFolder_ / "transfer.xml").string();
    logPathText_ = platform::Utf8ToUtf16(logPath_);
  }

  // A find with the log options over `folder`, the log at the test's path.
  uint32_t BeginWithLog(void* session, const std::u16string& folder, uint32_t bits, void** find) {
    // The options live in the fixture, so they still exist after this method returns and while the
    // find is open. Each call destroys the options of the call before, so end one find before
    // beginning the next.
    options_ = std::make_unique<FindOptions>(bits);
    // This points into `logPathText_` without copying it, so that string must not change while the
    // options are in use.
    options_->options.logPath = logPathText_.c_str();
    *find = nullptr;
    return IEFindFileBegin(session, folder.c_str(), options_->Get(), find);
  }

  // Fetches every entry of the find into the target folder, then ends it.
  Names FetchAllAndEnd(void* find) {
    Names fetched;
    // Any result other than `ResultOk` ends the loop, an error as well as the end of the list. A
    // find that stops early therefore shows up only as missing names, which is why callers compare
    // the returned list or the log.
    while (true) {
      FileRecord record;
      record.owner = find;
      if (IEFindFileNext(find, &record.info) != ResultOk) break;
      record.SetTarget(target_.string());
      // A failed fetch is recorded but does not stop the loop, and its name is still returned: the
      // list holds what was found and tried.
      EXPECT_EQ(IEFetchFile(find, &record.info, 0), ResultOk) << record.Name();
      fetched.push_back(record.Name());
    }
    EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
    return fetched;
  }

  // One find with the log options that fetches everything it finds.
  Names FindAndFetch(void* session, const std::u16string& folder, uint32_t bits) {
    void* find = nullptr;
    // `ASSERT_EQ` can't be used in a function that returns a value, so a failed begin is recorded
    // here and the null check below leaves with an empty list.
    EXPECT_EQ(BeginWithLog(session, folder, bits, &find), ResultOk);
    if (find == nullptr) return {};
    return FetchAllAndEnd(find);
  }

  std::string Log() const { return ReadAll(logPath_); }
  // Opening the stream truncates an older log, and binary mode keeps the bytes exactly as given,
  // which the UTF-16 case needs. The temporary stream closes at the end of the statement, so the
  // text is on disk before a find begins.
  void WriteLog(const std::string& text) const { std::ofstream(logPath_, std::ios::binary) << text; }

  // The path is relative and uses forward slashes, as in "Logs/x.tfr"; with a leading slash,
  // `operator/` would drop the drive folder. The device is used unchecked, so the serial must
  // belong to a phone already built.
  static fs::path PhoneFile(const std::string& serial, char drive, const std::string& path) {
    return sim::FindDevice(std::string_view(serial))->DriveFolder(drive) / path;
  }
  static std::vector<fs::path> PhoneLogs(const std::string& serial, char drive, const std::string& folder) {
    std::vector<fs::path> logs;
    const fs::path where = PhoneFile(serial, drive, folder);
    // A missing folder counts as one without logs; `directory_iterator` would throw on it. The
    // order of the iteration is unspecified, so callers should not rely on it when there is more
    // than one log.
    if (!fs::exists(where)) return logs;
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.path().extension() == ".tfr") logs.push_back(entry.path());
    }
    return logs;
  }

  // The value of the first attribute of that name in the text.
  static std::string AttributeOf(const std::string& text, const std::string& name) {
    // The leading space keeps a search for `name` from matching the end of `source-name`.
    const size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos) return "<none>";
    // The 3 covers the space, the equals sign and the opening quote: for `transfer-start`, 14
    // characters long, the value begins 17 characters after the match.
    const size_t start = at + name.size() + 3;
    return text.substr(start, text.find('"', start) - start);
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  }

  // As a member it is set before `SetUp` runs and stays until the fixture is destroyed. The value
  // turns up as `storage-device-name` in the logs and as the first part of the phone-side file
  // names.
  ScopedSetting computer_{"COMPUTERNAME", "OFFICE7"};
  fs::path logFolder_;
  fs::path target_;
  std::string logPath_;
  std::u16string logPathText_;
  std::unique_ptr<FindOptions> options_;
};

TEST_F(TransferLog, AMissingLogIsCreatedBeforeTheListing) {
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone).File("C:\\Data\\a.jpg", "a").Build();
  void* session = OpenSession("QEL-LOG");
  void* find = nullptr;
  ASSERT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionLocalLog, &find), ResultOk);
  // Read while the find is open and before any entry is asked for, so the text can only come from
  // the begin itself.
  const std::string created = Log();
  const std::string start = AttributeOf(created, "transfer-start");
  // Fifteen characters is the length of a stamp like 20090304T050607. The value is then taken over
  // into the expected text, so the comparison below fixes everything in the log except the stamp.
  EXPECT_EQ(start.size(), 15u);
  EXPECT_EQ(created, "<?xml version=\"1.0\"?><transfer-log><transfer-details device-id=\"QEL-LOG\" transfer-start=\"" +
                         start +
                         "\" storage-device-name=\"OFFICE7\" storage-device-type=\"PC\" application-name=\"tests\" "
                         "version=\"1.0\"/><folder-listings/></transfer-log>");
  EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
}

TEST_F(TransferLog, TheLogOptionsCheckTheLogFirst) {
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone).File("C:\\Data\\a.jpg", "a").Build();
  void* session = OpenSession("QEL-LOG");
  void* find = nullptr;
  // No log path is set here, and the phone-side option alone is enough to make that a bad
  // argument.
  FindOptions withoutPath(IEOptionDeviceLog);
  EXPECT_EQ(IEFindFileBegin(session, u"\\\\C:\\Data\\", withoutPath.Get(), &find), ErrorBadArgument);
  EXPECT_EQ(find, nullptr);
  const std::string later =
      "<?xml version='1.0'?><transfer-log><transfer-details version=\"2.0\"/><folder-listings/></transfer-log>";
  WriteLog(later);
  // Each option is tried by itself, so a log of version 2.0 has to stop the begin even when the
  // find would only read it or only upload to the phone. The check after the loop shows that none
  // of the three touched the file.
  for (uint32_t bit : {IEOptionLocalLog, IEOptionDeviceLog, IEOptionSkipTransferred}) {
    SCOPED_TRACE(bit);
    EXPECT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", bit, &find), ErrorCancelled);
    EXPECT_EQ(find, nullptr);
  }
  EXPECT_EQ(Log(), later);
  // The same layout with version 1.0 and no XML declaration is accepted, so it was the version
  // that stopped the finds above.
  WriteLog("<transfer-log><transfer-details version=\"1.0\"/><folder-listings/></transfer-log>");
  EXPECT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionLocalLog, &find), ResultOk);
  EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
  // Text that is no document is replaced by a new log.
  WriteLog("not xml");
  EXPECT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionLocalLog, &find), ResultOk);
  EXPECT_EQ(AttributeOf(Log(), "version"), "1.0");
  EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
}

// A log over the size limit is neither read nor replaced: the find does not begin.
TEST_F(TransferLog, ALogOverTheSizeLimitEndsTheBeginAndIsKept) {
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone).File("C:\\Data\\a.jpg", "a").Build();
  void* session = OpenSession("QEL-LOG");
  // `TheLogOptionsCheckTheLogFirst` shows that this very text is accepted at its normal size, so a
  // refusal here can only come from the limit.
  const std::string log = "<transfer-log><transfer-details version=\"1.0\"/><folder-listings/></transfer-log>";
  WriteLog(log);
  // One byte less than the log's length puts the log just over the limit. The setting must be in
  // place before the begin and is removed when the test leaves this scope, even after a failure.
  ScopedSetting limit("RUVAPI_TRANSFER_LOG_LIMIT", std::to_string(log.size() - 1));
  for (uint32_t bit : {IEOptionLocalLog, IEOptionSkipTransferred}) {
    SCOPED_TRACE(bit);
    void* find = nullptr;
    EXPECT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", bit, &find), ErrorCancelled);
    EXPECT_EQ(find, nullptr);
  }
  EXPECT_EQ(Log(), log);
}

TEST_F(TransferLog, FetchedFilesAreLoggedOncePerName) {
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone)
      .File("C:\\Data\\Images\\a.jpg", "aa", 0x700, {}, 128806167670000000ull)  // 2009-03-04 05:06:07 UTC
      .File("C:\\Data\\Images\\b.jpg", "bbb")
      .Build();
  void* session = OpenSession("QEL-LOG");
  EXPECT_EQ(FindAndFetch(session, u"\\\\C:\\Data\\Images\\", IEOptionLocalLog), (Names{"a.jpg", "b.jpg"}));
  const std::string first = Log();
  EXPECT_EQ(Count(first, "<folder-listing "), 1u);
  // The PC log names the folder without its drive and with a trailing backslash; the phone-side
  // logs leave that backslash off. The size of 2 is the length of the content "aa".
  EXPECT_NE(first.find("<folder-listing source-folder-name=\"\\Data\\Images\\\"><file source-name=\"a.jpg\" "
                       "modified=\"20090304T050607Z\" size=\"2\"/><file source-name=\"b.jpg\""),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("previous-transfer"), std::string::npos);
  // Fetched again, under names that differ in case: the entries are updated.
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone).File("C:\\Data\\Images\\A.JPG", "aaaa", 0x700, {}, Day(3)).Build();
  // The rebuilt phone holds only `A.JPG`, so whatever the log still says about `b.jpg` comes from
  // the first transfer.
  void* again = OpenSession("QEL-LOG");
  EXPECT_EQ(FindAndFetch(again, u"\\\\C:\\Data\\Images\\", IEOptionLocalLog), (Names{"A.JPG"}));
  const std::string second = Log();
  // Two entries mean that `A.JPG` took the place of `a.jpg` and that `b.jpg` was kept although the
  // phone no longer has it. Matching by exact case would give three.
  EXPECT_EQ(Count(second, "<file "), 2u) << second;
  // The new entry carries the new spelling, size and time: "aaaa" gives 4, and `Day(3)` is 4
  // January 2026 because `Day(0)` falls on 1 January.
  EXPECT_NE(second.find("<file source-name=\"A.JPG\" modified=\"20260104T000000Z\" size=\"4\"/>"), std::string::npos)
      << second;
}

TEST_F(TransferLog, KeepPreviousListsOnlyTheLatestFind) {
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone)
      .File("C:\\One\\a.jpg", "a")
      .File("C:\\One\\b.jpg", "b")
      .File("C:\\Two\\c.jpg", "c")
      .Build();
  void* session = OpenSession("QEL-LOG");
  const uint32_t keep = IEOptionLocalLog | IEOptionKeepPrevious;
  FindAndFetch(session, u"\\\\C:\\One\\", keep);
  const std::string first = Log();
  EXPECT_EQ(Count(first, "<previous-transfer>"), 1u);
  // The list holds the PC paths of the fetched files, not their phone names, and is the last child
  // of the root element.
  EXPECT_NE(first.find("<previous-transfer><file path=\"" + target_.string() + "\\a.jpg\"/><file path=\"" +
                       target_.string() + "\\b.jpg\"/></previous-transfer></transfer-log>"),
            std::string::npos)
      << first;
  FindAndFetch(session, u"\\\\C:\\Two\\", keep);
  const std::string second = Log();
  // The closing tag directly after `c.jpg` proves that the two files of the first find are gone
  // from the list and not merely followed by the new one.
  EXPECT_NE(second.find("<previous-transfer><file path=\"" + target_.string() + "\\c.jpg\"/></previous-transfer>"),
            std::string::npos)
      << second;
  // Without the option the list stays as it was.
  FindAndFetch(session, u"\\\\C:\\One\\", IEOptionLocalLog);
  const std::string third = Log();
  // Compares everything from the list to the end of the text. This find fetched `a.jpg` and
  // `b.jpg` again, so a list updated without the option would differ from the one holding `c.jpg`.
  EXPECT_EQ(third.substr(third.find("<previous-transfer>")), second.substr(second.find("<previous-transfer>")));
}

TEST_F(TransferLog, TheSkipLeavesOutWhatAnEarlierFindFetchedUnchanged) {
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone)
      .File("C:\\Data\\same.jpg", "same", 0x700, {}, Day(1))
      .File("C:\\Data\\resized.jpg", "old", 0x700, {}, Day(1))
      .File("C:\\Data\\touched.jpg", "touched", 0x700, {}, Day(1))
      .Build();
  void* session = OpenSession("QEL-LOG");
  const uint32_t logAndSkip = IEOptionLocalLog | IEOptionSkipTransferred;
  // With no log there yet, the skip has nothing to leave out, and all three files are fetched and
  // logged.
  EXPECT_EQ(FindAndFetch(session, u"\\\\C:\\Data\\", logAndSkip).size(), 3u);
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone)
      .File("C:\\Data\\same.jpg", "same", 0x700, {}, Day(1))
      .File("C:\\Data\\resized.jpg", "longer", 0x700, {}, Day(1))
      .File("C:\\Data\\touched.jpg", "touched", 0x700, {}, Day(2))
      .File("C:\\Data\\new.jpg", "new", 0x700, {}, Day(1))
      .Build();
  void* find = nullptr;
  ASSERT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionSkipTransferred, &find), ResultOk);
  // Size and time must both match for a skip: `resized.jpg` keeps its time but grows from 3 to 6
  // bytes, `touched.jpg` keeps its size but moves to `Day(2)`. Both return along with the unlogged
  // `new.jpg`, and only `same.jpg` is left out.
  EXPECT_EQ(FoundNames(find), (Names{"new.jpg", "resized.jpg", "touched.jpg"}));
  EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
}

// One log text and the names a skipping find should still return for it. `found` must be in sorted
// order, because the test sorts the actual names before comparing.
struct HandWrittenCase {
  const char* layout;
  std::string bytes;
  Names found;
};

// Widens ASCII to little-endian UTF-16 behind the mark FF FE, so "<" becomes 3C 00. It doesn't
// convert characters beyond ASCII.
std::string Utf16WithMark(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  // The braces matter: they build a string of the two characters, while parentheses would ask for
  // `c` copies of the zero byte.
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

// Logs other programs or hands wrote are read by their tree, whatever the layout.
TEST_F(TransferLog, LogsInOtherLayoutsAreRead) {
  // The entries differ in what they prove: the capitals show that folder and file names match
  // without regard to case, an entry without a time matches on size alone, and a size of "1x"
  // matches nothing, so `badsize.jpg` is found again.
  const std::string entries =
      "<folder-listing source-folder-name=\"\\DATA\\\">"
      "<file source-name=\"KEPT.JPG\" size=\"1\" modified=\"20260102T000000Z\"/>"
      "<file source-name=\"noTime.jpg\" size=\"1\"/>"
      "<file source-name=\"badsize.jpg\" size=\"1x\"/>"
      "</folder-listing>";
  const std::string details = "<transfer-details version=\"1.0\"/>";
  const HandWrittenCase cases[] = {
      {"compact", "<transfer-log>" + details + "<folder-listings>" + entries + "</folder-listings></transfer-log>",
       {"badsize.jpg", "other.jpg"}},
      {"indented with an encoding declaration",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<transfer-log>\n  " + details + "\n  <folder-listings>\n    " +
           entries + "\n  </folder-listings>\n</transfer-log>\n",
       {"badsize.jpg", "other.jpg"}},
      {"UTF-16 with a byte-order mark",
       Utf16WithMark("<?xml version='1.0' encoding='UTF-16'?><transfer-log>" + details + "<folder-listings>" + entries +
                     "</folder-listings></transfer-log>"),
       {"badsize.jpg", "other.jpg"}},
      {"a listing of another folder", "<transfer-log>" + details +
           "<folder-listings><folder-listing source-folder-name=\"\\Other\\\">"
           "<file source-name=\"kept.jpg\" size=\"1\"/></folder-listing></folder-listings></transfer-log>",
       {"badsize.jpg", "kept.jpg", "noTime.jpg", "other.jpg"}},
  };
  // Every file is one byte long and dated `Day(1)`, which is the 20260102T000000Z of the entry for
  // `KEPT.JPG`. `other.jpg` has no entry and must be found in every case.
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone)
      .File("C:\\Data\\kept.jpg", "k", 0x700, {}, Day(1))
      .File("C:\\Data\\noTime.jpg", "n", 0x700, {}, Day(1))
      .File("C:\\Data\\badsize.jpg", "b", 0x700, {}, Day(1))
      .File("C:\\Data\\other.jpg", "o", 0x700, {}, Day(1))
      .Build();
  void* session = OpenSession("QEL-LOG");
  for (const HandWrittenCase& c : cases) {
    SCOPED_TRACE(c.layout);
    WriteLog(c.bytes);
    void* find = nullptr;
    ASSERT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionSkipTransferred, &find), ResultOk);
    Names found = FoundNames(find);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
    // The skip option alone only reads the log, so even an unusual layout or encoding must come
    // through byte for byte.
    EXPECT_EQ(ReadAll(logPath_), c.bytes);
  }
}

// A phone with a phone memory (DEV on C) and a card whose memory name is
// given (on E, and a second card on F), and log settings for both.
sim::DeviceBuilder TwoMemoryPhone(const std::string& cardName, const std::string& secondCard = {}) {
  // The builder is returned unbuilt so that a test can add files first; nothing exists on the
  // phone side until the caller runs `Build`.
  sim::DeviceBuilder builder("QEL-YERL", kFeaturePhone);
  // Without the message server the phone holds no file of its message store.
  builder.Capability("Zintra_MSGServer", "0");
  builder.Memory("DEV", 'C', 64ull << 20).Memory(cardName, 'E', 64ull << 20);
  // The second card gets no log settings of its own, so a log for it can only go where the
  // settings of the first two memories lead.
  if (!secondCard.empty()) builder.Memory(secondCard, 'F', 64ull << 20);
  // Each `MemType` repeats the name of a memory added above, which ties the log folder to that
  // memory. Both folders are created as well, since a log is not uploaded to a folder the phone
  // lacks.
  builder.Setting("Yerl\\Version", "1")
      .Setting(kPhoneSettings, "Folder=C:\\Logs\\")
      .Setting(kPhoneSettings, "MemType=DEV")
      .Setting(kCardSettings, "Folder=E:\\Logs\\")
      .Setting(kCardSettings, "MemType=" + cardName)
      .Folder("C:\\Logs")
      .Folder("E:\\Logs")
      .File("C:\\Data\\Images\\a.jpg", "a", 0x700, {}, 128806167670000000ull)
      .File("C:\\Data\\Images\\b.jpg", "bb", 0x700, {}, Day(1))
      .File("E:\\Data\\Images\\c.jpg", "ccc", 0x700, {}, Day(1));
  return builder;
}

TEST_F(TransferLog, EachMemoryGetsItsOwnPhoneLog) {
  TwoMemoryPhone("MMC").Build();
  void* session = OpenSession("QEL-YERL");
  FindAndFetch(session, u"\\\\C:\\Data\\Images\\", IEOptionLocalLog | IEOptionDeviceLog);
  FindAndFetch(session, u"\\\\E:\\Data\\Images\\", IEOptionLocalLog | IEOptionDeviceLog);
  // The stamp in the PC log, written by the first find, also names the phone-side files of both
  // finds, so all logs of the transfer can be matched by it.
  const std::string start = AttributeOf(Log(), "transfer-start");
  const std::string name = "OFFICE7_" + start + ".tfr";
  // Comparing whole lists also proves that each folder holds exactly one log.
  ASSERT_EQ(PhoneLogs("QEL-YERL", 'C', "Logs"), std::vector<fs::path>{PhoneFile("QEL-YERL", 'C', "Logs/" + name)});
  ASSERT_EQ(PhoneLogs("QEL-YERL", 'E', "Logs"), std::vector<fs::path>{PhoneFile("QEL-YERL", 'E', "Logs/" + name)});
  const std::string phone = ReadAll(PhoneFile("QEL-YERL", 'C', "Logs/" + name));
  EXPECT_EQ(phone,
            "<?xml version=\"1.0\"?><transfer-log><transfer-details device-id=\"QEL-YERL\" transfer-start=\"" + start +
                "\" storage-device-name=\"OFFICE7\" storage-device-type=\"PC\" application-name=\"tests\" "
                "version=\"1.0\"/><folder-listings><folder-listing transfer-direction=\"device-to-external\" "
                "memory-type=\"Dev\" source-folder-name=\"\\Data\\Images\"><file source-name=\"a.jpg\" "
                "modified=\"20090304T050607Z\" size=\"1\"/><file source-name=\"b.jpg\" modified=\"20260102T000000Z\" "
                "size=\"2\"/></folder-listing></folder-listings></transfer-log>");
  const std::string card = ReadAll(PhoneFile("QEL-YERL", 'E', "Logs/" + name));
  EXPECT_NE(card.find("memory-type=\"Card\" source-folder-name=\"\\Data\\Images\"><file source-name=\"c.jpg\""),
            std::string::npos)
      << card;
  EXPECT_EQ(card.find("a.jpg"), std::string::npos);
  // UTF-8 without mark or terminator: the file is the text and nothing else.
  EXPECT_EQ(card.front(), '<');
  EXPECT_EQ(card.back(), '>');
}

TEST_F(TransferLog, OneFindUploadsALogPerMemory) {
  TwoMemoryPhone("MMC").File("E:\\Data\\Images\\d.jpg", "d").Build();
  void* session = OpenSession("QEL-YERL");
  // The bare root with subfolders covers both drives in one find: `a.jpg` and `b.jpg` on C,
  // `c.jpg` and `d.jpg` on E.
  const Names fetched = FindAndFetch(session, u"\\\\", IEOptionDeviceLog | IEOptionSubfolders);
  EXPECT_EQ(fetched.size(), 4u);
  const auto phone = PhoneLogs("QEL-YERL", 'C', "Logs");
  const auto card = PhoneLogs("QEL-YERL", 'E', "Logs");
  ASSERT_EQ(phone.size(), 1u);
  ASSERT_EQ(card.size(), 1u);
  EXPECT_EQ(Count(ReadAll(phone[0]), "<file "), 2u);
  EXPECT_EQ(Count(ReadAll(card[0]), "<file "), 2u);
}

// The phone-side logs go up in the order of their memory names, descending
// without regard to case: a card named after "DEV" first, one named before it last.
TEST_F(TransferLog, PhoneLogsAreUploadedInDescendingOrderOfTheirMemoryNames) {
  struct OrderCase {
    std::string cardName;
    std::vector<char> drives;  // of the uploads, in order
  };
  // "abc" is the case that shows letter case is ignored: by character code "a" comes after "D",
  // which would put the card first. "dew" differs from "DEV" only in its last letter, so the
  // comparison has to go past the first.
  const OrderCase cases[] = {{"MMC", {'E', 'C'}}, {"abc", {'C', 'E'}}, {"dew", {'E', 'C'}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cardName);
    TwoMemoryPhone(c.cardName).Build();
    void* session = OpenSession("QEL-YERL");
    EXPECT_EQ(FindAndFetch(session, u"\\\\", IEOptionDeviceLog | IEOptionSubfolders).size(), 3u);
    // The session is closed before the next pass builds a phone with the same serial again.
    EXPECT_EQ(RuvCloseIE(session), ResultOk);
    std::vector<char> uploads;
    for (const sim::PhoneWrite& write : sim::PhoneWrites(*sim::FindDevice(std::string_view("QEL-YERL")))) {
      if (write.kind != sim::PhoneWriteKind::FileWritten || !write.path.ends_with(".tfr")) continue;
      uploads.push_back(write.path.front());
      // Drops the drive, colon and backslash, so "E:\Logs\x.tfr" becomes "Logs\x.tfr" and, after
      // the replacement, the relative form `PhoneFile` takes.
      std::string file = write.path.substr(3);
      std::replace(file.begin(), file.end(), '\\', '/');
      EXPECT_EQ(write.size, fs::file_size(PhoneFile("QEL-YERL", write.path.front(), file))) << write.path;
    }
    // The exact list checks the number of uploads too: a log written twice would add a drive.
    EXPECT_EQ(uploads, c.drives);
  }
}

TEST_F(TransferLog, MemoryNamesDifferingInCaseShareOneLog) {
  TwoMemoryPhone("MMC", "mmc").File("F:\\Data\\Images\\e.jpg", "e").Build();
  void* session = OpenSession("QEL-YERL");
  FindAndFetch(session, u"\\\\", IEOptionDeviceLog | IEOptionSubfolders);
  const auto card = PhoneLogs("QEL-YERL", 'E', "Logs");
  ASSERT_EQ(card.size(), 1u);
  const std::string text = ReadAll(card[0]);
  EXPECT_NE(text.find("c.jpg"), std::string::npos);
  EXPECT_NE(text.find("e.jpg"), std::string::npos);
  // Without their drives the folders on E and F have the same name, \Data\Images, so both files
  // belong in a single listing.
  EXPECT_EQ(Count(text, "<folder-listing "), 1u) << text;
}

TEST_F(TransferLog, TwoFindsOfASessionLeaveOneLogPerMemory) {
  TwoMemoryPhone("MMC").Build();
  void* session = OpenSession("QEL-YERL");
  void* find = nullptr;
  FindOptions onlyB(IEOptionDeviceLog | IEOptionExtensions, u"b.jpg");
  onlyB.options.logPath = logPathText_.c_str();
  FindOptions onlyA(IEOptionDeviceLog | IEOptionExtensions, u"a.jpg");
  onlyA.options.logPath = logPathText_.c_str();
  // Both finds run in the same session and fetch one file each, `a.jpg` first. The log left by the
  // second must still name the file of the first.
  for (const FindOptions* options : {&onlyA, &onlyB}) {
    ASSERT_EQ(IEFindFileBegin(session, u"\\\\C:\\Data\\Images\\", options->Get(), &find), ResultOk);
    FetchAllAndEnd(find);
  }
  const auto phone = PhoneLogs("QEL-YERL", 'C', "Logs");
  ASSERT_EQ(phone.size(), 1u);
  const std::string text = ReadAll(phone[0]);
  EXPECT_EQ(Count(text, "<file "), 2u) << text;
  EXPECT_NE(text.find("a.jpg"), std::string::npos);
  EXPECT_NE(text.find("b.jpg"), std::string::npos);
}

TEST_F(TransferLog, NoPhoneLogWithoutSettingsOrItsFolder) {
  // The default folder exists here but the phone has no log settings, so the folder alone must not
  // attract a log.
  sim::DeviceBuilder("QEL-PLAIN", kFeaturePhone).Folder("C:\\data\\Yerl\\log").File("C:\\Data\\a.jpg", "a").Build();
  void* plain = OpenSession("QEL-PLAIN");
  FindAndFetch(plain, u"\\\\C:\\Data\\", IEOptionDeviceLog | IEOptionLocalLog);
  EXPECT_TRUE(PhoneLogs("QEL-PLAIN", 'C', "data/Yerl/log").empty());
  EXPECT_NE(Log().find("a.jpg"), std::string::npos);
  // Settings whose memory type names no memory of the phone send the log to
  // the default folder; a phone without it gets none, and the PC log is kept.
  sim::DeviceBuilder("QEL-NOFOLDER", kFeaturePhone)
      .Setting("Yerl\\Version", "1")
      .Setting(kPhoneSettings, "Folder=C:\\Logs\\")
      .Setting(kPhoneSettings, "MemType=Phone")
      .File("C:\\Data\\b.jpg", "b")
      .Build();
  void* missing = OpenSession("QEL-NOFOLDER");
  FindAndFetch(missing, u"\\\\C:\\Data\\", IEOptionDeviceLog | IEOptionLocalLog);
  EXPECT_FALSE(fs::exists(PhoneFile("QEL-NOFOLDER", 'C', "Logs")));
  // Lower-case "data" begins the default folder, while the phone's own folder is "Data". Telling
  // them apart needs a case-sensitive file system under the simulated drive.
  EXPECT_FALSE(fs::exists(PhoneFile("QEL-NOFOLDER", 'C', "data")));
  EXPECT_NE(Log().find("b.jpg"), std::string::npos);
  sim::DeviceBuilder("QEL-DEFAULT", kFeaturePhone)
      .Setting("Yerl\\Version", "1")
      .Setting(kPhoneSettings, "MemType=Phone")
      .Folder("C:\\data\\Yerl\\log")
      .File("C:\\Data\\c.jpg", "c")
      .Build();
  void* fallback = OpenSession("QEL-DEFAULT");
  FindAndFetch(fallback, u"\\\\C:\\Data\\", IEOptionDeviceLog);
  // The memory type again names no memory, but this time the default folder is on the phone, so
  // the log arrives there.
  EXPECT_EQ(PhoneLogs("QEL-DEFAULT", 'C', "data/Yerl/log").size(), 1u);
}

}  // namespace
}  // namespace e2e
