// Transfer logs through the exports: the PC-side log a find checks, creates,
// reads to skip what an earlier transfer fetched and extends at its end; the
// phone-side logs uploaded per memory; and logs a hostile hand wrote.
#include <cstdlib>

#include "e2e/FileFindingWorld.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

constexpr const char* kPhoneSettings = "Yerl\\Ext\\XNam\\Phone\\XVal";
constexpr const char* kCardSettings = "Yerl\\Ext\\XNam\\MemoryCard\\XVal";

// Sets an environment variable for one test.
class ScopedSetting {
 public:
  ScopedSetting(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedSetting() { ::unsetenv(name_); }

 private:
  const char* name_;
};

class TransferLog : public FileFinding {
 protected:
  void SetUp() override {
    FileFinding::SetUp();
    logFolder_ = PcFolder("logs");
    target_ = PcFolder("target");
    logPath_ = (logFolder_ / "transfer.xml").string();
  }

  // A find with the log options over `folder`, the log at the test's path.
  uint32_t BeginWithLog(void* session, const std::u16string& folder, uint32_t bits, void** find) {
    options_ = std::make_unique<FindOptions>(bits);
    logPathText_ = platform::Utf8ToUtf16(logPath_);
    options_->options.logPath = logPathText_.c_str();
    *find = nullptr;
    return IEFindFileBegin(session, folder.c_str(), options_->Get(), find);
  }

  // Fetches every entry of the find into the target folder, then ends it.
  Names FetchAllAndEnd(void* find) {
    Names fetched;
    while (true) {
      FileRecord record;
      record.owner = find;
      if (IEFindFileNext(find, &record.info) != ResultOk) break;
      record.SetTarget(target_.string());
      EXPECT_EQ(IEFetchFile(find, &record.info, 0), ResultOk) << record.Name();
      fetched.push_back(record.Name());
    }
    EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
    return fetched;
  }

  // One find with the log options that fetches everything it finds.
  Names FindAndFetch(void* session, const std::u16string& folder, uint32_t bits) {
    void* find = nullptr;
    EXPECT_EQ(BeginWithLog(session, folder, bits, &find), ResultOk);
    if (find == nullptr) return {};
    return FetchAllAndEnd(find);
  }

  std::string Log() const { return ReadAll(logPath_); }
  void WriteLog(const std::string& text) const { std::ofstream(logPath_, std::ios::binary) << text; }

  static fs::path PhoneFile(const std::string& serial, char drive, const std::string& path) {
    return sim::FindDevice(std::string_view(serial))->DriveFolder(drive) / path;
  }
  static std::vector<fs::path> PhoneLogs(const std::string& serial, char drive, const std::string& folder) {
    std::vector<fs::path> logs;
    const fs::path where = PhoneFile(serial, drive, folder);
    if (!fs::exists(where)) return logs;
    for (const auto& entry : fs::directory_iterator(where)) {
      if (entry.path().extension() == ".tfr") logs.push_back(entry.path());
    }
    return logs;
  }

  // The value of the first attribute of that name in the text.
  static std::string AttributeOf(const std::string& text, const std::string& name) {
    const size_t at = text.find(" " + name + "=\"");
    if (at == std::string::npos) return "<none>";
    const size_t start = at + name.size() + 3;
    return text.substr(start, text.find('"', start) - start);
  }
  static size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
  }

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
  const std::string created = Log();
  const std::string start = AttributeOf(created, "transfer-start");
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
  FindOptions withoutPath(IEOptionDeviceLog);
  EXPECT_EQ(IEFindFileBegin(session, u"\\\\C:\\Data\\", withoutPath.Get(), &find), ErrorBadArgument);
  EXPECT_EQ(find, nullptr);
  const std::string later =
      "<?xml version='1.0'?><transfer-log><transfer-details version=\"2.0\"/><folder-listings/></transfer-log>";
  WriteLog(later);
  for (uint32_t bit : {IEOptionLocalLog, IEOptionDeviceLog, IEOptionSkipTransferred}) {
    SCOPED_TRACE(bit);
    EXPECT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", bit, &find), ErrorCancelled);
    EXPECT_EQ(find, nullptr);
  }
  EXPECT_EQ(Log(), later);
  WriteLog("<transfer-log><transfer-details version=\"1.0\"/><folder-listings/></transfer-log>");
  EXPECT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionLocalLog, &find), ResultOk);
  EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
  // Text that is no document is replaced by a new log.
  WriteLog("not xml");
  EXPECT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionLocalLog, &find), ResultOk);
  EXPECT_EQ(AttributeOf(Log(), "version"), "1.0");
  EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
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
  EXPECT_NE(first.find("<folder-listing source-folder-name=\"\\Data\\Images\\\"><file source-name=\"a.jpg\" "
                       "modified=\"20090304T050607Z\" size=\"2\"/><file source-name=\"b.jpg\""),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("previous-transfer"), std::string::npos);
  // Fetched again, under names that differ in case: the entries are updated.
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone).File("C:\\Data\\Images\\A.JPG", "aaaa", 0x700, {}, Day(3)).Build();
  void* again = OpenSession("QEL-LOG");
  EXPECT_EQ(FindAndFetch(again, u"\\\\C:\\Data\\Images\\", IEOptionLocalLog), (Names{"A.JPG"}));
  const std::string second = Log();
  EXPECT_EQ(Count(second, "<file "), 2u) << second;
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
  EXPECT_NE(first.find("<previous-transfer><file path=\"" + target_.string() + "\\a.jpg\"/><file path=\"" +
                       target_.string() + "\\b.jpg\"/></previous-transfer></transfer-log>"),
            std::string::npos)
      << first;
  FindAndFetch(session, u"\\\\C:\\Two\\", keep);
  const std::string second = Log();
  EXPECT_NE(second.find("<previous-transfer><file path=\"" + target_.string() + "\\c.jpg\"/></previous-transfer>"),
            std::string::npos)
      << second;
  // Without the option the list stays as it was.
  FindAndFetch(session, u"\\\\C:\\One\\", IEOptionLocalLog);
  const std::string third = Log();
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
  EXPECT_EQ(FindAndFetch(session, u"\\\\C:\\Data\\", logAndSkip).size(), 3u);
  sim::DeviceBuilder("QEL-LOG", kFeaturePhone)
      .File("C:\\Data\\same.jpg", "same", 0x700, {}, Day(1))
      .File("C:\\Data\\resized.jpg", "longer", 0x700, {}, Day(1))
      .File("C:\\Data\\touched.jpg", "touched", 0x700, {}, Day(2))
      .File("C:\\Data\\new.jpg", "new", 0x700, {}, Day(1))
      .Build();
  void* find = nullptr;
  ASSERT_EQ(BeginWithLog(session, u"\\\\C:\\Data\\", IEOptionSkipTransferred, &find), ResultOk);
  EXPECT_EQ(FoundNames(find), (Names{"new.jpg", "resized.jpg", "touched.jpg"}));
  EXPECT_EQ(IEFindFileEnd(&find), ResultOk);
}

struct HandWrittenCase {
  const char* layout;
  std::string bytes;
  Names found;
};

std::string Utf16WithMark(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

// Logs other programs or hands wrote are read by their tree, whatever the layout.
TEST_F(TransferLog, LogsInOtherLayoutsAreRead) {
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
    EXPECT_EQ(ReadAll(logPath_), c.bytes);
  }
}

}  // namespace
}  // namespace e2e
