// Logs that a hostile hand wrote cost bounded time, memory and stack, and
// never hide a file they do not list; a save that cannot finish keeps the
// previous log whole.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Text.h"
#include "transfer/IEHandler.h"
#include "transfer/LogWriter.h"

namespace {

using platform_test::Wide;

// The smallest frame the loader accepts around listings. It is kept apart from the tail so that a
// case can leave the document unfinished.
const std::string kHead = "<transfer-log><transfer-details version=\"1.0\"/><folder-listings>";
const std::string kTail = "</folder-listings></transfer-log>";

// The text goes in unescaped, so raw bytes such as broken UTF-8 reach the file as given; a quote
// in an argument would end the attribute.
std::string Listing(const std::string& folder, const std::string& files) {
  return "<folder-listing source-folder-name=\"" + folder + "\">" + files + "</folder-listing>";
}

std::string FileEntry(const std::string& name, const std::string& size) {
  return "<file source-name=\"" + name + "\" size=\"" + size + "\"/>";
}

// Elements nested `levels` deep, closed or left open.
std::string Deep(size_t levels, bool closed) {
  std::string text;
  // A closed level takes 7 bytes, 3 to open and 4 to close, so a million levels are 7,000,000
  // bytes reserved at once.
  text.reserve(levels * 7);
  for (size_t i = 0; i < levels; ++i) text += "<a>";
  for (size_t i = 0; closed && i < levels; ++i) text += "</a>";
  return text;
}

struct HostileCase {
  const char* what;
  std::string bytes;
  uint32_t loaded;
  // Looked up in \Data\ after the load; the size found, or "" for none.
  std::string name;
  std::string foundSize;
};

class HostileLogs : public platform_test::FreshRoot {
 protected:
  // Each call overwrites the same file, and the unnamed stream has closed it by the time the path
  // is returned.
  std::u16string WriteLog(const std::string& bytes) {
    const std::string path = Path("transfer.xml");
    std::ofstream(path, std::ios::binary) << bytes;
    return Wide(path);
  }
};

TEST_F(HostileLogs, LoadsStayBoundedAndNeverMatchWhatTheyDoNotList) {
  std::string manyListings = kHead;
  manyListings += Listing("\\Data\\", FileEntry("first.jpg", "1"));
  // Folder keys ignore case, so these repeat the key of the listing above with another size.
  // Finding size 1 shows that the first listing wins.
  for (int i = 0; i < 100000; ++i) manyListings += Listing("\\DATA\\", FileEntry("first.jpg", "2"));
  manyListings += kTail;
  const std::string megabyte(1 << 20, 'v');
  // The unclosed document fails to load and must then list nothing. In the UTF-8 case, the name
  // "b", two stray bytes and ".jpg" must not be found as "b.jpg", which would happen if bad bytes
  // were simply dropped.
  const HostileCase cases[] = {
      {"a million levels deep, closed", kHead + Deep(1000000, true) + Listing("\\Data\\", FileEntry("a.jpg", "1")) + kTail,
       0, "a.jpg", "1"},
      {"a million levels deep, never closed", kHead + Deep(1000000, false),
       ErrorFileNotFound, "a.jpg", ""},
      {"bad UTF-8 in names and values",
       kHead + Listing("\\Data\\\xC3\x28", FileEntry("\xFF\xFE.jpg", "\x80")) + Listing("\\Data\\", FileEntry("b\xE2\x82.jpg", "1")) + kTail,
       0, "b.jpg", ""},
      {"values of a megabyte", kHead + Listing("\\Data\\", FileEntry(megabyte, megabyte) + FileEntry("c.jpg", "3")) + kTail,
       0, "c.jpg", "3"},
      {"100,000 listings of one key", manyListings, 0, "first.jpg", "1"},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    CLogWriter log;
    ASSERT_EQ(log.LoadLog(WriteLog(c.bytes).c_str()), c.loaded);
    const transfer::NodeRef element(log.FindFileElement(u"\\\\C:\\Data\\", Wide(c.name).c_str()));
    // An empty foundSize means that the lookup must fail, so a false match is caught as well as a
    // missed one.
    ASSERT_EQ(static_cast<bool>(element), !c.foundSize.empty());
    if (element) {
      EXPECT_EQ(transfer::AttributeText(log, element.get(), u"size"), Wide(c.foundSize));
    }
  }
}

TEST_F(HostileLogs, ALogOverTheLimitIsNotLoadedAndStaysAsItIs) {
  const std::string text = kHead + Listing("\\Data\\", FileEntry("a.jpg", "1")) + kTail;
  const std::u16string path = WriteLog(text);
  ::setenv("RUVAPI_TRANSFER_LOG_LIMIT", std::to_string(text.size() - 1).c_str(), 1);
  CLogWriter log;
  EXPECT_EQ(log.LoadLog(path.c_str()), ErrorFileAccess);
  // A refused load leaves the writer without a document, not with part of one.
  EXPECT_EQ(log.CheckDocument(), ErrorNotInitialized);
  ::setenv("RUVAPI_TRANSFER_LOG_LIMIT", std::to_string(text.size()).c_str(), 1);
  // The same object loads once the limit equals the file's size: the limit is inclusive and read
  // anew for each load.
  EXPECT_EQ(log.LoadLog(path.c_str()), 0u);
  ::unsetenv("RUVAPI_TRANSFER_LOG_LIMIT");
  // With the variable unset the limit is 67,108,864 bytes.
  EXPECT_EQ(CLogWriter::LogSizeLimit(), 64ull << 20);
  EXPECT_EQ(platform_test::ReadText(Path("transfer.xml")), text);
}

// Saves a log far larger than the file-size limit the process runs under.
int SaveOverTheSizeLimit() {
  // The default action of this signal ends the process. Once ignored, a write past the limit fails
  // with an error that Save can report.
  std::signal(SIGXFSZ, SIG_IGN);
  // The hard limit is lowered too, and an ordinary process cannot raise it again, so this has to
  // run in a child.
  const rlimit limit{4096, 4096};
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  CIEHandler session;
  CLogWriter log;
  if (log.CreateLog(&session) != 0) return 3;
  // At least 100,000 bytes once written, far beyond the 4,096 allowed.
  const std::u16string big(100000, u'x');
  if (log.SetTransferStart(big.c_str()) != 0) return 4;
  if (log.SetFilePath(platform::Utf8ToUtf16(std::getenv("RUV_TEST_LOG_PATH")).c_str()) != 0) return 5;
  // 0 is the expected failure and 1 any other result of Save; codes 2 to 5 tell which preparation
  // step went wrong.
  return log.Save() == ErrorUnexpected ? 0 : 1;
}
// Ties the function to a name during static initialization. The test starts the child by that same
// name, so the two strings must match.
const synctest::ChildAction saveOverLimit("save-over-the-size-limit", SaveOverTheSizeLimit);

TEST_F(HostileLogs, ASaveThatCannotFinishKeepsThePreviousLog) {
  const std::string previous = kHead + Listing("\\Data\\", FileEntry("a.jpg", "1")) + kTail;
  WriteLog(previous);
  synctest::ChildProcess child("save-over-the-size-limit", {{"RUV_TEST_LOG_PATH", Path("transfer.xml")}});
  ASSERT_TRUE(child.Started());
  EXPECT_EQ(child.Finish(), 0);
  EXPECT_EQ(platform_test::ReadText(Path("transfer.xml")), previous);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(Root())) left.push_back(entry.path().filename().string());
  // Nothing else may lie beside the log, so an unfinished save must also remove any file it wrote
  // on the way.
  EXPECT_EQ(left, std::vector<std::string>{"transfer.xml"});
}

}  // namespace
