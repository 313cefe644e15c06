// The reader of a smartphone's backup description: the rules of one content
// read from description documents (the reader's own edge cases and hostile
// documents whose paths would leave the phone's file system), the path
// helpers, and loading "backup.xml" from a simulated phone that answers,
// fails or holds no well-formed description.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/families/DEContentFileWrapper.h"
#include "e2e/WorldFixture.h"
#include "platform/Text.h"
#include "sim/phone/BackupDescription.h"
#include "sim/phone/Faults.h"

namespace {

using backup::DevicePathList;
using Paths = std::vector<std::u16string>;

// The six lists of one GetContentRules call, in the call's order.
struct Rules {
  std::array<DevicePathList, 6> lists;

  // The reader appends to the lists, so a test that wants the rules of one call alone needs a new
  // Rules object.
  uint32_t Read(CDEContentFileWrapper& reader, const char16_t* content) {
    return reader.GetContentRules(content, &lists[0], &lists[1], &lists[2], &lists[3], &lists[4], &lists[5]);
  }
  // Copies each path with its stored length into a string that can be compared, and leaves the
  // lists as owners of the originals.
  std::array<Paths, 6> Texts() const {
    std::array<Paths, 6> texts;
    for (size_t i = 0; i < lists.size(); ++i) {
      for (const platform::BstrOwner& path : lists[i]) texts[i].emplace_back(path.get(), SysStringLen(path.get()));
    }
    return texts;
  }
};

// The length is passed along, so a zero byte within the text does not end it.
uint32_t ParseText(CDEContentFileWrapper& reader, const std::string& text) {
  return reader.Parse(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// The BACKUP root matches the first step of content names such as "/BACKUP/CONTACTS".
std::string Document(const std::string& body) { return "<?xml version=\"1.0\"?><BACKUP>" + body + "</BACKUP>"; }

struct RulesCase {
  const char* name;
  std::string body;
  const char16_t* content;
  uint32_t result;
  // include files, include folders, atomic files, atomic folders, exclude files, exclude folders
  std::array<Paths, 6> expected;
};

// Each case pins one rule of the reader. The result comes from the last child of the last rule
// element read, so an earlier skipped path can go unreported: an empty FILE in INCLUDE gives
// ErrorBadArgument by itself, but ResultOk when an EXCLUDE with a good path follows. An expected
// {} stands for six empty lists.
TEST(ContentFileWrapper, ReadsTheRulesOfOneContent) {
  const std::vector<RulesCase> cases = {
      {"all three rules",
       "<CONTACTS><INCLUDE><FILE>\\\\C:\\a.db</FILE><FOLDER>\\\\C:\\Data\\</FOLDER></INCLUDE>"
       "<INCLUDEATOMIC><FILE>\\\\C:\\b.idx</FILE><FOLDER>\\\\C:\\Unit\\</FOLDER></INCLUDEATOMIC>"
       "<EXCLUDE><FILE>\\\\C:\\Data\\x</FILE><FOLDER>\\\\C:\\Data\\Cache\\</FOLDER></EXCLUDE></CONTACTS>",
       u"/BACKUP/CONTACTS", 0,
       {Paths{u"\\\\C:\\a.db"}, Paths{u"\\\\C:\\Data\\"}, Paths{u"\\\\C:\\b.idx"}, Paths{u"\\\\C:\\Unit\\"},
        Paths{u"\\\\C:\\Data\\x"}, Paths{u"\\\\C:\\Data\\Cache\\"}}},
      {"only an EXCLUDE rule", "<CALENDAR><EXCLUDE><FOLDER>\\\\C:\\Old\\</FOLDER><FILE>\\\\C:\\t</FILE></EXCLUDE></CALENDAR>",
       u"/BACKUP/CALENDAR", 0, {Paths{}, Paths{}, Paths{}, Paths{}, Paths{u"\\\\C:\\t"}, Paths{u"\\\\C:\\Old\\"}}},
      {"only the first of two INCLUDE elements",
       "<MESSAGES><INCLUDE><FOLDER>\\\\C:\\First\\</FOLDER></INCLUDE><INCLUDE><FOLDER>\\\\C:\\Second\\</FOLDER></INCLUDE>"
       "</MESSAGES>",
       u"/BACKUP/MESSAGES", 0, {Paths{}, Paths{u"\\\\C:\\First\\"}, Paths{}, Paths{}, Paths{}, Paths{}}},
      {"names in other letter case and other children are ignored",
       "<SETTINGS><INCLUDE>text<File>\\\\C:\\no</File><folder>\\\\C:\\no\\</folder><!-- c --><PATH>\\\\C:\\no</PATH>"
       "<FILE>\\\\C:\\yes</FILE></INCLUDE></SETTINGS>",
       u"/BACKUP/SETTINGS", 0, {Paths{u"\\\\C:\\yes"}, Paths{}, Paths{}, Paths{}, Paths{}, Paths{}}},
      {"leading backslashes made two",
       "<BOOKMARKS><INCLUDE><FOLDER>C:\\Bm\\</FOLDER><FILE>\\C:\\one</FILE><FILE>\\\\C:\\two</FILE></INCLUDE>"
       "</BOOKMARKS>",
       u"/BACKUP/BOOKMARKS", 0,
       {Paths{u"\\\\C:\\one", u"\\\\C:\\two"}, Paths{u"\\\\C:\\Bm\\"}, Paths{}, Paths{}, Paths{}, Paths{}}},
      {"entities decoded, letter case kept", "<FULL><EXCLUDE><FOLDER>\\\\e:\\R&amp;D\\</FOLDER></EXCLUDE></FULL>",
       u"/BACKUP/FULL", 0, {Paths{}, Paths{}, Paths{}, Paths{}, Paths{}, Paths{u"\\\\e:\\R&D\\"}}},
      {"no element of the content", "<CALENDAR><INCLUDE><FILE>\\\\C:\\c</FILE></INCLUDE></CALENDAR>",
       u"/BACKUP/CONTACTS", 0, {}},
      {"a content element without rules", "<CONTACTS/>", u"/BACKUP/CONTACTS", 0, {}},
      {"a rule element without children", "<CONTACTS><INCLUDE/></CONTACTS>", u"/BACKUP/CONTACTS", 0, {}},
      {"an empty FILE, no phone path, as the last child is skipped and answered",
       "<CONTACTS><INCLUDE><FILE>\\\\C:\\kept</FILE><FILE/></INCLUDE></CONTACTS>", u"/BACKUP/CONTACTS",
       ErrorBadArgument, {Paths{u"\\\\C:\\kept"}, Paths{}, Paths{}, Paths{}, Paths{}, Paths{}}},
      {"a skipped child that is not the last does not count",
       "<CONTACTS><INCLUDE><FILE/><FILE>\\\\C:\\kept</FILE></INCLUDE></CONTACTS>", u"/BACKUP/CONTACTS", 0,
       {Paths{u"\\\\C:\\kept"}, Paths{}, Paths{}, Paths{}, Paths{}, Paths{}}},
      {"the last rule element read answers",
       "<CONTACTS><INCLUDE><FILE/></INCLUDE><EXCLUDE><FILE>\\\\C:\\x</FILE></EXCLUDE></CONTACTS>",
       u"/BACKUP/CONTACTS", 0, {Paths{}, Paths{}, Paths{}, Paths{}, Paths{u"\\\\C:\\x"}, Paths{}}},
  };
  for (const RulesCase& c : cases) {
    SCOPED_TRACE(c.name);
    CDEContentFileWrapper reader;
    // The document must parse first; otherwise the lists would be empty for a reason other than
    // the rule under test.
    ASSERT_EQ(ParseText(reader, Document(c.body)), ResultOk);
    Rules rules;
    EXPECT_EQ(rules.Read(reader, c.content), c.result);
    EXPECT_EQ(rules.Texts(), c.expected);
  }
}

// Paths from the phone that would name something other than a place on it
// are skipped; the phone paths around them are kept.
TEST(ContentFileWrapper, SkipsPathsThatAreNoPlainPhonePath) {
  // The samples cover steps up or in place, doubled or wrong separators, a second colon, a missing
  // or invalid drive, a server name and leading spaces. The reader drops them whole and does not
  // try to repair them.
  const char* hostile[] = {
      "\\\\C:\\System\\..\\..\\etc\\passwd",
      "\\\\C:\\System\\.\\x",
      "..\\..\\secret",
      "\\\\C:\\a\\\\b",
      "\\\\C:\\a/b",
      "\\\\C:\\a:b",
      "\\\\C:a",
      "\\\\1:\\x",
      "\\\\server\\share\\x",
      "\\\\?\\C:\\x",
      "/etc/passwd",
      "  \\\\C:\\x",
  };
  for (const char* path : hostile) {
    SCOPED_TRACE(path);
    // The bad path stands in a FOLDER and again in the last FILE. The last child decides the
    // result, so a good path at the end would turn the expected ErrorBadArgument into success.
    const std::string body = std::string("<CONTACTS><INCLUDE><FILE>\\\\C:\\before</FILE><FOLDER>") + path +
                             "</FOLDER><FILE>" + path + "</FILE></INCLUDE></CONTACTS>";
    CDEContentFileWrapper reader;
    ASSERT_EQ(ParseText(reader, Document(body)), ResultOk);
    Rules rules;
    EXPECT_EQ(rules.Read(reader, u"/BACKUP/CONTACTS"), ErrorBadArgument);
    const std::array<Paths, 6> expected = {Paths{u"\\\\C:\\before"}, Paths{}, Paths{}, Paths{}, Paths{}, Paths{}};
    EXPECT_EQ(rules.Texts(), expected);
  }
}

// The path is judged as it stands: "C:\a" is refused here, while a description's "C:\Bm\" is
// listed once it has its two backslashes. A drive without a folder is plain, with or without one
// trailing backslash.
TEST(ContentFileWrapper, TellsPlainPhonePaths) {
  struct Case {
    const char16_t* path;
    bool plain;
  };
  const Case cases[] = {
      {u"\\\\C:\\System\\", true},  {u"\\\\C:\\System\\a.txt", true}, {u"\\\\e:\\", true},
      {u"\\\\Z:", true},            {u"\\\\C:\\..", false},           {u"\\\\C:\\.\\a", false},
      {u"\\\\C:\\\\", false},       {u"\\\\C:\\a\\\\", false},        {u"\\C:\\a", false},
      {u"C:\\a", false},            {u"\\\\CC:\\a", false},           {u"\\\\C:\\a/b", false},
      {u"\\\\C:\\a\\b:c", false},   {u"\\\\", false},                 {u"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(backup::IsPlainPhonePath(c.path), c.plain) << platform::Utf16ToUtf8(c.path);
}

TEST(ContentFileWrapper, NormalizesLeadingBackslashesOnly) {
  struct Case {
    const char16_t* text;
    const char16_t* made;
  };
  // One backslash is added for each of the first two characters that is not a backslash already.
  // "\C:\a" gets one and "c" gets two, as does an empty text. "x\y" gets just one because its
  // second character is a backslash, and three leading ones stay three.
  const Case cases[] = {
      {u"C:\\Data\\", u"\\\\C:\\Data\\"}, {u"\\C:\\a", u"\\\\C:\\a"},   {u"\\\\C:\\a", u"\\\\C:\\a"},
      {u"\\\\\\C:", u"\\\\\\C:"},         {u"", u"\\\\"},                {u"c", u"\\\\c"},
      {u"a/b\\", u"\\\\a/b\\"},           {u"x\\y", u"\\x\\y"},
  };
  for (const Case& c : cases) {
    // The output must be null on entry, as the check with a string already in it shows below.
    // Afterwards the caller owns the new string and has to free it, here through BstrOwner.
    BSTR made = nullptr;
    ASSERT_EQ(NormalizeDevicePath(c.text, &made), ResultOk);
    const platform::BstrOwner owned(made);
    EXPECT_EQ(std::u16string(made, SysStringLen(made)), c.made);
  }
  // A pointer that still holds a string is refused; overwriting it would lose the only reference
  // to that string.
  BSTR taken = SysAllocString(u"x");
  const platform::BstrOwner owned(taken);
  EXPECT_EQ(NormalizeDevicePath(u"a", &taken), ErrorBadArgument);
  BSTR out = nullptr;
  EXPECT_EQ(NormalizeDevicePath(nullptr, &out), ErrorBadArgument);
  EXPECT_EQ(NormalizeDevicePath(u"a", nullptr), ErrorBadArgument);
}

// A second call neither empties the lists nor removes duplicates: the path of SETTINGS stands
// before and after that of USER_DATA.
TEST(ContentFileWrapper, AppendsToTheListsItIsGiven) {
  CDEContentFileWrapper reader;
  ASSERT_EQ(ParseText(reader, Document("<SETTINGS><INCLUDE><FILE>\\\\C:\\s</FILE></INCLUDE></SETTINGS>"
                                       "<USER_DATA><INCLUDE><FILE>\\\\C:\\u</FILE></INCLUDE></USER_DATA>")),
            ResultOk);
  Rules rules;
  ASSERT_EQ(rules.Read(reader, u"/BACKUP/SETTINGS"), ResultOk);
  ASSERT_EQ(rules.Read(reader, u"/BACKUP/USER_DATA"), ResultOk);
  ASSERT_EQ(rules.Read(reader, u"/BACKUP/SETTINGS"), ResultOk);
  EXPECT_EQ(rules.Texts()[0], (Paths{u"\\\\C:\\s", u"\\\\C:\\u", u"\\\\C:\\s"}));
}

// Follows one reader through its states: nothing loaded, loaded, cleared. Refused arguments must
// not disturb the loaded description, so the same reader answers properly right after them.
TEST(ContentFileWrapper, RefusesMissingArgumentsAndAnswersOnlyWhileLoaded) {
  CDEContentFileWrapper reader;
  Rules rules;
  EXPECT_EQ(rules.Read(reader, u"/BACKUP/CONTACTS"), ErrorNotInitialized);
  ASSERT_EQ(ParseText(reader, Document("<CONTACTS><INCLUDE><FILE>\\\\C:\\a</FILE></INCLUDE></CONTACTS>")), ResultOk);
  DevicePathList list;
  EXPECT_EQ(reader.GetContentRules(nullptr, &list, &list, &list, &list, &list, &list), ErrorBadArgument);
  // One missing list is enough to refuse the call, and it must be noticed before anything is
  // appended to the others, which the check for an empty list confirms.
  EXPECT_EQ(reader.GetContentRules(u"/BACKUP/CONTACTS", &list, &list, &list, &list, &list, nullptr), ErrorBadArgument);
  EXPECT_EQ(reader.ReadFileFolderList(nullptr, &list, &list), ErrorBadArgument);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(rules.Read(reader, u"/BACKUP/CONTACTS"), ResultOk);
  EXPECT_EQ(reader.Clear(), ResultOk);
  EXPECT_EQ(rules.Read(reader, u"/BACKUP/CONTACTS"), ErrorNotInitialized);
  // The paths read earlier outlive Clear, and the failed calls before and after have added
  // nothing, so exactly one path is left.
  EXPECT_EQ(rules.Texts()[0], Paths{u"\\\\C:\\a"});
}

TEST(ContentFileWrapper, RefusesBytesThatAreNoDescription) {
  struct Case {
    const char* name;
    std::string bytes;
    uint32_t result;
  };
  // An empty input counts as a bad argument, while bytes that do not form a document give
  // ErrorFileNotFound. The text cut at 30 characters ends just after the "<" that would open
  // CONTACTS: the declaration takes 21 and the root element 8. The last sample needs its explicit
  // length 4 because it contains a zero byte.
  const std::vector<Case> cases = {
      {"empty", "", ErrorBadArgument},
      {"not well-formed", "<BACKUP><CONTACTS></BACKUP>", ErrorFileNotFound},
      {"no element at all", "just text", ErrorFileNotFound},
      {"cut short", Document("<CONTACTS>").substr(0, 30), ErrorFileNotFound},
      {"bytes that are no UTF-8", std::string("\xFF\xFE\x00<", 4), ErrorFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDEContentFileWrapper reader;
    EXPECT_EQ(ParseText(reader, c.bytes), c.result);
    // A refused Parse must leave the reader in the same state as one that never loaded anything.
    Rules rules;
    EXPECT_EQ(rules.Read(reader, u"/BACKUP/CONTACTS"), ErrorNotInitialized);
  }
}

// The library is started once the simulated world stands and shut down before that world goes, so
// it does not run without it.
class ContentFileWrapperOnPhone : public e2e::World {
 protected:
  void SetUp() override {
    World::SetUp();
    ASSERT_EQ(OstrumInitialize(0x15, 0, 0), ResultOk);
  }
  void TearDown() override {
    OstrumUninitialize(0);
    World::TearDown();
  }
};

TEST_F(ContentFileWrapperOnPhone, LoadsThePhonesDescription) {
  // Load finds the phone by this name, so the phone has to be built first.
  sim::DeviceBuilder builder("VORA-READ", 0x2000010);
  sim::AddDefaultBackupFiles(builder);
  builder.Build();
  CDEContentFileWrapper reader;
  ASSERT_EQ(reader.Load(u"VORA-READ"), ResultOk);
  Rules rules;
  ASSERT_EQ(rules.Read(reader, u"/BACKUP/CALENDAR"), ResultOk);
  // The calendar has folders in three of the six lists: include, atomic and exclude. The excluded
  // folder is expected in capitals because the reader keeps the letter case of the description.
  const std::array<Paths, 6> expected = {Paths{}, Paths{u"\\\\C:\\System\\Data\\Calendar\\"},
                                         Paths{}, Paths{u"\\\\C:\\System\\Data\\Alarms\\"},
                                         Paths{}, Paths{u"\\\\C:\\SYSTEM\\DATA\\CALENDAR\\OLD\\"}};
  EXPECT_EQ(rules.Texts(), expected);
  // A load starts afresh: a phone that no longer answers leaves nothing loaded.
  sim::FaultControl(*sim::FindDevice("VORA-READ")).Unplug();
  EXPECT_EQ(reader.Load(u"VORA-READ"), ErrorConnectionLost);
  EXPECT_EQ(rules.Read(reader, u"/BACKUP/CALENDAR"), ErrorNotInitialized);
}

// Each case loads from a phone that differs in its description or its fault, and expects a
// distinct reason where there is one. An ill-formed description and a missing one give the same
// ErrorFileNotFound.
TEST_F(ContentFileWrapperOnPhone, AnswersWhatKeepsTheDescriptionFromBeingRead) {
  struct Case {
    const char* name;
    // The description's bytes; none: the phone has no such file.
    std::optional<std::string> description;
    // Called on the built phone before the load.
    std::function<void(sim::FaultControl&)> fault;
    uint32_t result;
  };
  // The fault cases use Document(""), which is well formed, so the failure can come only from the
  // fault. An empty string is a file of no bytes, not a missing file.
  const std::vector<Case> cases = {
      {"an empty file", std::string(), nullptr, ErrorBadArgument},
      {"not well-formed", std::string("<BACKUP><FILE>"), nullptr, ErrorFileNotFound},
      {"no description on the phone", std::nullopt, nullptr, ErrorFileNotFound},
      {"a busy phone", Document(""), [](sim::FaultControl& faults) { faults.AnswerBusy(1); }, ErrorDeviceBusy},
      {"a phone that is not ready", Document(""), [](sim::FaultControl& faults) { faults.AnswerNotReady(2); },
       ErrorDeviceNotReady},
      {"an unreadable file", Document(""), [](sim::FaultControl& faults) { faults.FailReading("BACKUP.XML"); },
       ErrorTransferFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::DeviceBuilder builder("VORA-FAIL", 0x2000010);
    builder.Folder("C:\\System");
    if (c.description) builder.File(sim::BackupDescriptionPath, *c.description);
    // Build must come first, since the faults are set on the finished phone.
    sim::FaultControl faults(builder.Build());
    if (c.fault) c.fault(faults);
    CDEContentFileWrapper reader;
    EXPECT_EQ(reader.Load(u"VORA-FAIL"), c.result);
    Rules rules;
    // Whatever the reason for the failure, no description counts as loaded.
    EXPECT_EQ(rules.Read(reader, u"/BACKUP/CONTACTS"), ErrorNotInitialized);
  }
  CDEContentFileWrapper reader;
  // A null name is refused as an argument, while a name that no phone has is answered as a missing
  // connection.
  EXPECT_EQ(reader.Load(nullptr), ErrorBadArgument);
  EXPECT_EQ(reader.Load(u"NO-SUCH-PHONE"), ErrorNoConnection);
}

}  // namespace
