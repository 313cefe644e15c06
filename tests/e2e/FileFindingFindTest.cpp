// Finds through the exports: the built-in filters (attributes, extensions,
// MIME types, dates), folders under folder synchronisation or excluded by the
// phone's settings, sub-folders, the order entries come in, restarts, and
// the caller's filter functions and objects.
#include <fstream>

#include "e2e/FileFindingWorld.h"

namespace e2e {
namespace {

class FileFindingFind : public FileFinding {
 protected:
  void SetUp() override {
    FileFinding::SetUp();
    sim::DeviceBuilder("QEL-FIND", kFeaturePhone)
        .File("C:\\Pictures\\a.JPG", "a", 0x700, {}, Day(1))
        .File("C:\\Pictures\\b.png", "b", 0x700, {}, Day(2))
        .File("C:\\Pictures\\c.gif", "c", 0x700, {}, Day(3))
        .File("C:\\Pictures\\d.txt", "d", 0x400, {}, Day(4))
        .File("C:\\Pictures\\e.jpeg", "e", 0x401, {}, Day(5))
        .File("C:\\Pictures\\f.xyz", "f", 0x700, {}, Day(6))
        .File("C:\\Pictures\\Sub\\g.jpg", "g")
        .File("C:\\Pictures\\Sync\\FolderSync.XML", "<state/>")
        .File("C:\\Pictures\\Sync\\h.jpg", "h")
        .File("C:\\Pictures\\Sync\\Deeper\\i.jpg", "i")
        .File("C:\\Pictures\\Zed\\j.png", "j")
        .Build();
    session_ = OpenSession("QEL-FIND");
  }

  std::vector<std::string> NamesFound(const FindOptions& options) {
    void* find = Begin(session_, u"\\\\C:\\Pictures\\", options);
    // A find that could not begin gives a name no case expects. An empty list would pass unnoticed
    // in the cases that expect nothing.
    return find == nullptr ? std::vector<std::string>{"<no find>"} : FoundNames(find);
  }

  void* session_ = nullptr;
};

using Names = std::vector<std::string>;

struct FilterCase {
  const char* what;
  uint32_t bits;
  std::u16string extensions;
  std::u16string mimeTypes;
  uint64_t date;
  Names expected;
};

// An extension entry is compared with the end of the name: "peg" finds e.jpeg, "jpg" does not, and
// an empty entry fits every name. Date comparisons without a meaning of their own, here 0, 1 and
// 6, act as "not earlier". In the last case the reference lies 2^32 units of 100 ns, about 7
// minutes, after a.JPG. The low words are equal, so only a comparison that includes the high word
// sees a.JPG as earlier; b.png, a day later, stays out.
const FilterCase kFilterCases[] = {
    {"protected files only are never found", 0, u"", u"", 0, {"a.JPG", "b.png", "c.gif", "e.jpeg", "f.xyz"}},
    {"sub-folders depth first; a folder with the sync state goes with all below it",
     IEOptionSubfolders, u"", u"", 0, {"a.JPG", "b.png", "c.gif", "e.jpeg", "f.xyz", "g.jpg", "j.png"}},
    {"extensions without regard to case", IEOptionExtensions, u"jpg:png", u"", 0, {"a.JPG", "b.png"}},
    {"an empty entry matches every file", IEOptionExtensions, u"jpg:", u"", 0,
     {"a.JPG", "b.png", "c.gif", "e.jpeg", "f.xyz"}},
    {"an empty list applies no filter", IEOptionExtensions, u"", u"", 0, {"a.JPG", "b.png", "c.gif", "e.jpeg", "f.xyz"}},
    {"an entry is a plain suffix", IEOptionExtensions, u"peg", u"", 0, {"e.jpeg"}},
    {"a leading dot is part of the suffix", IEOptionExtensions, u".jpg", u"", 0, {"a.JPG"}},
    {"an entry longer than the name matches nothing", IEOptionExtensions, u"much-too-long.gif", u"", 0, {}},
    {"the list is ignored without its bit", 0, u"gif", u"", 0, {"a.JPG", "b.png", "c.gif", "e.jpeg", "f.xyz"}},
    {"MIME types by prefix; a file without one is left out", IEOptionMimeTypes, u"", u"image/", 0,
     {"a.JPG", "b.png", "c.gif", "e.jpeg"}},
    {"MIME entries in order", IEOptionMimeTypes, u"", u"text/:IMAGE/PNG", 0, {"b.png"}},
    {"extensions and MIME types together", IEOptionExtensions | IEOptionMimeTypes, u"jpg:jpeg:xyz", u"image/", 0,
     {"a.JPG", "e.jpeg"}},
    {"date equal", DateBits(IEDateEqual), u"", u"", Day(3), {"c.gif"}},
    {"date not later", DateBits(IEDateNotLater), u"", u"", Day(3), {"a.JPG", "b.png", "c.gif"}},
    {"date later", DateBits(IEDateLater), u"", u"", Day(3), {"e.jpeg", "f.xyz"}},
    {"date earlier", DateBits(IEDateEarlier), u"", u"", Day(3), {"a.JPG", "b.png"}},
    {"date not earlier", DateBits(IEDateNotEarlier), u"", u"", Day(3), {"c.gif", "e.jpeg", "f.xyz"}},
    {"comparison 0 is not earlier", DateBits(0), u"", u"", Day(3), {"c.gif", "e.jpeg", "f.xyz"}},
    {"comparison 1 is not earlier", DateBits(1), u"", u"", Day(3), {"c.gif", "e.jpeg", "f.xyz"}},
    {"comparison 6 is not earlier", DateBits(6), u"", u"", Day(3), {"c.gif", "e.jpeg", "f.xyz"}},
    {"a zero reference date finds nothing", DateBits(IEDateNotEarlier), u"", u"", 0, {}},
    {"dates that differ in the high word only", DateBits(IEDateEarlier), u"", u"", Day(1) + (uint64_t{1} << 32),
     {"a.JPG"}},
};

TEST_F(FileFindingFind, FiltersKeepWhatTheOptionsAskFor) {
  for (const FilterCase& c : kFilterCases) {
    // Puts the case's description into each failure message, since all cases fail on the same
    // line.
    SCOPED_TRACE(c.what);
    // Each case begins a find of its own, so no position or filter carries over from the case
    // before.
    EXPECT_EQ(NamesFound(FindOptions(c.bits, c.extensions, c.mimeTypes, c.date)), c.expected);
  }
}

TEST_F(FileFindingFind, RecordsCarryTheFileAndItsFolder) {
  void* find = Begin(session_, u"\\\\C:\\Pictures\\", FindOptions(IEOptionSubfolders | IEOptionExtensions, u"jpg"));
  // Here the folder is part of the result: each entry carries the folder it lies in, not the
  // folder the find began with.
  EXPECT_EQ(Found(find), (Names{"\\\\C:\\Pictures\\|a.JPG", "\\\\C:\\Pictures\\Sub\\|g.jpg"}));
  // Found has run to the end, so the find must be set back before it hands out a.JPG again.
  ASSERT_EQ(IEFindFileRestart(find), ResultOk);
  FileRecord record;
  record.owner = find;
  // Fills the field beforehand, to show that IEFindFileNext clears a new name left over from an
  // earlier entry.
  record.SetNewName(u"stale");
  ASSERT_EQ(IEFindFileNext(find, &record.info), ResultOk);
  EXPECT_EQ(record.info.kind, 8u);
  EXPECT_EQ(record.NewName(), "");
  EXPECT_EQ(record.info.attributes, 0x700u);
  EXPECT_EQ(record.info.size, 1u);
  // The time comes in two 32-bit halves. The high half is widened before the shift, because
  // shifting a 32-bit value by 32 is undefined; the shift binds more tightly than the |, so no
  // further parentheses are needed.
  EXPECT_EQ(uint64_t{record.info.modified.dwHighDateTime} << 32 | record.info.modified.dwLowDateTime, Day(1));
  EXPECT_EQ(platform::ToUtf8(record.info.mimeType), "image/jpeg");
}

TEST_F(FileFindingFind, NextAfterTheLastEntryEndsUntilRestart) {
  void* find = Begin(session_, u"\\\\C:\\Pictures\\", FindOptions(IEOptionExtensions, u"gif:png"));
  EXPECT_EQ(FoundNames(find), (Names{"b.png", "c.gif"}));
  // The end is a lasting state: asking again neither wraps around to the first entry nor gives a
  // different error.
  for (int again = 0; again < 3; ++again) EXPECT_EQ(IEFindFileNext(find, nullptr), ErrorNoMoreItems);
  ASSERT_EQ(IEFindFileRestart(find), ResultOk);
  // A null record only advances.
  EXPECT_EQ(IEFindFileNext(find, nullptr), ResultOk);
  // FoundNames goes on from where the find stands. The null record has used up b.png, so only
  // c.gif is left.
  EXPECT_EQ(FoundNames(find), (Names{"c.gif"}));
}

// A find without a match still begins and gives a handle. The caller learns that there is nothing
// only from the first IEFindFileNext.
TEST_F(FileFindingFind, AFolderWithoutFilesFindsNothing) {
  void* find = Begin(session_, u"\\\\C:\\Pictures\\Sync\\Deeper\\", FindOptions(IEOptionExtensions, u"png"));
  EXPECT_EQ(IEFindFileNext(find, nullptr), ErrorNoMoreItems);
}

// The caller's filters, asked at each IEFindFileNext: functions first, then
// objects; 1 leaves an entry out.
struct SeenByFilter {
  // The calls in the order they came, so a test can check who was asked, about what, and who was
  // not.
  std::vector<std::string> asked;
  void* find = nullptr;
  // Starts as true and is combined with each call, so a single call with options turns it false
  // for good.
  bool optionsWereNull = true;
};
// A filter function gets no pointer of the caller's, so it reaches the test's record through this
// variable. DropPng and DropByName use it without a check: a test sets it before the first
// IEFindFileNext that asks them and resets it at the end, because the record is a local of the
// test.
SeenByFilter* seen = nullptr;

uint32_t DropPng(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file, const IE_OPTIONS* options) {
  // Noted before the decision, so entries that are dropped appear in the list as well.
  seen->asked.push_back("function " + platform::ToUtf8(folder) + platform::ToUtf8(file->name));
  seen->find = find;
  seen->optionsWereNull = seen->optionsWereNull && options == nullptr;
  return platform::ToUtf8(file->name).ends_with(".png") ? 1 : 0;
}

// Writes no record, so it works whether or not `seen` is set.
uint32_t DropEverything(void*, const char16_t*, const OSTRUM_FILE_INFO*, const IE_OPTIONS*) { return 1; }

// The object form of a caller's filter, registered on a find or on a session. It drops the one
// file whose name matches exactly, case included.
class DropByName : public CIEFilter {
 public:
  explicit DropByName(std::string name) : name_(std::move(name)) {}
  uint32_t Filter(void*, const char16_t*, const OSTRUM_FILE_INFO* file, const IE_OPTIONS*) override {
    seen->asked.push_back("object " + platform::ToUtf8(file->name));
    return platform::ToUtf8(file->name) == name_ ? 1 : 0;
  }

 private:
  std::string name_;
};

// The built-in filter comes first: e.jpeg and f.xyz do not match the extensions, so no filter of
// the caller's is asked about them.
TEST_F(FileFindingFind, ClientFiltersAreAskedAtEachNext) {
  SeenByFilter record;
  seen = &record;
  void* find = Begin(session_, u"\\\\C:\\Pictures\\", FindOptions(IEOptionExtensions, u"jpg:png:gif"));
  ASSERT_EQ(IESetFindFileFilter(find, &DropPng), ResultOk);
  // Setting the same function twice has no further effect; the list below shows one call for each
  // entry.
  ASSERT_EQ(IESetFindFileFilter(find, &DropPng), ResultOk);
  // The refused null leaves the function set before in place, as b.png is still dropped below.
  EXPECT_EQ(IESetFindFileFilter(find, nullptr), ErrorBadPointer);
  DropByName dropGif("c.gif");
  ASSERT_EQ(dropGif.StartListeningIEFilter(find), ResultOk);
  EXPECT_EQ(FoundNames(find), (Names{"a.JPG"}));
  // a.JPG passes the function and then the object. The function drops b.png, so the object is not
  // asked about it. c.gif passes the function and is dropped by the object, which makes five calls
  // for three entries.
  EXPECT_EQ(record.asked, (Names{"function \\\\C:\\Pictures\\a.JPG", "object a.JPG", "function \\\\C:\\Pictures\\b.png",
                                 "function \\\\C:\\Pictures\\c.gif", "object c.gif"}));
  EXPECT_EQ(record.find, find);
  // The filters get no options, although this find was begun with an extension list.
  EXPECT_TRUE(record.optionsWereNull);
  // Removed, the object is asked no more; the restart asks the functions again.
  ASSERT_EQ(dropGif.StopListeningIEFilter(find), ResultOk);
  ASSERT_EQ(IEFindFileRestart(find), ResultOk);
  // c.gif is back now that the object is gone, while b.png stays out because the function is still
  // set.
  EXPECT_EQ(FoundNames(find), (Names{"a.JPG", "c.gif"}));
  ASSERT_EQ(IESetFindFileFilter(find, &DropEverything), ResultOk);
  ASSERT_EQ(IEFindFileRestart(find), ResultOk);
  EXPECT_EQ(IEFindFileNext(find, nullptr), ErrorNoMoreItems);
  seen = nullptr;
}

// A find takes the session's filter objects as they stand when it begins. The order of the calls
// matters here: one find begins before the object is registered, one after, and both are read only
// afterwards.
TEST_F(FileFindingFind, ASessionsFilterObjectServesFindsBegunLater) {
  SeenByFilter record;
  seen = &record;
  const FindOptions pictures(IEOptionExtensions, u"jpg:png");
  void* earlier = Begin(session_, u"\\\\C:\\Pictures\\", pictures);
  DropByName dropA("a.JPG");
  ASSERT_EQ(dropA.StartListeningIEFilter(session_), ResultOk);
  void* later = Begin(session_, u"\\\\C:\\Pictures\\", pictures);
  // The object is registered by now, yet this find still hands out a.JPG, because it began without
  // it.
  EXPECT_EQ(FoundNames(earlier), (Names{"a.JPG", "b.png"}));
  EXPECT_EQ(FoundNames(later), (Names{"b.png"}));
  ASSERT_EQ(dropA.StopListeningIEFilter(session_), ResultOk);
  // A find begun after the removal no longer has the object.
  EXPECT_EQ(FoundNames(Begin(session_, u"\\\\C:\\Pictures\\", pictures)), (Names{"a.JPG", "b.png"}));
  seen = nullptr;
}

// The phone's settings name folders that transfers leave alone: a folder they
// name is dropped with everything below it.
TEST_F(FileFindingFind, FoldersThePhoneExcludesAreNeverFound) {
  // Several values can stand under one setting name, and each exclude line among them counts. Its
  // key is matched without regard to case, so "excludefolder" removes Private with Inner below it.
  // The other keys and the line without a separator change nothing.
  const std::string phone = "Yerl\\Ext\\XNam\\Phone\\XVal";
  sim::DeviceBuilder("QEL-EXCL", kFeaturePhone)
      .Setting("Yerl\\Version", "1")
      .Setting(phone, "Folder=C:\\Logs\\")
      .Setting(phone, "MemType=Dev")
      .Setting(phone, "excludefolder=\\\\C:\\Pictures\\Private\\")
      .Setting(phone, "ExcludeFolder=\\\\C:\\Pictures\\Old")
      .Setting(phone, "no separator here")
      .Folder("C:\\Logs")
      .File("C:\\Pictures\\kept.jpg", "k")
      .File("C:\\Pictures\\Private\\secret.jpg", "s")
      .File("C:\\Pictures\\Private\\Inner\\deeper.jpg", "d")
      .File("C:\\Pictures\\Older\\prefix.jpg", "p")
      .File("C:\\Pictures\\Public\\shown.jpg", "s")
      .Build();
  void* session = OpenSession("QEL-EXCL");
  // "\\C:\Pictures\Old" names no folder of its own: as a prefix it takes "Older" too.
  EXPECT_EQ(FoundNames(Begin(session, u"\\\\C:\\Pictures\\", FindOptions(IEOptionSubfolders))),
            (Names{"kept.jpg", "shown.jpg"}));
  // A find that starts inside an excluded folder finds nothing there.
  EXPECT_EQ(FoundNames(Begin(session, u"\\\\C:\\Pictures\\Private\\", FindOptions(IEOptionSubfolders))), Names{});
}

// Each default phone finds its pictures; each excludes what its settings name.
TEST_F(FileFindingFind, DefaultPhonesFindTheirPictures) {
  {
    // The lock is held only while the phones are created; the inner block gives it up before the
    // files are added and the sessions opened.
    sim::WorldLock lock;
    sim::CreateDefaultDevices(lock, sim::WorldFolder());
  }
  // Puts a picture into a folder of the phone. The lambda returns nothing, as a googletest ASSERT
  // requires, and a failed one leaves only the lambda. The folders are created first because an
  // ofstream does not create them.
  const auto hide = [](const char* serial, const char* folder) {
    const auto device = sim::FindDevice(std::string_view(serial));
    ASSERT_TRUE(device.has_value());
    std::filesystem::create_directories(device->DriveFolder('C') / folder);
    std::ofstream(device->DriveFolder('C') / folder / "hidden.jpg") << "x";
  };
  // These two folders are excluded by the settings of their phones. hidden.jpg is a picture like
  // photo1.jpg, so it would appear in the results below if the exclusion did not work.
  hide("QEL-0001", "predefmessages/1");
  hide("VORA-0001", "System");
  struct Phone {
    const char* serial;
    Names onPhone;
  };
  const Phone phones[] = {
      {"QEL-0001", {"photo1.jpg"}}, {"VORA-0001", {"photo1.jpg"}}, {"VORB-0001", {"photo1.jpg"}},
      {"VORC-0001", {"photo1.jpg"}}, {"VORD-0001", {"photo1.jpg"}},
  };
  for (const Phone& phone : phones) {
    SCOPED_TRACE(phone.serial);
    void* session = OpenSession(phone.serial);
    // The search covers the whole drive, so the MIME filter is needed to leave out the phone's
    // other files.
    const FindOptions pictures(IEOptionSubfolders | IEOptionMimeTypes, u"", u"image/");
    EXPECT_EQ(FoundNames(Begin(session, u"\\\\C:\\", pictures)), phone.onPhone);
    EXPECT_EQ(FoundNames(Begin(session, u"\\\\E:\\", pictures)), Names{"card1.jpg"});
    EXPECT_EQ(RuvCloseIE(session), ResultOk);
  }
}

// The settings are a list of pairs and not a map, because one name can be given several values, as
// in the last case.
struct SettingsCase {
  const char* what;
  std::vector<std::pair<std::string, std::string>> settings;
  Names found;
};

// What the session makes of the phone's answers, seen through what a find drops.
TEST_F(FileFindingFind, ThePhonesAnswersDecideWhatIsExcluded) {
  const std::string phone = "Yerl\\Ext\\XNam\\Phone\\XVal";
  const std::string card = "Yerl\\Ext\\XNam\\MemoryCard\\XVal";
  // Exclusions count only if the phone also answers the query for "Yerl\Version"; without it the
  // second case still finds a.jpg. An exclusion is not tied to the memory that names it: the
  // memory card's setting drops a folder on C:. Excluded folders are compared as prefixes, so an
  // empty one fits every path and nothing is found, while a line with an empty key is ignored.
  const SettingsCase cases[] = {
      {"no settings", {}, {"a.jpg", "b.jpg"}},
      {"memories answer without the support query", {{phone, "ExcludeFolder=\\\\C:\\A\\"}}, {"a.jpg", "b.jpg"}},
      {"only the memory card answers",
       {{"Yerl\\Version", "1"}, {card, "ExcludeFolder=\\\\C:\\B\\"}},
       {"a.jpg"}},
      {"both memories answer",
       {{"Yerl\\Version", "1"}, {phone, "ExcludeFolder=\\\\C:\\A\\"}, {card, "ExcludeFolder=\\\\C:\\B\\"}},
       {}},
      {"support without memories", {{"Yerl\\Version", "1"}, {"Yerl\\Ext\\XNam\\Other\\XVal", "ExcludeFolder="}},
       {"a.jpg", "b.jpg"}},
      {"an empty excluded folder matches every path", {{"Yerl\\Version", "1"}, {phone, "ExcludeFolder="}}, {}},
      {"other keys are ignored", {{"Yerl\\Version", "1"}, {phone, "Exclude=\\\\C:\\A\\"}, {phone, "=\\\\C:\\A\\"}},
       {"a.jpg", "b.jpg"}},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Every round builds the phone anew under the same serial, so each case has only its own
    // settings.
    sim::DeviceBuilder builder("QEL-SET", kFeaturePhone);
    // Without the message server the phone holds no file of its message store.
    builder.Capability("Zintra_MSGServer", "0");
    for (const auto& [name, value] : c.settings) builder.Setting(name, value);
    // One picture in each of two folders, so the names found tell which of the two was excluded.
    builder.File("C:\\A\\a.jpg", "a").File("C:\\B\\b.jpg", "b").Build();
    void* session = OpenSession("QEL-SET");
    EXPECT_EQ(FoundNames(Begin(session, u"\\\\C:\\", FindOptions(IEOptionSubfolders))), c.found);
    // Closes the session before the next round builds the phone again, so that each case is read
    // by a session of its own.
    EXPECT_EQ(RuvCloseIE(session), ResultOk);
  }
}

}  // namespace
}  // namespace e2e
