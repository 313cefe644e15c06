// Fetches through the exports: the name a fetched file takes, the checks of
// the record against the find's current entry, deleting the phone file, and
// every way a copy can end early (a cancel from another thread, the phone
// unplugged, an unreadable file), none of which leaves a PC file behind.
// Names a hostile phone or caller gives never leave the target folder, and a
// fetch never replaces a PC file, also when two threads fetch one name.
#include <thread>

#include "e2e/FileFindingWorld.h"
#include "sim/phone/Faults.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class FileFindingFetch : public FileFinding {
 protected:
  void SetUp() override {
    FileFinding::SetUp();
    sim::DeviceBuilder("QEL-FETCH", kFeaturePhone)
        .File("C:\\Docs\\a.txt", "phone a")
        .File("C:\\Docs\\readme", "phone readme")
        .File("C:\\Docs\\z.txt", "phone z")
        .Build();
    session_ = OpenSession("QEL-FETCH");
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // listener. Listening starts before the find and the fetches, so the log holds the fetches'
    // notifications from the first one on.
    ASSERT_EQ(ListenUntilTearDown(session_, listener_), ResultOk);
    find_ = Begin(session_, u"\\\\C:\\Docs\\", FindOptions());
    record_.owner = find_;
    target_ = PcFolder("target");
  }

  // Hands out the entries up to and including `name`.
  void NextTo(const std::string& name) {
    do {
      record_.Free();
      // A name the find does not hold ends the loop here, because the find then answers
      // ErrorNoMoreItems. The assertion leaves only NextTo; the calling test goes on with its next
      // line.
      ASSERT_EQ(IEFindFileNext(find_, &record_.info), ResultOk);
    } while (record_.Name() != name);
    // Set after the loop, so no Free follows it and the folder belongs to the entry the find now
    // stands on.
    record_.SetTarget(target_.string());
  }

  // The temporary stream closes at the end of the statement, so the file is complete before a
  // fetch looks at the folder. Binary mode keeps the bytes as given.
  void WriteFile(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

  RecordingListener listener_;
  void* session_ = nullptr;
  void* find_ = nullptr;
  FileRecord record_;
  fs::path target_;
};

// With a.txt and a(1).txt taken, the fetch has to pass over both and arrive at a(2).txt. The
// number goes between the stem and the extension.
TEST_F(FileFindingFetch, ATakenNameTakesTheNextNumber) {
  WriteFile(target_ / "a.txt", "pc a");
  WriteFile(target_ / "a(1).txt", "pc a1");
  NextTo("a.txt");
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ResultOk);
  // The fetch writes the name it chose back into the record, which is how a caller learns of the
  // renaming.
  EXPECT_EQ(record_.NewName(), "a(2).txt");
  EXPECT_EQ(ReadAll(target_ / "a(2).txt"), "phone a");
  EXPECT_EQ(ReadAll(target_ / "a.txt"), "pc a");
  // The whole folder is compared, so a leftover temporary file would fail the test as well.
  EXPECT_EQ(FolderEntries(target_), (std::set<std::string>{"a.txt", "a(1).txt", "a(2).txt"}));
  // The fetch's notifications carry the path it chose.
  ASSERT_TRUE(listener_.log.WaitFor(kFetchDone));
  std::vector<Told> fetch;
  for (const Told& told : listener_.log.Entries()) {
    // Keeps the notifications with the fetch bit and drops progress, so the comparison below does
    // not depend on how often the copy reports.
    if ((told.code & IEOperationFetch) != 0 && told.code != kFetchProgress) fetch.push_back(told);
  }
  const std::string chosen = target_.string() + "\\a(2).txt";
  // The start already carries a(2).txt, so the free name must be settled before the first
  // notification goes out. The start is told with 0 percent, the end with 100.
  EXPECT_EQ(fetch, (std::vector<Told>{{kFetchStarted, 0, chosen}, {kFetchDone, 100, chosen}}));
}

TEST_F(FileFindingFetch, ANameWithoutExtensionGetsItsNumberAtTheEnd) {
  WriteFile(target_ / "readme", "pc");
  NextTo("readme");
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ResultOk);
  EXPECT_EQ(record_.NewName(), "readme(1)");
}

// With IEFetchNoRename a taken name is an error instead of a reason to count up. The record's new
// name stays empty, and the PC file keeps its text.
TEST_F(FileFindingFetch, NoRenameRefusesATakenName) {
  WriteFile(target_ / "a.txt", "pc a");
  NextTo("a.txt");
  EXPECT_EQ(IEFetchFile(find_, &record_.info, IEFetchNoRename), ErrorBadFileName);
  EXPECT_EQ(record_.NewName(), "");
  EXPECT_EQ(FolderEntries(target_), std::set<std::string>{"a.txt"});
  EXPECT_EQ(ReadAll(target_ / "a.txt"), "pc a");
}

TEST_F(FileFindingFetch, TheCallersNewNameIsUsed) {
  NextTo("a.txt");
  record_.SetNewName(u"renamed.txt");
  // A target folder without its trailing separator works as well.
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ResultOk);
  EXPECT_EQ(record_.NewName(), "renamed.txt");
  EXPECT_EQ(ReadAll(target_ / "renamed.txt"), "phone a");
  // The new name applies to the PC file only: after a restart the find still lists a.txt under the
  // phone's name.
  ASSERT_EQ(IEFindFileRestart(find_), ResultOk);
  EXPECT_EQ(FoundNames(find_), (std::vector<std::string>{"a.txt", "readme", "z.txt"}));
}

TEST_F(FileFindingFetch, AFolderGivenWithItsSeparatorWorksToo) {
  NextTo("z.txt");
  record_.SetTarget(target_.string() + "\\");
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ResultOk);
  EXPECT_EQ(ReadAll(target_ / "z.txt"), "phone z");
}

// A refused fetch leaves the caller's new name in the record, so the caller can correct the folder
// and try again with the same record.
TEST_F(FileFindingFetch, AMissingTargetFolderIsRefused) {
  NextTo("a.txt");
  record_.SetNewName(u"kept.txt");
  record_.SetTarget((target_ / "missing").string());
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ErrorFolderNotFound);
  EXPECT_EQ(record_.NewName(), "kept.txt");
}

// Restores the process's working folder when the test ends.
class WorkingFolder {
 public:
  // previous_ is initialised before the body runs, so it holds the folder from before the change.
  // The working folder belongs to the whole process, so every thread sees the change while the
  // object lives.
  explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
  ~WorkingFolder() { fs::current_path(previous_); }
  // A copy would restore the folder a second time, at the end of its own life.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
};

// Lists files and folders at every depth by path. Two equal results mean that nothing was added,
// removed or renamed; changed contents do not show.
std::set<std::string> EverythingUnder(const fs::path& folder) {
  std::set<std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) entries.insert(entry.path().string());
  return entries;
}

TEST_F(FileFindingFetch, AnEmptyOrRelativeTargetFolderIsRefused) {
  // Each relative folder exists in the working folder, so only its form refuses it.
  const fs::path working = PcFolder("working");
  fs::create_directories(working / "relative" / "inner");
  const WorkingFolder inWorking(working);
  const auto workingBefore = EverythingUnder(working);
  // An empty folder joined with a separator and a name would give "\a.txt", a file in the root of
  // the current drive, so the root is compared too.
  const auto rootBefore = FolderEntries("/");
  NextTo("a.txt");
  // "." and "..\working" both lead to the working folder itself, and the others except the empty
  // one name folders created above. A fetch that resolved them would therefore succeed and leave
  // a.txt there.
  for (const char* folder : {"", "relative", "relative\\inner", ".", ".\\relative", "..\\working"}) {
    record_.SetTarget(folder);
    // A refusal does not move the find, so the same entry serves every round and also the
    // successful fetch at the end.
    EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ErrorFolderNotFound) << '"' << folder << '"';
    EXPECT_EQ(record_.NewName(), "") << '"' << folder << '"';
  }
  EXPECT_EQ(EverythingUnder(working), workingBefore);
  EXPECT_EQ(FolderEntries("/"), rootBefore);
  EXPECT_TRUE(FolderEntries(target_).empty());
  // The same entry still comes over to a full path.
  record_.SetTarget(target_.string());
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ResultOk);
  EXPECT_EQ(ReadAll(target_ / "a.txt"), "phone a");
}

TEST_F(FileFindingFetch, TheRecordMustBeTheCurrentEntry) {
  FileRecord before;
  before.owner = find_;
  before.SetTarget(target_.string());
  // The owner and the folder are right, but the find has handed out nothing yet, so there is no
  // current entry the record could match.
  EXPECT_EQ(IEFetchFile(find_, &before.info, 0), ErrorBadArgument);
  NextTo("readme");
  // The name of another entry of the find.
  FileRecord other;
  other.owner = find_;
  // The restart and the next step put a.txt into `other`; the step with a null record then moves
  // the find on to readme. `other` now holds a real entry of this find, only not the current one,
  // while record_ matches again.
  ASSERT_EQ(IEFindFileRestart(find_), ResultOk);
  ASSERT_EQ(IEFindFileNext(find_, &other.info), ResultOk);
  ASSERT_EQ(IEFindFileNext(find_, nullptr), ResultOk);
  other.SetTarget(target_.string());
  EXPECT_EQ(IEFetchFile(find_, &other.info, 0), ErrorBadArgument);
  // The same entry in another case is the entry; the PC file takes the record's spelling.
  record_.info.fileName[0] = u'R';
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ResultOk);
  ASSERT_EQ(IEFindFileRestart(find_), ResultOk);
  // A restart takes the current entry away until the next IEFindFileNext, so the record accepted a
  // moment ago is refused.
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ErrorBadArgument);
  while (IEFindFileNext(find_, nullptr) == ResultOk) {
  }
  // Past the last entry there is no current one either.
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ErrorBadArgument);
  EXPECT_EQ(IEFetchFile(find_, nullptr, 0), ErrorBadPointer);
  // Of all the fetches above only one went through, and its file carries the capital R set in the
  // record.
  EXPECT_EQ(FolderEntries(target_), std::set<std::string>{"Readme"});
}

TEST_F(FileFindingFetch, DeleteSourceRemovesThePhoneFileAfterTheCopy) {
  NextTo("a.txt");
  EXPECT_EQ(IEFetchFile(find_, &record_.info, IEFetchDeleteSource), ResultOk);
  EXPECT_EQ(ReadAll(target_ / "a.txt"), "phone a");
  // The find still hands out its stale entry; a new find no longer sees it.
  ASSERT_EQ(IEFindFileRestart(find_), ResultOk);
  // The find keeps the list it began with, so a restart goes through the same entries and does not
  // look at the phone's folder again.
  EXPECT_EQ(FoundNames(find_), (std::vector<std::string>{"a.txt", "readme", "z.txt"}));
  EXPECT_EQ(FoundNames(Begin(session_, u"\\\\C:\\Docs\\", FindOptions())), (std::vector<std::string>{"readme", "z.txt"}));
}

TEST_F(FileFindingFetch, ATargetPathTooLongIsRefused) {
  NextTo("a.txt");
  // Each step adds 7 characters, so the folder ends up 250 to 256 long and can still be created.
  // With a separator and the 46 characters of the new name, the path comes to at least 297, above
  // 259, so the name and not the folder causes the refusal.
  fs::path deep = target_;
  while (deep.string().size() < 250) deep /= "folder";
  fs::create_directories(deep);
  record_.SetTarget(deep.string());
  record_.SetNewName(u"a-name-that-makes-the-path-longer-than-259.txt");
  EXPECT_EQ(IEFetchFile(find_, &record_.info, 0), ErrorBadFileName);
  EXPECT_TRUE(fs::is_empty(deep));
}

// Every file of a folder and of its parent, for comparing before and after.
std::set<std::string> Around(const fs::path& folder) {
  std::set<std::string> entries;
  // Starts at the parent, so that a file written through "..\x" would show up beside the target
  // folder.
  for (const auto& entry : fs::recursive_directory_iterator(folder.parent_path())) entries.insert(entry.path().string());
  return entries;
}

class FileFindingHostileNames : public FileFinding {};

TEST_F(FileFindingHostileNames, NamesThatWouldLeaveTheFolderAreRefused) {
  // One name each for a step up, a colon, the parent folder itself, a control character and a
  // forward slash.
  const std::u16string hostile[] = {u"..\\x", u"a:b", u"..", u"ctl\x01name", u"up/x"};
  sim::DeviceBuilder builder("QEL-HOSTILE", kFeaturePhone);
  // The name is handed over apart from its folder, since as part of a path its separators would be
  // read as folders. The contents repeat the name, so the test can tell later which file came
  // over.
  for (const auto& name : hostile) builder.NamedFile("C:\\Evil", name, "evil " + platform::Utf16ToUtf8(name));
  builder.File("C:\\Evil\\plain.txt", "plain").Build();
  void* session = OpenSession("QEL-HOSTILE");
  RecordingListener listener;
  const Receivers receivers({session}, {&listener});
  ASSERT_EQ(listener.StartListeningIE(session), ResultOk);
  void* find = Begin(session, u"\\\\C:\\Evil\\", FindOptions());
  const fs::path target = PcFolder("inner/target");
  const auto before = Around(target);
  std::vector<std::string> refused;
  std::vector<std::string> fetchedAs;
  while (true) {
    FileRecord record;
    record.owner = find;
    if (IEFindFileNext(find, &record.info) != ResultOk) break;
    record.SetTarget(target.string());
    const std::string name = record.Name();
    // This file's own name is acceptable, so each refusal below can only come from the new name.
    // It is never fetched and stays out of both lists.
    if (name == "plain.txt") {
      // A caller's new name is held to the same rule.
      for (const std::u16string bad : {u"..\\..\\x", u"../x", u"c:x", u".", u"..", u"tab\tname"}) {
        record.SetNewName(bad);
        EXPECT_EQ(IEFetchFile(find, &record.info, 0), ErrorBadFileName) << platform::Utf16ToUtf8(bad);
      }
      continue;
    }
    // The record has no new name yet, so the phone's name would become the PC name and is refused.
    EXPECT_EQ(IEFetchFile(find, &record.info, 0), ErrorBadFileName) << name;
    refused.push_back(name);
    // Under a name of the caller's, the phone's file comes over as it is.
    record.SetNewName(u"safe-" + platform::Utf8ToUtf16(std::to_string(fetchedAs.size())));
    EXPECT_EQ(IEFetchFile(find, &record.info, 0), ResultOk) << name;
    EXPECT_EQ(ReadAll(target / record.NewName()), "evil " + name);
    fetchedAs.push_back(record.NewName());
  }
  EXPECT_EQ(refused.size(), std::size(hostile));
  // With the files fetched under the caller's names taken out, the folder and its parent must look
  // as they did before the loop.
  auto after = Around(target);
  for (const std::string& name : fetchedAs) after.erase((target / name).string());
  EXPECT_EQ(after, before);
  // Refused fetches told nothing.
  ASSERT_TRUE(listener.log.WaitFor(kFetchDone, fetchedAs.size()));
  size_t started = 0;
  for (const Told& told : listener.log.Entries()) started += told.code == kFetchStarted ? 1 : 0;
  // 11 fetches were refused, 6 for the caller's name and 5 for the phone's, and 5 went through.
  // Only those 5 may have told a start, because the name is checked before anything is told.
  EXPECT_EQ(started, fetchedAs.size());
}

// Copies that end early leave no PC file.
class FileFindingInterrupted : public FileFinding {
 protected:
  // Called by each test instead of a SetUp, because the faults must be known before the phone is
  // built.
  void Prepare(sim::DeviceFaults faults) {
    // The device is kept so that a test can unplug it later. big.bin has 2,621,440 bytes, which
    // gives a test time to step in while the copy runs.
    device_ = sim::DeviceBuilder("QEL-SLOW", kFeaturePhone)
                  .File("C:\\Big\\big.bin", std::string(40 * 64 * 1024, 'x'))
                  .File("C:\\Big\\bad.jpg", "unreadable")
                  .Faults(faults)
                  .Build();
    session_ = OpenSession("QEL-SLOW");
    ASSERT_EQ(ListenUntilTearDown(session_, listener_), ResultOk);
    find_ = Begin(session_, u"\\\\C:\\Big\\", FindOptions());
    target_ = PcFolder("target");
  }
  // Works on a record of the caller's, since one test holds two records at the same time.
  void Next(FileRecord& record, const std::string& name) {
    record.owner = find_;
    do {
      record.Free();
      ASSERT_EQ(IEFindFileNext(find_, &record.info), ResultOk);
    } while (record.Name() != name);
    record.SetTarget(target_.string());
  }
  // Fetches big.bin on a thread of its own and runs `during` once the copy
  // reports progress; the fetch's result.
  uint32_t FetchBigWhile(const std::function<void()>& during) {
    FileRecord record;
    Next(record, "big.bin");
    uint32_t fetched = 0;
    std::thread fetch([&] { fetched = IEFetchFile(find_, &record.info, 0); });
    // The wait's result is kept and checked only after the join. An ASSERT here would return with
    // the thread still joinable, and destroying it then ends the whole process through
    // std::terminate.
    const bool progressed = listener_.log.WaitFor(kFetchProgress);
    if (progressed) during();
    // The thread writes to `fetched` and reads `record`, both locals of this function, so it must
    // have ended before they go away.
    fetch.join();
    EXPECT_TRUE(progressed);
    return fetched;
  }

  std::optional<sim::Device> device_;
  RecordingListener listener_;
  void* session_ = nullptr;
  void* find_ = nullptr;
  fs::path target_;
};

sim::DeviceFaults SlowCopies() {
  sim::DeviceFaults faults;
  // Slows the transfer so that a cancel, an unplug or a second fetch falls into the running copy.
  faults.transferDelayMs = 50;
  return faults;
}

TEST_F(FileFindingInterrupted, ACancelFromAnotherThreadEndsTheCopy) {
  Prepare(SlowCopies());
  EXPECT_EQ(FetchBigWhile([&] { EXPECT_EQ(IECancelOperation(find_), ResultOk); }), ErrorCancelled);
  EXPECT_TRUE(FolderEntries(target_).empty());
  // Waits for the running copy's own cancel notification, so that the second one counted below can
  // only come from the cancel without a copy.
  ASSERT_TRUE(listener_.log.WaitFor(kFetchCancelled));
  // With no copy running the cancel still tells its receivers.
  EXPECT_EQ(IECancelOperation(find_), ErrorNothingToCancel);
  EXPECT_TRUE(listener_.log.WaitFor(kFetchCancelled, 2));
}

TEST_F(FileFindingInterrupted, ThePhoneUnpluggedMidCopyIsAConnectionError) {
  Prepare(SlowCopies());
  EXPECT_EQ(FetchBigWhile([&] { sim::FaultControl(*device_).Unplug(); }), ErrorConnectionLost);
  EXPECT_TRUE(FolderEntries(target_).empty());
  ASSERT_TRUE(listener_.log.WaitFor(IEStateConnectionError));
  for (const Told& told : listener_.log.Entries()) {
    if (told.code == IEStateConnectionError) {
      // A lost connection has no percentage to report and carries the value with all 32 bits set
      // instead. Each such entry in the log is held to this.
      EXPECT_EQ(told.percent, 0xFFFFFFFFu);
    }
  }
}

TEST_F(FileFindingInterrupted, AnUnreadableFileIsATransferError) {
  sim::DeviceFaults faults;
  // Spelled differently from the phone's bad.jpg on purpose: the fault applies without regard to
  // case.
  faults.unreadableFiles = {"BAD.jpg"};
  Prepare(faults);
  FileRecord record;
  Next(record, "bad.jpg");
  EXPECT_EQ(IEFetchFile(find_, &record.info, 0), ErrorTransferFailed);
  EXPECT_TRUE(FolderEntries(target_).empty());
  EXPECT_TRUE(listener_.log.WaitFor(IEStateTransferError));
  // The done notification also ends a failed copy, so it does not tell a receiver that the fetch
  // succeeded; the transfer error and the result do.
  EXPECT_TRUE(listener_.log.WaitFor(kFetchDone));
}

// Looking for a free name and creating the file must act as one step. Otherwise both threads could
// find big.bin free and one copy would replace the other.
TEST_F(FileFindingInterrupted, TwoThreadsFetchingOneNameKeepBothFiles) {
  Prepare(SlowCopies());
  void* otherSession = OpenSession("QEL-SLOW");
  // Each thread gets a session and a find of its own, because a fetch depends on its find's
  // current entry.
  void* otherFind = Begin(otherSession, u"\\\\C:\\Big\\", FindOptions());
  FileRecord first;
  Next(first, "big.bin");
  FileRecord second;
  second.owner = otherFind;
  do {
    second.Free();
    ASSERT_EQ(IEFindFileNext(otherFind, &second.info), ResultOk);
  } while (second.Name() != "big.bin");
  second.SetTarget(target_.string());
  // Each thread writes only its own element, and the results are read after both joins, so they
  // need no lock.
  uint32_t results[2] = {1, 1};
  std::thread one([&] { results[0] = IEFetchFile(find_, &first.info, 0); });
  std::thread two([&] { results[1] = IEFetchFile(otherFind, &second.info, 0); });
  one.join();
  two.join();
  EXPECT_EQ(results[0], ResultOk);
  EXPECT_EQ(results[1], ResultOk);
  EXPECT_EQ(FolderEntries(target_), (std::set<std::string>{"big.bin", "big(1).bin"}));
  // Which thread gets the plain name is open, so the names are compared as a set. Each record must
  // still report the name its own file took.
  EXPECT_EQ((std::set<std::string>{first.NewName(), second.NewName()}), (std::set<std::string>{"big.bin", "big(1).bin"}));
  // Both files have their full length, so neither copy was cut short by the other.
  for (const char* name : {"big.bin", "big(1).bin"}) EXPECT_EQ(ReadAll(target_ / name).size(), 40u * 64 * 1024);
}

}  // namespace
}  // namespace e2e
