// The transfer-log document and its writers on fetched-file records made here:
// the folder keys, the size text read back bit for bit, the tree a writer
// leaves, and what each refuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/PlatformTestSupport.h"
#include "platform/Text.h"
#include "transfer/IEFileFinder.h"
#include "transfer/IEHandler.h"
#include "transfer/LogWriter.h"
#include "transfer/YerlWriter.h"

namespace {

using platform_test::Wide;

// One phone file of a folder, as a find's listing holds it.
struct Fetched {
  // Wires the records together with raw pointers into this same object, so a Fetched must stay
  // where it was built: a copy would still point into the original. The default time is 2009-03-04
  // 05:06:07 UTC, which the XML checks expect as 20090304T050607Z.
  Fetched(const char16_t* folderPath, const char16_t* name, uint32_t size, const char16_t* memory = u"DEV",
          uint64_t modified = 128806167670000000ull)
      : folderText(folderPath), nameText(name), memoryText(memory) {
    folder.memoryName = memoryText.data();
    node.folder = &folder;
    node.folderPath = folderText.data();
    file.name = nameText.data();
    file.size = size;
    // The 64-bit count is split into its low and high halves, low first.
    file.modified = {static_cast<DWORD>(modified), static_cast<DWORD>(modified >> 32)};
    record.file = &file;
    record.node = &node;
    // The record takes over the allocated string and frees it.
    record.targetPath.reset(SysAllocString(u"C:\\target\\x"));
  }
  // These own the characters the records point to. Changing one after construction could move its
  // buffer and leave a record with a dangling pointer.
  std::u16string folderText, nameText, memoryText;
  OSTRUM_LISTING_FOLDER folder{};
  OSTRUM_FOLDER_LISTING node{};
  OSTRUM_FILE_INFO file{};
  IEFetchedFile record;
};

std::string XmlOf(CXMLParser& document) {
  BSTR text = nullptr;
  // The text belongs to the caller, so it is copied to a std::string before FreeString releases
  // it. A null text becomes an empty string.
  EXPECT_EQ(document.GetXml(&text), 0u);
  const std::string xml = text == nullptr ? "" : platform::ToUtf8(text);
  document.FreeString(&text);
  return xml;
}

struct FolderKeyCase {
  std::u16string path;
  std::u16string key;
};

TEST(TransferLogDocument, FolderKeysAreTheDirectoryPart) {
  const std::u16string longPart(300, u'x');
  // The key drops everything up to the drive's colon and ends with the last separator, so "Images"
  // without a trailing separator counts as a file name and falls away. The long path leaves 302
  // characters after the drive and is cut to 255, a backslash and 254 x's.
  const FolderKeyCase cases[] = {
      {u"\\\\C:\\Data\\Images\\", u"\\Data\\Images\\"},
      {u"\\\\C:\\Data\\Images", u"\\Data\\"},
      {u"\\\\C:\\", u"\\"},
      {u"C:\\Data\\", u"\\Data\\"},
      {u"\\\\E:/Card/", u"/Card/"},
      {u"", u""},
      // Cut, never emptied: two long folders keep keys of their own.
      {u"\\\\C:\\" + longPart + u"\\", (u"\\" + longPart).substr(0, 255)},
  };
  for (const FolderKeyCase& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    EXPECT_EQ(transfer::LogFolderKey(c.path.c_str()), c.key);
  }
}

struct SizeCase {
  std::u16string text;
  bool read;
  // Compared only when read is true.
  uint32_t size;
};

TEST(TransferLogDocument, SizesReadBackAsSigned32BitDecimals) {
  // The text is a signed number but the result keeps its 32 bits: -1 becomes 0xFFFFFFFF and
  // -2147483648 becomes 0x80000000. One step outside the signed range is refused, and so are a
  // plus sign, a space, trailing letters and digits other than ASCII ones.
  const SizeCase cases[] = {
      {u"0", true, 0},           {u"2147483647", true, 0x7FFFFFFF}, {u"-2147483648", true, 0x80000000},
      {u"-1", true, 0xFFFFFFFF}, {u"2147483648", false, 0},         {u"-2147483649", false, 0},
      {u"", false, 0},           {u"1x", false, 0},                 {u" 1", false, 0},
      {u"+1", false, 0},         {u"0x10", false, 0},               {u"١", false, 0},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    const std::optional<uint32_t> size = transfer::ParseSize(c.text);
    ASSERT_EQ(size.has_value(), c.read);
    if (c.read) {
      EXPECT_EQ(*size, c.size);
    }
  }
  EXPECT_EQ(transfer::SizeText(0x80000000), u"-2147483648");
  // 4000000000 - 4294967296 = -294967296: sizes from 2 GiB up are written as negative numbers.
  EXPECT_EQ(transfer::SizeText(4000000000u), u"-294967296");
}

class Writers : public platform_test::FreshRoot {
 protected:
  // Fixes the computer name, which goes into the log and its file name, so the expected text does
  // not depend on the machine.
  void SetUp() override {
    platform_test::FreshRoot::SetUp();
    ::setenv("COMPUTERNAME", "OFFICE7", 1);
  }
  // The environment belongs to the whole process, so the name is taken out again for the tests
  // that follow.
  void TearDown() override {
    ::unsetenv("COMPUTERNAME");
    platform_test::FreshRoot::TearDown();
  }
  CIEHandler session_;
};

TEST_F(Writers, ALargeFileIsLoggedNegativeAndFoundAgain) {
  CLogWriter log;
  ASSERT_EQ(log.CreateLog(&session_), 0u);
  // 0x80000001 is 2147483649, and less 4294967296 that is the -2147483647 expected in the XML.
  Fetched big(u"\\\\C:\\Data\\Images\\", u"movie.mp4", 0x80000001);
  ASSERT_EQ(log.LogFile(&big.record), 0u);
  EXPECT_NE(XmlOf(log).find("source-name=\"movie.mp4\" modified=\"20090304T050607Z\" size=\"-2147483647\""),
            std::string::npos);
  // Folder and file name are both spelled in another case than when logged, and the lookup still
  // has to match.
  const transfer::NodeRef element(log.FindFileElement(u"\\\\C:\\DATA\\images\\", u"MOVIE.mp4"));
  ASSERT_TRUE(element);
  const std::optional<std::u16string> size = transfer::AttributeText(log, element.get(), u"size");
  ASSERT_TRUE(size.has_value());
  EXPECT_EQ(transfer::ParseSize(*size), 0x80000001u);
  EXPECT_EQ(log.LogFile(nullptr), ErrorBadPointer);
}

// The log keeps whole seconds: a phone time within the logged second is the
// same time, a second later is a change.
TEST_F(Writers, TheSkipComparesTimesAtTheLogsPrecision) {
  CLogWriter log;
  ASSERT_EQ(log.CreateLog(&session_), 0u);
  // One tick of 100 nanoseconds short of the next second, so the log drops the largest possible
  // fraction.
  Fetched logged(u"\\\\C:\\Data\\", u"a.jpg", 5, u"DEV", 128806167670000000ull + 9999999);
  ASSERT_EQ(log.LogFile(&logged.record), 0u);
  struct TimeCase {
    uint64_t modified;
    bool unchanged;
  };
  // 10,000,000 ticks make one second. The last row is a second older than the logged time and
  // still counts as unchanged, so the rule is "not newer than the log", not equality.
  const TimeCase cases[] = {
      {128806167670000000ull, true},
      {128806167670000000ull + 9999999, true},
      {128806167670000000ull + 10000000, false},
      {128806167660000000ull, true},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.modified);
    Fetched phone(u"\\\\C:\\Data\\", u"a.jpg", 5, u"DEV", c.modified);
    EXPECT_EQ(transfer::ListedUnchanged(log, phone.node.folderPath, phone.file), c.unchanged);
  }
  // Same name and time as the logged file, so the size alone makes it a change.
  Fetched resized(u"\\\\C:\\Data\\", u"a.jpg", 6);
  EXPECT_FALSE(transfer::ListedUnchanged(log, resized.node.folderPath, resized.file));
}

TEST_F(Writers, CreatingALogOverAHeldDocumentChangesNothing) {
  CLogWriter log;
  ASSERT_EQ(log.CreateLog(&session_), 0u);
  Fetched file(u"\\\\C:\\Data\\", u"a.jpg", 1);
  log.LogFile(&file.record);
  const std::string before = XmlOf(log);
  // The qualified call runs the base class's version on a writer that already holds a document. It
  // succeeds, but must keep a.jpg instead of starting afresh.
  ASSERT_EQ(log.CIEBaseLogger::CreateLog(&session_), 0u);
  EXPECT_EQ(XmlOf(log), before);
  EXPECT_EQ(log.CreateLog(nullptr), ErrorBadPointer);
  EXPECT_EQ(log.SetTransferStart(nullptr), ErrorBadPointer);
  EXPECT_EQ(log.SetFilePath(nullptr), ErrorBadPointer);
  CLogWriter empty;
  // Not a null argument this time: the same code is given when no document has been created yet.
  EXPECT_EQ(empty.SetTransferStart(u"20090304T101500"), ErrorBadPointer);
  ASSERT_EQ(log.SetTransferStart(u"20090304T101500"), 0u);
  EXPECT_NE(XmlOf(log).find("transfer-start=\"20090304T101500\""), std::string::npos);
}

TEST_F(Writers, APhoneLogTakesOnlyItsMemorysFiles) {
  CYerlWriter log;
  // The name acts as a filter for LogFile and is compared without regard to case, so the record
  // marked "mmc" below passes.
  ASSERT_EQ(log.SetMemoryName(u"MMC"), 0u);
  ASSERT_EQ(log.CreateLog(&session_), 0u);
  Fetched phone(u"\\\\C:\\Data\\", u"a.jpg", 1, u"DEV");
  Fetched card(u"\\\\E:\\Data\\", u"b.jpg", 2, u"mmc");
  Fetched again(u"\\\\E:\\Data\\", u"B.JPG", 3, u"MMC");
  EXPECT_EQ(log.LogFile(&phone.record), ErrorNotSupported);
  EXPECT_EQ(log.LogFile(&card.record), 0u);
  // Same folder and name as the card file apart from case: the call succeeds, yet the XML below
  // still has the first entry alone, with size 2.
  EXPECT_EQ(log.LogFile(&again.record), 0u);
  EXPECT_EQ(log.LogFile(nullptr), ErrorBadPointer);
  const std::string xml = XmlOf(log);
  // The match runs to the closing tag, so it also proves that the listing holds a single file. The
  // folder is written without drive and trailing separator.
  EXPECT_NE(xml.find("<folder-listing transfer-direction=\"device-to-external\" memory-type=\"Card\" "
                     "source-folder-name=\"\\Data\"><file source-name=\"b.jpg\" modified=\"20090304T050607Z\" "
                     "size=\"2\"/></folder-listing>"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("a.jpg"), std::string::npos);
  ASSERT_EQ(log.SetTransferStart(u"20090304T101500"), 0u);
  // The file name takes its time from the session, not from the start set on the log just before.
  EXPECT_EQ(log.MakeLogFileName(), u"OFFICE7_" + std::u16string(session_.GetTransferStart()) + u".tfr");
  EXPECT_EQ(log.GetDeviceLogFolder(), u"\\\\C:\\data\\Yerl\\log\\");
  EXPECT_EQ(std::u16string(CYerlWriter::GetMemoryType(u"DEV")), u"Dev");
  EXPECT_EQ(std::u16string(CYerlWriter::GetMemoryType(u"MMC")), u"Card");
}

TEST_F(Writers, AnUnsetComputerNameIsEmptyInTheLogAndItsName) {
  ::unsetenv("COMPUTERNAME");
  CYerlWriter log;
  ASSERT_EQ(log.CreateLog(&session_), 0u);
  EXPECT_NE(XmlOf(log).find(" storage-device-name=\"\" storage-device-type=\"PC\""), std::string::npos)
      << XmlOf(log);
  // The separator stays when the computer name is empty, so the file name begins with an
  // underscore.
  EXPECT_EQ(log.MakeLogFileName(), u"_" + std::u16string(session_.GetTransferStart()) + u".tfr");
}

TEST_F(Writers, APhoneLogWithoutMemoryNameTakesEveryFile) {
  CYerlWriter log;
  ASSERT_EQ(log.CreateLog(&session_), 0u);
  Fetched phone(u"\\\\C:\\Data\\", u"a.jpg", 1, u"DEV");
  // On another drive but in the same folder. The key leaves the drive out, so this file joins the
  // listing made for the first one and the memory type stays "Dev".
  Fetched card(u"\\\\E:\\Data\\", u"b.jpg", 2, u"MMC");
  EXPECT_EQ(log.LogFile(&phone.record), 0u);
  EXPECT_EQ(log.LogFile(&card.record), 0u);
  const std::string xml = XmlOf(log);
  EXPECT_NE(xml.find("memory-type=\"Dev\""), std::string::npos);
  EXPECT_EQ(xml.find("memory-type=\"Card\""), std::string::npos) << "one folder key, one listing: " << xml;
}

TEST_F(Writers, ThePcLogsFolderIsMadeWhenOnlyItIsMissing) {
  CLogWriter log;
  ASSERT_EQ(log.CreateLog(&session_), 0u);
  // Only the last folder of the path is missing, and Save makes it.
  ASSERT_EQ(log.SetFilePath(Wide(Path("new/transfer.xml")).c_str()), 0u);
  EXPECT_EQ(log.Save(), 0u);
  EXPECT_NE(platform_test::ReadText(Path("new/transfer.xml")).find("<transfer-log>"), std::string::npos);
  // Two levels are missing here; Save does not build a whole chain and fails.
  ASSERT_EQ(log.SetFilePath(Wide(Path("missing/too/transfer.xml")).c_str()), 0u);
  EXPECT_EQ(log.Save(), ErrorUnexpected);
  // An empty path is accepted when set and refused only by Save.
  ASSERT_EQ(log.SetFilePath(u""), 0u);
  EXPECT_EQ(log.Save(), ErrorBadArgument);
  // The check reports a missing folder and does not make it.
  EXPECT_EQ(CCheckFileFolderName::CheckPath(Wide(Path("absent")).c_str()), ErrorFolderNotFound);
  EXPECT_EQ(CCheckFileFolderName::CheckPath(Wide(Path("new")).c_str()), 0u);
}

}  // namespace
