// A phone's stores as other processes and edits by hand change them: the
// stand-ins keep each store in memory, yet every answer sees the file as it
// is now, and no process's write is lost to another's.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include <pugixml.hpp>

#include "SimFixture.h"
#include "include/RuvResultCodes.h"
#include "platform/ChildProcess.h"
#include "platform/SyncTestSupport.h"
#include "platform/Text.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PimStore.h"
#include "sim/phone/SmsStore.h"
#include "sim/phone/StoreFile.h"

namespace {

using sim::CalendarEntry;
using sim::CalendarStore;
using sim::CalendarValue;

// The tests build their phone under this serial and the child actions look it up by the same one,
// so both processes work on the same stores.
constexpr const char* kSerial = "QEL-SHARED";
// These two environment variables carry the names of the ready and go events from the parent to
// the child.
constexpr const char* kReadySetting = "RUV_TEST_READY_EVENT";
constexpr const char* kGoSetting = "RUV_TEST_GO_EVENT";
// The child's loop, the parent's loop and the expected totals share this count, so it can be
// changed here alone.
constexpr int kWritesPerProcess = 60;

// A note is two fields: the list kind carries its value in the second member, the text in the
// third.
std::vector<CalendarValue> Note(const std::string& text) {
  return {{CalendarIdListKind, NotesEntryKind, {}, {}}, {CalendarIdText1, 0, platform::Utf8ToUtf16(text), {}}};
}

// The first text field decides. An entry without one gives an empty string, which still counts as
// one member of the set that Texts builds.
std::string TextOf(const CalendarEntry& entry) {
  for (const auto& field : entry.fields) {
    if (field.id == CalendarIdText1) return platform::Utf16ToUtf8(field.text);
  }
  return {};
}

// A set drops order and duplicates, so a test that must notice an entry stored twice also compares
// the number of entries.
std::set<std::string> Texts(const std::vector<CalendarEntry>& entries) {
  std::set<std::string> texts;
  for (const auto& entry : entries) texts.insert(TextOf(entry));
  return texts;
}

// As with Texts, two settings of one name become one here.
std::set<std::string> SettingNames(const sim::DeviceDescription& description) {
  std::set<std::string> names;
  for (const auto& setting : description.settings) names.insert(setting.name);
  return names;
}

// One note on the calendar and one setting in the description, both named
// `name`: a write to each store.
bool WriteBoth(const sim::Device& device, const std::string& name) {
  // The location given to the note lands here and is dropped; callers find their notes by text.
  uint32_t written = 0;
  // Location 0 asks for a new entry. If this fails, the setting is not written either.
  if (CalendarStore(device).Write(0, Note(name), written) != 0) return false;
  try {
    // The setting is appended to the description that Update hands in, not to a copy read earlier,
    // so settings that another process added before stay in. A failure arrives as a thrown
    // uint32_t, where the calendar returns a status; both end as false.
    device.Update([&](sim::DeviceDescription& description) { description.settings.push_back({name, "1"}); });
  } catch (uint32_t) {
    return false;
  }
  return true;
}

// getenv gives null for an unset variable, and a std::string must not be built from null, hence
// the check.
std::u16string EventName(const char* setting) {
  const char* value = std::getenv(setting);
  return platform::Utf8ToUtf16(value == nullptr ? "" : value);
}

// Names the variable that tells the single-write child what to call its note and its setting.
constexpr const char* kNameSetting = "RUV_TEST_WRITTEN_NAME";

// Exits with 0 only if the device was found, a name was given and both stores took the write;
// otherwise with 1.
int WriteOnceFromAnotherProcess() {
  const auto device = sim::FindDevice(std::string_view(kSerial));
  const char* name = std::getenv(kNameSetting);
  return device && name != nullptr && WriteBoth(*device, name) ? 0 : 1;
}
// Being at namespace scope, this object is constructed when the test program starts up. Its string
// must match the one WriteInAnotherProcess passes to ChildProcess.
const synctest::ChildAction writeOnce("write-stores-once", WriteOnceFromAnotherProcess);

// Says it is ready, waits for the word, then writes as the parent does.
int WriteManyFromAnotherProcess() {
  const auto device = sim::FindDevice(std::string_view(kSerial));
  // The events are opened, not created, so the parent must have made them before it starts this
  // process.
  synctest::Handle ready(OpenEventW(EVENT_ALL_ACCESS, FALSE, EventName(kReadySetting).c_str()));
  synctest::Handle go(OpenEventW(EVENT_ALL_ACCESS, FALSE, EventName(kGoSetting).c_str()));
  // The exit codes tell the failures apart: 2 for a missing device or event, 3 for a go that did
  // not come in time, 1 for a failed write.
  if (!device || ready == nullptr || go == nullptr) return 2;
  // Set after the lookups are done, so that once the parent answers with go, nothing but the
  // writes is left and the two loops overlap.
  SetEvent(ready.get());
  if (WaitForSingleObject(go.get(), synctest::kPatienceMs) != WAIT_OBJECT_0) return 3;
  for (int i = 0; i < kWritesPerProcess; ++i) {
    if (!WriteBoth(*device, "child-" + std::to_string(i))) return 1;
  }
  return 0;
}
// WriteManyFromTwoProcesses starts this action by the same string.
const synctest::ChildAction writeMany("write-stores-many", WriteManyFromAnotherProcess);

// Adds a phone to the fresh world. The device is optional because it can be built only after
// SimFixture::SetUp has made the folders and set the environment, and because a test may put a
// newly built one in its place.
class StoreChanges : public simtest::SimFixture {
 protected:
  void SetUp() override {
    SimFixture::SetUp();
    device_.emplace(sim::DeviceBuilder(kSerial, 0x1000001).Build());
  }

  // Each call makes a new CalendarStore, so what two calls in a test have in common lies behind
  // the device and not in the object.
  CalendarStore Calendar() const { return CalendarStore(*device_); }
  std::filesystem::path CalendarFile() const { return Calendar().File(); }

  std::optional<sim::Device> device_;
};

// A child that did not start gives -1, which no action returns, so a test can tell it from a
// failed write.
int WriteInAnotherProcess(const std::string& name) {
  synctest::ChildProcess child("write-stores-once", {{kNameSetting, name}});
  return child.Started() ? child.Finish() : -1;
}

TEST_F(StoreChanges, AnotherProcessesWriteIsSeenByTheNextAnswer) {
  // Both stores are held in this process before the other one writes.
  ASSERT_TRUE(WriteBoth(*device_, "parent"));
  ASSERT_EQ(Texts(Calendar().Entries()), (std::set<std::string>{"parent"}));
  ASSERT_EQ(SettingNames(device_->Description()), (std::set<std::string>{"parent"}));

  ASSERT_EQ(WriteInAnotherProcess("child"), 0);
  std::vector<uint32_t> locations;
  // Two locations are expected, one for the parent's note and one for the child's, although this
  // process had read the calendar when it held just one.
  EXPECT_EQ(Calendar().List(NotesEntryKind, locations), 0u);
  EXPECT_EQ(locations.size(), 2u);
  EXPECT_EQ(SettingNames(device_->Description()), (std::set<std::string>{"parent", "child"}));

  // A write made here next starts from what the other process left.
  ASSERT_EQ(WriteInAnotherProcess("second child"), 0);
  ASSERT_TRUE(WriteBoth(*device_, "parent again"));
  // Both stores must show these four names: a write based on the contents held before "second
  // child" would have dropped that one.
  const std::set<std::string> all{"parent", "child", "second child", "parent again"};
  EXPECT_EQ(Texts(Calendar().Entries()), all);
  EXPECT_EQ(SettingNames(device_->Description()), all);
}

// This process and another each write kWritesPerProcess notes and settings
// named after them, at once.
void WriteManyFromTwoProcesses(const sim::Device& device) {
  // Event names with the Global prefix are shared by the whole system. The process id keeps test
  // programs running side by side apart, and the counter keeps apart the calls within one: process
  // 4242 uses the suffixes 4242-0, 4242-1 and so on.
  static int runs = 0;
  const std::string suffix = std::to_string(::getpid()) + "-" + std::to_string(runs++);
  const std::u16string readyName = platform::Utf8ToUtf16("Global\\ruv-test-stores-ready-" + suffix);
  const std::u16string goName = platform::Utf8ToUtf16("Global\\ruv-test-stores-go-" + suffix);
  // Both events are manual-reset and start unset. Once set they stay so, which means neither side
  // misses a signal that came before it began to wait. They are created before the child starts,
  // since it only opens them.
  synctest::Handle ready(CreateEventW(nullptr, TRUE, FALSE, readyName.c_str()));
  synctest::Handle go(CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
  ASSERT_NE(ready, nullptr);
  ASSERT_NE(go, nullptr);
  synctest::ChildProcess child("write-stores-many", {{kReadySetting, platform::Utf16ToUtf8(readyName)},
                                                     {kGoSetting, platform::Utf16ToUtf8(goName)}});
  ASSERT_TRUE(child.Started());
  // Waiting for ready first keeps the child's start-up time out of the race; without it the parent
  // could finish its loop before the child's first write.
  ASSERT_EQ(WaitForSingleObject(ready.get(), synctest::kPatienceMs), WAIT_OBJECT_0);
  SetEvent(go.get());
  for (int i = 0; i < kWritesPerProcess; ++i) ASSERT_TRUE(WriteBoth(device, "parent-" + std::to_string(i)));
  // The child is waited for after the parent's own loop, so both sets of writes are complete when
  // the caller reads the stores.
  ASSERT_EQ(child.Finish(), 0);
}

TEST_F(StoreChanges, TwoProcessesWritingOnePhoneLoseNoWrite) {
  ASSERT_TRUE(WriteBoth(*device_, "before"));
  WriteManyFromTwoProcesses(*device_);

  // One note from before, 60 from the parent and 60 from the child make 121 distinct names.
  std::set<std::string> expected{"before"};
  for (int i = 0; i < kWritesPerProcess; ++i) {
    expected.insert("parent-" + std::to_string(i));
    expected.insert("child-" + std::to_string(i));
  }
  const std::vector<CalendarEntry> entries = Calendar().Entries();
  // Compared apart from the texts, because a note stored twice would vanish in the set.
  EXPECT_EQ(entries.size(), expected.size()) << "one entry per write";
  EXPECT_EQ(Texts(entries), expected);
  // Two entries sharing a location would leave this set smaller than the list, which would mean
  // both processes had picked the same free place.
  std::set<uint32_t> locations;
  for (const auto& entry : entries) locations.insert(entry.location);
  EXPECT_EQ(locations.size(), entries.size()) << "no two writes took one location";
  EXPECT_EQ(SettingNames(device_->Description()), expected);
}

// Changes an XML store in place, as an editor that rewrites the file would.
void EditByHand(const std::filesystem::path& file, const std::function<void(pugi::xml_node)>& edit) {
  pugi::xml_document document;
  // An unreadable file ends the helper here, before the save could replace it with an empty
  // document.
  ASSERT_TRUE(document.load_file(file.c_str()));
  // The edit gets the root element, so its searches begin among the root's children, such as the
  // calendar's entries.
  edit(document.document_element());
  // save_file opens the same path and overwrites it, so the file keeps its inode, unlike a file
  // renamed into place.
  ASSERT_TRUE(document.save_file(file.c_str(), "  "));
}

// One round of the test below: edit is applied to the chosen file behind the store's back, then
// check asks the stores what they now hold.
struct HandEdit {
  const char* what;
  bool calendar;  // else the description
  std::function<void(pugi::xml_node)> edit;
  std::function<void(const sim::Device&)> check;
};

TEST_F(StoreChanges, EditsByHandAreSeenByTheNextAnswer) {
  const HandEdit edits[] = {
      {"a text changed to one of the same length", true,
       [](pugi::xml_node calendar) {
         // Location 2 holds "draft", the second note written. "fixed" has five letters too, so the
         // length of the text gives the change away to no one.
         calendar.find_child_by_attribute("entry", "location", "2").child("text").attribute("value") = "fixed";
       },
       [](const sim::Device& device) {
         CalendarEntry entry;
         ASSERT_EQ(CalendarStore(device).Read(2, entry), 0u);
         EXPECT_EQ(TextOf(entry), "fixed");
       }},
      {"an entry taken out", true,
       [](pugi::xml_node calendar) { calendar.remove_child(calendar.find_child_by_attribute("entry", "location", "1")); },
       [](const sim::Device& device) {
         std::vector<uint32_t> locations;
         ASSERT_EQ(CalendarStore(device).List(NotesEntryKind, locations), 0u);
         EXPECT_EQ(locations, (std::vector<uint32_t>{2}));
         CalendarEntry entry;
         // The entry taken out must be reported as missing, not answered from the contents held
         // before the edit.
         EXPECT_EQ(CalendarStore(device).Read(1, entry), CalendarStatusNoEntry);
       }},
      {"a fault set in the description", false,
       [](pugi::xml_node device) { device.append_child("faults").append_attribute("busy") = 1; },
       [](const sim::Device& device) {
         // The order matters: a busy count of 1 refuses one call and is then used up, so the
         // second call is admitted.
         EXPECT_EQ(sim::AdmitDeviceCall(device), ErrorDeviceBusy);
         EXPECT_EQ(sim::AdmitDeviceCall(device), ResultOk);
       }},
      {"a setting changed to one of the same length", false,
       [](pugi::xml_node device) {
         device.find_child_by_attribute("setting", "name", "language").attribute("value") = "de";
       },
       [](const sim::Device& device) {
         ASSERT_EQ(device.Description().settings.size(), 1u);
         EXPECT_EQ(device.Description().settings[0].value, "de");
       }},
  };
  for (const auto& edit : edits) {
    SCOPED_TRACE(edit.what);
    // The phone is built again for each round, so that an edit made in one does not reach the next
    // and the new notes stand at locations 1 and 2.
    const auto device = sim::DeviceBuilder(kSerial, 0x1000001).Setting("language", "en").Build();
    uint32_t written = 0;
    ASSERT_EQ(CalendarStore(device).Write(0, Note("first"), written), 0u);
    ASSERT_EQ(CalendarStore(device).Write(0, Note("draft"), written), 0u);
    // Both stores are held in memory before the edit.
    ASSERT_EQ(CalendarStore(device).Entries().size(), 2u);
    // This call goes through before the edit, so a busy answer afterwards can come only from the
    // fault that was added.
    ASSERT_EQ(sim::AdmitDeviceCall(device), ResultOk);
    EditByHand(edit.calendar ? CalendarStore(device).File() : device.DescriptionFile(), edit.edit);
    edit.check(device);
  }
}

// A store is looked at through the file it holds open; a file of the same
// size and times put in its place is still seen, however it got there.
struct Swap {
  const char* what;
  // Must leave the look-alike at store and nothing at other. The last case copies, so it removes
  // other itself.
  std::function<void(const std::filesystem::path& store, const std::filesystem::path& other)> swap;
};

TEST_F(StoreChanges, AStoreFileSwappedForALookAlikeIsSeen) {
  const Swap swaps[] = {
      {"renamed over the store", [](const auto& store, const auto& other) { std::filesystem::rename(other, store); }},
      {"put in place of the store moved aside",
       [](const auto& store, const auto& other) {
         // The += adds to the whole file name without a separator. The old file lives on under the
         // new name, so whoever has it open can still read it unchanged.
         std::filesystem::rename(store, std::filesystem::path(store) += ".aside");
         std::filesystem::rename(other, store);
       }},
      {"copied over the store after it was removed",
       [](const auto& store, const auto& other) {
         // While a process holds the removed file open, the system cannot give its inode number to
         // the copy, so the two files remain distinguishable.
         std::filesystem::remove(store);
         std::filesystem::copy_file(other, store);
         std::filesystem::remove(other);
       }},
  };
  for (const auto& swap : swaps) {
    SCOPED_TRACE(swap.what);
    const auto device = sim::DeviceBuilder(kSerial, 0x1000001).Build();
    uint32_t written = 0;
    ASSERT_EQ(CalendarStore(device).Write(0, Note("first"), written), 0u);
    ASSERT_EQ(CalendarStore(device).Write(0, Note("draft"), written), 0u);
    ASSERT_EQ(Texts(CalendarStore(device).Entries()), (std::set<std::string>{"first", "draft"}));
    const auto store = CalendarStore(device).File();
    const auto other = std::filesystem::path(store) += ".other";
    // The edit is made on a copy, so the store itself stays untouched until the swap.
    std::filesystem::copy_file(store, other);
    EditByHand(other, [](pugi::xml_node calendar) {
      calendar.find_child_by_attribute("entry", "location", "2").child("text").attribute("value") = "fixed";
    });
    struct stat held {};
    // Size and times are taken before the swap, as the values the look-alike has to show.
    ASSERT_EQ(::stat(store.c_str(), &held), 0);
    // utimensat expects the access time first, then the modification time.
    const timespec times[2] = {held.st_atim, held.st_mtim};
    swap.swap(store, other);
    // Gives the new file the old one's times to the nanosecond, so that comparing modification
    // times cannot reveal the swap.
    ASSERT_EQ(::utimensat(AT_FDCWD, store.c_str(), times, 0), 0);
    // Checks the test's own premise: if the editor's layout differed from the store's, the size
    // alone would reveal the new file.
    ASSERT_EQ(std::filesystem::file_size(store), static_cast<uintmax_t>(held.st_size));
    EXPECT_EQ(Texts(CalendarStore(device).Entries()), (std::set<std::string>{"first", "fixed"}));
  }
}

// Writes the same nine bytes four times without a pause. Size and content stay equal, so the
// modification time has to grow strictly, even where the file system's clock is coarser than the
// gap between two writes.
TEST_F(StoreChanges, EveryWriteMovesTheFilesTimeOn) {
  const auto file = device_->Folder() / "store.txt";
  std::vector<sim::FileStamp> stamps;
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(sim::ReplaceStoreFile(file, "same size"));
    stamps.push_back(sim::StampOf(file));
  }
  for (size_t i = 1; i < stamps.size(); ++i) {
    EXPECT_GT(stamps[i].modifiedNs, stamps[i - 1].modifiedNs) << "write " << i;
    EXPECT_EQ(stamps[i].size, 9u);
  }
  // No file of this name may be left beside the store once the writes are done.
  EXPECT_FALSE(std::filesystem::exists(device_->Folder() / "store.txt.new"));
}

// make puts something at the path that exists but cannot serve as a store; the path must be free
// when it is called.
struct NotAFile {
  const char* what;
  std::function<void(const std::filesystem::path&)> make;
};

TEST_F(StoreChanges, AStoreThatIsNoFileFailsCleanly) {
  // The folder has a folder inside, so neither a plain remove nor a rename over it can clear it
  // away. Opening a pipe for reading normally blocks until a writer comes, so a careless open
  // would hang instead of giving a status.
  const NotAFile kinds[] = {
      {"a folder", [](const std::filesystem::path& path) { std::filesystem::create_directories(path / "inside"); }},
      {"a pipe", [](const std::filesystem::path& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    uint32_t written = 0;
    // This write puts a good calendar in memory first, so the failures below show that the answers
    // do not come from there.
    ASSERT_EQ(Calendar().Write(0, Note("held"), written), 0u);
    std::filesystem::remove(CalendarFile());
    kind.make(CalendarFile());
    std::vector<uint32_t> locations;
    EXPECT_EQ(Calendar().List(NotesEntryKind, locations), CalendarStatusStoreFailed);
    CalendarEntry entry;
    // Uses the location of "held", an entry that did exist, so the expected answer is a failed
    // store and not a missing entry.
    EXPECT_EQ(Calendar().Read(written, entry), CalendarStatusStoreFailed);
    EXPECT_EQ(Calendar().Write(0, Note("lost"), written), CalendarStatusStoreFailed);
    // Entries returns the list itself and has no status to give, so it reports the failure by
    // throwing.
    EXPECT_THROW(Calendar().Entries(), uint32_t);
    // The phone takes a calendar again once there is room for its file.
    std::filesystem::remove_all(CalendarFile());
    EXPECT_EQ(Calendar().Write(0, Note("again"), written), 0u);
    // "held" went with its file and the refused "lost" must not turn up later, so "again" stands
    // alone.
    EXPECT_EQ(Texts(Calendar().Entries()), (std::set<std::string>{"again"}));
    std::filesystem::remove(CalendarFile());

    // Reads the description once while it is good, so that it too is held before its file is moved
    // away.
    ASSERT_EQ(device_->Description().serial, kSerial);
    const auto description = device_->DescriptionFile();
    const auto kept = device_->Folder() / "kept.xml";
    std::filesystem::rename(description, kept);
    kind.make(description);
    // Written out because EXPECT_THROW checks the type of what is thrown, while here the code
    // matters as well.
    try {
      device_->Description();
      ADD_FAILURE() << "a description that is no file was read";
    } catch (uint32_t code) {
      EXPECT_EQ(code, ErrorDevice);
    }
    // The same broken description shows differently by caller: a device call reports a lost
    // connection, and a lookup by serial finds no phone.
    EXPECT_EQ(sim::AdmitDeviceCall(*device_), ErrorConnectionLost);
    EXPECT_FALSE(sim::FindDevice(std::string_view(kSerial)));
    // The folder or pipe has to go first, since a file cannot be renamed over a folder.
    std::filesystem::remove_all(description);
    std::filesystem::rename(kept, description);
    EXPECT_EQ(device_->Description().serial, kSerial);
  }
}

// A calendar past the size below which a store is written whole, so that its
// changes go to its log: 200 notes "filled N" of some length.
void FillPastWholeWrites(const sim::Device& device) {
  std::vector<CalendarEntry> entries;
  for (uint32_t location = 1; location <= 200; ++location) {
    // The 100 filler letters bring the texts of the 200 notes to over 20,000 characters.
    const std::string text = "filled " + std::to_string(location) + " " + std::string(100, 'x');
    entries.push_back({location, NotesEntryKind, {{CalendarIdText1, 0, platform::Utf8ToUtf16(text), {}}}});
  }
  // The limits are set before the notes are added, and through a separate temporary object, so
  // they have to outlast it for the next line to use them.
  CalendarStore(device).SetLimits({1000, 512});
  CalendarStore(device).Add(entries);
}

// Adds .log after the full name, keeping the store's own extension, as the += for .aside and
// .other does.
std::filesystem::path LogOf(const std::filesystem::path& store) { return std::filesystem::path(store) += ".log"; }

// A missing file counts as 0 bytes, so the tests need not tell an emptied log from one that does
// not exist.
uintmax_t SizeOf(const std::filesystem::path& file) {
  std::error_code missing;
  const uintmax_t size = std::filesystem::file_size(file, missing);
  return missing ? 0 : size;
}

// Parses the base file alone and leaves the log out, unlike CalendarStore::Entries. A file that
// cannot be parsed gives 0.
size_t EntriesInFile(const std::filesystem::path& file) {
  pugi::xml_document document;
  if (!document.load_file(file.c_str())) return 0;
  const auto entries = document.child("calendar").children("entry");
  return static_cast<size_t>(std::distance(entries.begin(), entries.end()));
}

void AppendToFile(const std::filesystem::path& file, const std::string& bytes) {
  // The stream is a temporary and closes at the end of this statement, so the bytes are in the
  // file when the helper returns.
  std::ofstream(file, std::ios::app | std::ios::binary) << bytes;
}

TEST_F(StoreChanges, TwoProcessesWritingABigStoreThroughItsLogLoseNoWrite) {
  FillPastWholeWrites(*device_);
  // Measured after the fill, so a later change in size means that the base was written again.
  const uintmax_t base = SizeOf(CalendarFile());
  ASSERT_TRUE(WriteBoth(*device_, "before"));
  ASSERT_GT(SizeOf(LogOf(CalendarFile())), 0u) << "the write went to the log";
  EXPECT_EQ(SizeOf(CalendarFile()), base) << "and left the base as it was";

  WriteManyFromTwoProcesses(*device_);
  const std::vector<CalendarEntry> entries = Calendar().Entries();
  // 200 filled notes, "before", and 60 from each process make 321.
  EXPECT_EQ(entries.size(), 200u + 1 + 2 * kWritesPerProcess);
  std::set<uint32_t> locations;
  for (const auto& entry : entries) locations.insert(entry.location);
  EXPECT_EQ(locations.size(), entries.size()) << "no two writes took one location";
}

TEST_F(StoreChanges, ALogIsFoldedIntoTheBaseOnceItOutgrowsIt) {
  FillPastWholeWrites(*device_);
  const uintmax_t base = SizeOf(CalendarFile());
  size_t writes = 0;
  uint32_t written = 0;
  // Each write logs one entry of about 150 bytes: the log outgrows the base
  // well within 500 writes.
  while (SizeOf(CalendarFile()) == base && writes < 500) {
    ASSERT_EQ(Calendar().Write(0, Note("written " + std::to_string(writes++) + std::string(80, 'y')), written), 0u);
    // Checked after each write, so the fold must happen within the write that would leave the log
    // larger than the base, not at some later one.
    ASSERT_LE(SizeOf(LogOf(CalendarFile())), SizeOf(CalendarFile())) << "after write " << writes;
  }
  // The loop also ends at 500 writes; if no fold has happened by then, this check fails.
  ASSERT_GT(SizeOf(CalendarFile()), base) << "the base was written again";
  EXPECT_GT(writes, 1u) << "not at the first write";
  EXPECT_EQ(SizeOf(LogOf(CalendarFile())), 0u) << "its log emptied";
  // Counted in the base file without its log, which shows that the fold carried over the logged
  // notes and the one whose write set it off.
  EXPECT_EQ(EntriesInFile(CalendarFile()), 200 + writes) << "the base alone holds every entry";
  EXPECT_EQ(Calendar().Entries().size(), 200 + writes);
}

// One way to leave the files, with what the next reading must make of it. Where status is not 0,
// the two flags are not looked at.
struct LogTail {
  const char* what;
  // What is done to the files once the note "logged" is in the log.
  std::function<void(const std::filesystem::path& store)> make;
  // Whether the note "logged" is still among the entries.
  bool loggedKept;
  // Whether the text "fixed", put in the base by hand, is among the entries.
  bool editSeen;
  uint32_t status;  // of the next message
};

// Builds the record that ties a log to one base, named by inode, size and modification time in
// nanoseconds. For inode 12, 30000 bytes and a time of 5 s and 7 ns the name is "12 30000
// 5000000007", 19 characters long, so the record is "base 19", a newline, the name and a newline.
// An offset of 1 names a base that differs by one nanosecond.
std::string BaseMark(const std::filesystem::path& store, int64_t offset) {
  struct stat base {};
  EXPECT_EQ(::stat(store.c_str(), &base), 0);
  // The seconds are widened to 64 bits before the multiplication, which would overflow a 32-bit
  // integer.
  const int64_t modified = int64_t{base.st_mtim.tv_sec} * 1'000'000'000 + base.st_mtim.tv_nsec + offset;
  const std::string name = std::to_string(base.st_ino) + " " + std::to_string(base.st_size) + " " +
                           std::to_string(modified);
  return "base " + std::to_string(name.size()) + "\n" + name + "\n";
}

TEST_F(StoreChanges, ALogIsReadAsItsRecordsSay) {
  // A record is a word, a byte count, a newline, that many bytes and a closing newline. The first
  // tail promises 90 bytes but brings 31, so it is passed over as unfinished. The last two cannot
  // be taken for unfinished writes: one has no such header, the other is whole but has an unknown
  // word, and both fail the store.
  const LogTail tails[] = {
      {"a record cut short by a write in progress", [](const auto& store) {
         AppendToFile(LogOf(store), "entry 90\n<entry location=\"900\" kind=\"3\">");
       }, true, false, 0},
      {"a mark naming the base: the records before it are in the base already",
       [](const auto& store) { AppendToFile(LogOf(store), BaseMark(store, 0)); }, false, false, 0},
      {"a mark naming another base", [](const auto& store) { AppendToFile(LogOf(store), BaseMark(store, 1)); },
       true, false, 0},
      {"the base edited by hand: the log still applies over it",
       [](const auto& store) {
         // Only the base is changed, and the log with "logged" is left alone, so the answer must
         // show the edit and the logged note together.
         EditByHand(store, [](pugi::xml_node calendar) {
           calendar.find_child_by_attribute("entry", "location", "1").child("text").attribute("value") = "fixed";
         });
       },
       true, true, 0},
      {"bytes that are no records", [](const auto& store) { AppendToFile(LogOf(store), "not a record\n"); }, true,
       false, CalendarStatusStoreFailed},
      {"a record the calendar does not know", [](const auto& store) { AppendToFile(LogOf(store), "dance 0\n\n"); },
       true, false, CalendarStatusStoreFailed},
  };
  for (const auto& tail : tails) {
    SCOPED_TRACE(tail.what);
    // Each tail needs a phone whose log holds nothing but "logged".
    device_.emplace(sim::DeviceBuilder(kSerial, 0x1000001).Build());
    FillPastWholeWrites(*device_);
    uint32_t written = 0;
    ASSERT_EQ(Calendar().Write(0, Note("logged"), written), 0u);
    ASSERT_GT(SizeOf(LogOf(CalendarFile())), 0u);
    tail.make(CalendarFile());
    std::vector<uint32_t> locations;
    ASSERT_EQ(Calendar().List(NotesEntryKind, locations), tail.status);
    // A store that failed has no entries to compare and takes no further part.
    if (tail.status != 0) continue;
    // The 200 filled notes, plus "logged" where its record still counts.
    EXPECT_EQ(locations.size(), tail.loggedKept ? 201u : 200u);
    const std::set<std::string> texts = Texts(Calendar().Entries());
    EXPECT_EQ(texts.contains("logged"), tail.loggedKept);
    EXPECT_EQ(texts.contains("fixed"), tail.editSeen);
    // The next write follows what was read, and another process reads the
    // log it leaves.
    ASSERT_EQ(Calendar().Write(0, Note("next"), written), 0u);
    ASSERT_EQ(WriteInAnotherProcess("child"), 0);
    // "next" from here and "child" from the other process come on top: 203 entries, or 202 where
    // the mark made "logged" drop out. The child's note would be missing if either write had been
    // placed behind a tail that a reader stops at.
    EXPECT_EQ(Calendar().Entries().size(), locations.size() + 2);
  }
}

// The text-message store as a logged one: its parts, sent segments and
// settings changed through the log come back alike from its files.
TEST_F(StoreChanges, ABigMessageStoresChangesAreReadBackFromItsLog) {
  sim::SmsStore store(*device_);
  store.SetLimits({1000});
  // The folder is made before the draft below is stored in it under the same code.
  store.AddFolder({7, u"Work"});
  std::vector<sim::SmsPart> parts(300);
  for (size_t i = 0; i < parts.size(); ++i) {
    parts[i].location = static_cast<uint16_t>(i + 1);
    // The fill byte wraps after 255, so the part at location 257 has the same bytes as the one at
    // location 1; the location still tells them apart.
    parts[i].userData.assign(60, static_cast<uint8_t>(i));
    parts[i].udl = 60;
  }
  store.Add(parts);
  const auto base = std::filesystem::file_size(store.File());
  uint16_t stored = 0;
  sim::SmsPart draft = parts[0];
  // Location 0 asks for a free place, so the copy does not replace the part it was made from.
  draft.location = 0;
  draft.folder = 7;
  ASSERT_EQ(store.Store(draft, stored), 0u);
  ASSERT_EQ(store.Delete(SmsFolderInbox, 2), 0u);
  store.Deliver(std::span(parts.data(), 1));
  ASSERT_EQ(store.Send({17, 0, 3, {0x07, 0x91}, {0x0C}, 0xA7, 2, {0xC8, 0x34}}), 0u);
  store.SetSettings({sim::SmsNumberField("+15550001"), {}, 0x11});
  // An unchanged base size shows that the store, delete, delivery, send and settings above were
  // all logged, which is what makes the reread below a test of the log.
  EXPECT_EQ(std::filesystem::file_size(store.File()), base) << "the changes went to the log";
  EXPECT_GT(SizeOf(LogOf(store.File())), 0u);

  const std::vector<sim::SmsPart> before = store.Parts();
  std::ifstream in(store.File(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Writes the base back with one more newline. The XML means the same, but size and time differ,
  // so the next answer has to come from the files and not from memory.
  std::ofstream(store.File(), std::ios::binary | std::ios::trunc) << bytes << "\n";
  EXPECT_EQ(store.Parts(), before);
  // 300 parts, plus the stored draft, minus the deleted one, plus the delivered one.
  EXPECT_EQ(store.Parts().size(), 301u);
  ASSERT_EQ(store.Sent().size(), 1u);
  EXPECT_EQ(store.Sent()[0].userData, (std::vector<uint8_t>{0xC8, 0x34}));
  EXPECT_EQ(store.Deliveries(), 1u);
  sim::SmsSettings settings;
  ASSERT_EQ(store.Settings(settings), 0u);
  EXPECT_EQ(settings.parameter, 0x11);
  std::vector<sim::SmsFolderEntry> folders;
  ASSERT_EQ(store.Folders(folders), 0u);
  EXPECT_TRUE(std::any_of(folders.begin(), folders.end(), [](const auto& folder) { return folder.code == 7; }));
}

// A smartphone's store of `items` notes of 100 bytes, past the size below
// which a store is written whole.
sim::PimStore BigPimStore(const sim::Device& device, uint32_t items) {
  sim::PimStore store(device, 4);
  store.Edit([&](sim::PimStoreContents& contents) {
    for (uint32_t i = 0; i < items; ++i) contents.Add(u"", "note " + std::to_string(i) + std::string(100, 'n'), true);
    // Returning true keeps the edit; a false return drops it, as a test below relies on.
    return true;
  });
  return store;
}

// The store as its files hold it: a new modification time on the base sends
// the next look to the files, which reads them as another process does.
sim::PimStoreContents ReadAgainFromFiles(const sim::PimStore& store) {
  const auto modified = std::filesystem::last_write_time(store.File());
  // One second is added to the file's own time, not taken from the clock, so a second call in a
  // row changes it again.
  std::filesystem::last_write_time(store.File(), modified + std::chrono::seconds(1));
  return store.Contents();
}

void ExpectSameStore(const sim::PimStoreContents& expected, const sim::PimStoreContents& actual) {
  EXPECT_EQ(actual.nextId, expected.nextId);
  EXPECT_EQ(actual.ownFolders, expected.ownFolders);
  // Sizes must match before the loop indexes both lists.
  ASSERT_EQ(actual.items.size(), expected.items.size());
  for (size_t at = 0; at < expected.items.size(); ++at) {
    EXPECT_EQ(actual.items[at], expected.items[at]) << "item " << expected.items[at].id;
  }
}

TEST_F(StoreChanges, ABigPimStoresChangesAreReadBackFromItsLog) {
  sim::PimStore store = BigPimStore(*device_, 200);
  // Ids run on from kFirstId, so first + 3 is the item that begins "note 3".
  const uint64_t first = sim::PimStoreContents::kFirstId;
  const auto base = std::filesystem::file_size(store.File());
  // Makes sure the base is large enough for changes to go to the log.
  ASSERT_GE(base, 16u * 1024);
  // Every way an item or the head changes.
  store.Replace(first + 1, "replaced");
  store.Delete(first + 2);
  const uint64_t added = store.Add(u"", "added", false);
  // Several kinds of change in one edit: a move, a flag, a whole item put in place of another, two
  // erased together, and one added and erased before the edit ends.
  store.Edit([&](sim::PimStoreContents& contents) {
    contents.ownFolders.push_back(u"Trips");
    contents.Find(first + 3)->folder = u"Trips";
    contents.Find(first + 4)->queued = true;
    contents.Put({first + 5, u"Trips", "put", false, true});
    contents.EraseIf([&](const sim::PimStoredItem& item) { return item.id == first + 6 || item.id == first + 7; });
    contents.Erase(contents.Add(u"", "gone at once", true));
    return true;
  });
  store.Edit([](sim::PimStoreContents& contents) {
    // This change is made on the contents handed in and then refused by the false return, so it
    // must show neither in memory nor in the log.
    contents.Find(sim::PimStoreContents::kFirstId)->bytes = "not kept";
    return false;
  });
  EXPECT_EQ(std::filesystem::file_size(store.File()), base) << "the changes went to the log";
  EXPECT_GT(SizeOf(LogOf(store.File())), 0u);

  const sim::PimStoreContents before = store.Contents();
  // One item was added, and three went: first + 2, first + 6 and first + 7. The put reused an
  // existing id and so changes no count.
  EXPECT_EQ(before.items.size(), 200u + 1 - 3);
  // The item erased within its own edit still used up the id added + 1, so the next one is added +
  // 2.
  EXPECT_EQ(before.nextId, added + 2);
  EXPECT_NE(before.items[0].bytes, "not kept");
  ExpectSameStore(before, ReadAgainFromFiles(store));
  // A change after the reread follows it.
  store.Delete(first + 8);
  // Shows that a record logged after a reread is itself found by the following one.
  EXPECT_EQ(ReadAgainFromFiles(store).items.size(), before.items.size() - 1);
}

TEST_F(StoreChanges, APimChangeCutShortNeverGivesAnIdTwice) {
  sim::PimStore store = BigPimStore(*device_, 200);
  const std::filesystem::path log = LogOf(store.File());
  // Keeps the id of the item whose record is about to be damaged.
  const uint64_t lost = store.Add(u"", "cut short");
  // A crash while the item's record was being written: its last bytes never
  // reached the log, the head's record before it did.
  std::filesystem::resize_file(log, SizeOf(log) - 3);
  const sim::PimStoreContents read = ReadAgainFromFiles(store);
  // The item with the incomplete record is gone, and the 200 in the base are untouched.
  EXPECT_EQ(read.items.size(), 200u);
  // The head's record came through whole, so the lost id still counts as used.
  EXPECT_GT(read.nextId, lost);
  EXPECT_GT(store.Add(u"", "next"), lost);
  // The new item has to be readable too, so its record must not end up behind the cut one, where a
  // reader would miss it.
  EXPECT_EQ(ReadAgainFromFiles(store).items.size(), 201u);
}

}  // namespace
