// The handler base: its run of events and sink, the progress arithmetic, the
// filter of fatal codes and the device-path helpers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/DEHandlerBase.h"
#include "backup/XrbSections.h"
#include "core/device/DeviceHandler.h"
#include "platform/Owners.h"
#include "platform/Sync.h"
#include "tests/backup/ContainerTestSupport.h"

namespace {

// Drives CDEHandlerBase from two sides. The fixture tests take a minimal handler through opening,
// runs, notifications and closing on a container file, while a recording sink keeps what it is
// told and gives a chosen answer. The plain tests feed tables to the helpers for error codes,
// progress and paths, which mostly need no open file. Within a fixture test the steps build on
// each other: the handler has a sink to notify only between a successful Open and Close, and a
// cancel counts only inside a run.
struct Received {
  uint32_t status, content, detail, value;
  std::u16string text;
  bool hadText;
};

class RecordingSink : public CHandlerNotify {
 public:
  uint32_t Notify(uint32_t status, uint32_t content, uint32_t detail, uint32_t value, const WCHAR* text) override {
    // The text is copied because the caller's pointer need not outlive the call. A null text
    // becomes an empty string, and the flag keeps it apart from a text that really was empty.
    received.push_back({status, content, detail, value, text ? std::u16string(text) : u"", text != nullptr});
    return answer;
  }
  std::vector<Received> received;
  // Returned from every Notify, so a test can see whether the handler hands the sink's answer back
  // to its own caller.
  uint32_t answer = 0;
};

// The least a handler is: the protocol's moves, exposed to the test.
class ProbeHandler : public CDEHandlerBase {
 public:
  uint32_t Backup(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Restore(uint32_t, uint32_t, uint32_t, uint32_t, const DEVICE_ACCESS_INFO*) override { return 0; }
  uint32_t Cancel() override { return SignalCancel(); }
  using CDEHandlerBase::CancelRequested;
  using CDEHandlerBase::EnterRun;
  using CDEHandlerBase::LeaveRun;
  // Sets the step and accumulator that AdvanceProgress falls back on when it is given no
  // accumulator.
  void SetOwnPair(double step, double accumulator) {
    progressStep_ = step;
    progressAccumulator_ = accumulator;
  }
};

// The timeout of zero only polls, so an event that is not set answers false at once instead of
// blocking the test.
bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

class DEHandlerBaseTest : public backuptest::ContainerTest {
 protected:
  CDeviceHandler device_;
  RecordingSink sink_;
  // Declared last and so destroyed first, while the device and sink it was given still exist.
  ProbeHandler handler_;
};

TEST_F(DEHandlerBaseTest, OpenChecksItsArgumentsAndLeavesTheFileClosed) {
  const std::u16string path = Container();
  struct Case {
    const char* what;
    const WCHAR* path;
    CDeviceHandler* device;
    CHandlerNotify* sink;
  } cases[] = {
      {"no path", nullptr, &device_, &sink_},
      {"no device", path.c_str(), nullptr, &sink_},
      {"no sink", path.c_str(), &device_, nullptr},
  };
  // Create access would leave a new file behind, so its absence shows that the arguments are
  // checked before the file is touched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(handler_.Open(c.path, FileAccessCreate, c.device, c.sink), ErrorBadArgument);
    EXPECT_EQ(handler_.Device(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(HostFile()));
  }
  // After the refused opens there is still no sink to pass this to.
  EXPECT_EQ(handler_.Notify(1, 2, 3, 4, nullptr), ErrorBadPointer);
}

TEST_F(DEHandlerBaseTest, AFailedFileOpenKeepsNothingButTheEvents) {
  const std::u16string missing = Container("missing.xrb");
  // Read access to a file that does not exist gets past the argument checks and fails in the file
  // itself.
  EXPECT_NE(handler_.Open(missing.c_str(), FileAccessRead, &device_, &sink_), ResultOk);
  EXPECT_EQ(handler_.Device(), nullptr);
  EXPECT_NE(handler_.CancelEvent(), nullptr);
  // The sink passed to the failed Open must not be kept: the report is refused and the sink hears
  // nothing.
  EXPECT_EQ(handler_.NotifyProgress(1, 0x100, 1, 0, 0, nullptr), ErrorBadPointer);
  EXPECT_TRUE(sink_.received.empty());
}

TEST_F(DEHandlerBaseTest, TwoOpensReuseTheEventsAndCloseClearsEverything) {
  const std::u16string path = Container();
  // The address serves only as a recognisable value to store and give back. It points to no file
  // manager, so nothing may be called through it.
  CFileManager* manager = reinterpret_cast<CFileManager*>(&sink_);
  ASSERT_EQ(handler_.Open(path.c_str(), FileAccessCreate, &device_, &sink_, manager), ResultOk);
  const HANDLE cancel = handler_.CancelEvent();
  const HANDLE busy = handler_.BusyEvent();
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(busy, nullptr);
  EXPECT_EQ(handler_.FileManager(), manager);
  // The file is open already, so the second open is refused by the file,
  // after the events it found were kept.
  EXPECT_EQ(handler_.Open(path.c_str(), FileAccessCreate, &device_, &sink_), ErrorBadArgument);
  // Equal handles show that the second Open took over the existing events. Replacing them would
  // strand anyone already waiting on the old ones.
  EXPECT_EQ(handler_.CancelEvent(), cancel);
  EXPECT_EQ(handler_.BusyEvent(), busy);
  EXPECT_EQ(handler_.Close(), ResultOk);
  EXPECT_EQ(handler_.CancelEvent(), nullptr);
  EXPECT_EQ(handler_.BusyEvent(), nullptr);
  EXPECT_EQ(handler_.Device(), nullptr);
  EXPECT_EQ(handler_.FileManager(), nullptr);
  EXPECT_EQ(handler_.Notify(1, 0, 0, 0, nullptr), ErrorBadPointer);
}

TEST_F(DEHandlerBaseTest, CancelReachesOnlyARunningHandler) {
  const std::u16string path = Container();
  EXPECT_EQ(handler_.Cancel(), 0u);  // no events yet
  ASSERT_EQ(handler_.Open(path.c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
  // Opened but not running: the cancel is answered with 0 and leaves no request behind that could
  // stop a later run.
  EXPECT_EQ(handler_.Cancel(), 0u);
  EXPECT_FALSE(handler_.CancelRequested());
  handler_.EnterRun();
  // The busy event is what marks a run as entered; the same cancel that had no effect above is now
  // recorded.
  EXPECT_TRUE(Signalled(handler_.BusyEvent()));
  handler_.Cancel();
  EXPECT_TRUE(handler_.CancelRequested());
  handler_.LeaveRun();
  handler_.EnterRun();  // a new run forgets the old request
  EXPECT_FALSE(handler_.CancelRequested());
  // Closing during a run asks it to stop before the events go.
  EXPECT_EQ(handler_.Close(), ResultOk);
  EXPECT_EQ(handler_.CancelEvent(), nullptr);
}

TEST_F(DEHandlerBaseTest, NotifyPassesValuesAndProgressKeepsTheStickyContent) {
  const std::u16string path = Container();
  ASSERT_EQ(handler_.Open(path.c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
  sink_.answer = 7;
  EXPECT_EQ(handler_.Notify(0x605, 9, 8, 0x80400009, u"item"), 7u);
  // NotifyProgress joins its first two arguments into the status: 1 and 0x100 arrive as 0x101. A
  // content other than zero is remembered, here 0x10, and the next call's 0 is replaced by it.
  EXPECT_EQ(handler_.NotifyProgress(1, 0x100, 0x10, 0, 3, nullptr), 7u);
  EXPECT_EQ(handler_.NotifyProgress(1, 0x300, 0, 0, 0, nullptr), 7u);
  // Notify does not change what NotifyProgress remembers.
  EXPECT_EQ(handler_.Notify(0x201, 0, 0, 0, nullptr), 7u);
  EXPECT_EQ(handler_.NotifyProgress(2, 0x200, 0, 5, 40, u"x"), 7u);
  // The loop below indexes five entries, so a wrong count must end the test here.
  ASSERT_EQ(sink_.received.size(), 5u);
  // The fourth entry keeps its content of 0 because Notify passes values as they are. The fifth
  // was also sent with 0 but goes through NotifyProgress, so it carries 0x10 again.
  const Received expected[] = {
      {0x605, 9, 8, 0x80400009, u"item", true}, {0x101, 0x10, 0, 3, u"", false}, {0x301, 0x10, 0, 0, u"", false},
      {0x201, 0, 0, 0, u"", false},             {0x202, 0x10, 5, 40, u"x", true},
  };
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(sink_.received[i].status, expected[i].status);
    EXPECT_EQ(sink_.received[i].content, expected[i].content);
    EXPECT_EQ(sink_.received[i].detail, expected[i].detail);
    EXPECT_EQ(sink_.received[i].value, expected[i].value);
    EXPECT_EQ(sink_.received[i].hadText, expected[i].hadText);
    EXPECT_EQ(sink_.received[i].text, expected[i].text);
  }
  handler_.Close();
  // The sticky content outlives Close.
  ASSERT_EQ(handler_.Open(path.c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
  // Content 0 is sent on purpose: 0x10 can only come from what was remembered before the file was
  // closed and opened again.
  handler_.NotifyProgress(1, 0x200, 0, 0, 1, nullptr);
  EXPECT_EQ(sink_.received.back().content, 0x10u);
  handler_.Close();
}

// Zero means that the code is not treated as fatal. 0x80100014, 0x80100015 and 0x80100020 come
// back unchanged, while 0x80200001, 0x80200002 and 0x80200006 all become 0x80200006. The rows
// around them, such as 0x80100013 and 0x80100016, fix the edges of each group. A set top bit alone
// is not enough, as 0x80400009 shows.
TEST(DEHandlerBaseMapError, TellsFatalCodesFromLocalOnes) {
  struct Case {
    uint32_t result;
    uint32_t mapped;
  } cases[] = {
      {0, 0},
      {1, 0},
      {0x7FFFFFFF, 0},
      {0x80000000, 0},
      {0x80100011, 0},
      {0x80100013, 0},
      {0x80100014, 0x80100014},
      {0x80100015, 0x80100015},
      {0x80100016, 0},
      {0x8010001F, 0},
      {0x80100020, 0x80100020},
      {0x80100021, 0},
      {0x801FFFFF, 0},
      {0x80200000, 0},
      {0x80200001, 0x80200006},
      {0x80200002, 0x80200006},
      {0x80200003, 0},
      {0x80200005, 0},
      {0x80200006, 0x80200006},
      {0x80400009, 0},
      {0xFFFFFFFF, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.result);
    EXPECT_EQ(CDEHandlerBase::MapError(c.result), c.mapped);
  }
}

// The step is the share of 100 percent that one item takes, so 400 items give 0.25 each.
TEST(DEHandlerBaseProgress, StepsFromCounts) {
  struct Case {
    uint32_t count;
    double step;
    bool answer;
  } cases[] = {{0, 0.0, false}, {1, 100.0, true}, {3, 100.0 / 3.0, true}, {400, 0.25, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    // The start value of -1 shows that a count of 0 still writes the step, as 0.0, although the
    // answer is false.
    double step = -1.0;
    EXPECT_EQ(CDEHandlerBase::SetProgressStep(c.count, &step), c.answer);
    EXPECT_DOUBLE_EQ(step, c.step);
  }
  EXPECT_FALSE(CDEHandlerBase::SetProgressStep(4, nullptr));
}

// The step is added first and the sum then cut to a whole percent: 0 + 33.9 gives 33. The answer
// stays within 0 and 99, but the accumulator is not limited, so 70 + 40 answers 99 and keeps 110,
// and -5 answers 0 and keeps -5. A step of zero is a case of its own: it answers a fixed 50 and
// leaves the accumulator alone.
TEST(DEHandlerBaseProgress, AdvancesAGivenOrTheOwnAccumulator) {
  struct Case {
    const char* what;
    bool given;
    double step;
    double from;
    uint32_t percent;
    double after;
  } cases[] = {
      {"zero step", true, 0.0, 30.0, 50, 30.0},
      {"capped", true, 40.0, 70.0, 99, 110.0},
      {"truncated", true, 33.9, 0.0, 33, 33.9},
      {"exactly 99", true, 1.0, 98.0, 99, 99.0},
      {"negative stays 0", true, -5.0, 0.0, 0, -5.0},
      {"own pair", false, 12.5, 25.0, 37, 37.5},
      {"own zero step", false, 0.0, 10.0, 50, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new handler for each row keeps one row's accumulator out of the next.
    ProbeHandler handler;
    if (c.given) {
      double accumulator = c.from;
      EXPECT_EQ(handler.AdvanceProgress(c.step, &accumulator), c.percent);
      EXPECT_DOUBLE_EQ(accumulator, c.after);
    } else {
      handler.SetOwnPair(c.step, c.from);
      // The argument is ignored when the own pair is used.
      EXPECT_EQ(handler.AdvanceProgress(77.0, nullptr), c.percent);
    }
  }
}

struct PathCase {
  const char16_t* path;
  const char16_t* leading;
  const char16_t* stripped;
};
// With leading backslashes wanted, a path is filled up to two: none gains two, one gains one, and
// two or three stay as they are. Without them at most two are removed, so a path with three keeps
// one. An empty path is valid and becomes just the two backslashes, or stays empty.
const PathCase kNormalizeCases[] = {
    {u"C:\\Data\\a.jpg", u"\\\\C:\\Data\\a.jpg", u"C:\\Data\\a.jpg"},
    {u"\\Data", u"\\\\Data", u"Data"},
    {u"\\\\Data", u"\\\\Data", u"Data"},
    {u"\\\\\\Data", u"\\\\\\Data", u"\\Data"},
    {u"C\\Data", u"\\\\C\\Data", u"C\\Data"},
    {u"", u"\\\\", u""},
};

TEST(DEHandlerBasePaths, NormalizeGivesTwoLeadingBackslashesOrNone) {
  for (const PathCase& c : kNormalizeCases) {
    // Narrowing character by character is enough for the trace, since the paths in the table are
    // plain ASCII.
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    // Both outputs must start as null, because a pointer that already holds a string is refused,
    // as the end of this test shows.
    BSTR leading = nullptr;
    BSTR stripped = nullptr;
    ASSERT_EQ(CDEHandlerBase::NormalizeDevicePath(true, c.path, &leading), ResultOk);
    ASSERT_EQ(CDEHandlerBase::NormalizeDevicePath(false, c.path, &stripped), ResultOk);
    platform::BstrOwner ownLeading(leading), ownStripped(stripped);
    EXPECT_EQ(std::u16string(leading), c.leading);
    EXPECT_EQ(std::u16string(stripped), c.stripped);
    // The comparisons above stop at the first terminator. The stored BSTR length also reveals
    // extra characters behind it.
    EXPECT_EQ(SysStringLen(leading), std::char_traits<char16_t>::length(c.leading));
  }
  BSTR taken = SysAllocString(u"x");
  platform::BstrOwner ownTaken(taken);
  EXPECT_EQ(CDEHandlerBase::NormalizeDevicePath(true, u"a", &taken), ErrorBadArgument);
  // The refused call must leave the caller's string in place; its owner still frees it afterwards.
  EXPECT_EQ(taken, ownTaken.get());
  BSTR out = nullptr;
  EXPECT_EQ(CDEHandlerBase::NormalizeDevicePath(true, nullptr, &out), ErrorBadArgument);
}

TEST(DEHandlerBasePaths, SplitAtTheLastSeparator) {
  struct Case {
    const char16_t* path;
    bool keep;
    uint32_t result;
    const char16_t* folder;  // null: not set
    // One trailing separator is ignored before the split, so "C:\Data\Pics\" gives the name
    // "Pics". With two, "C:\\" loses one and splits at the other into "C:" and an empty name. If
    // the remaining separator is the very first character, the call succeeds but sets neither
    // output, so callers must check for null as well as for the result. No remaining separator
    // gives ErrorNotFound. The keep flag leaves the separator at the end of the folder.
    const char16_t* name;
  } cases[] = {
      {u"C:\\Data\\a.jpg", false, 0, u"C:\\Data", u"a.jpg"},
      {u"C:\\Data\\a.jpg", true, 0, u"C:\\Data\\", u"a.jpg"},
      {u"C:\\Data\\Pics\\", false, 0, u"C:\\Data", u"Pics"},
      {u"C:\\Data\\Pics\\", true, 0, u"C:\\Data\\", u"Pics"},
      {u"\\a.jpg", false, 0, nullptr, nullptr},
      {u"\\Data\\", false, 0, nullptr, nullptr},
      {u"a.jpg", false, ErrorNotFound, nullptr, nullptr},
      {u"Data\\", false, ErrorNotFound, nullptr, nullptr},
      {u"\\", false, ErrorNotFound, nullptr, nullptr},
      {u"C:\\\\", false, 0, u"C:", u""},
      {u"", false, ErrorBadArgument, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    BSTR folder = nullptr;
    BSTR name = nullptr;
    EXPECT_EQ(CDEHandlerBase::SplitPath(c.path, &folder, &name, c.keep), c.result);
    platform::BstrOwner ownFolder(folder), ownName(name);
    if (c.folder == nullptr) {
      EXPECT_EQ(folder, nullptr);
      EXPECT_EQ(name, nullptr);
    } else {
      // A null output ends the test here, before a string would be built from it.
      ASSERT_NE(folder, nullptr);
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(std::u16string(folder), c.folder);
      EXPECT_EQ(std::u16string(name), c.name);
    }
  }
  BSTR folder = SysAllocString(u"x");
  platform::BstrOwner ownFolder(folder);
  BSTR name = nullptr;
  // An output that already holds a string is refused here too, even though the path itself could
  // be split.
  EXPECT_EQ(CDEHandlerBase::SplitPath(u"a\\b", &folder, &name, false), ErrorBadArgument);
  EXPECT_EQ(CDEHandlerBase::SplitPath(nullptr, &name, &name, false), ErrorBadArgument);
}

TEST(DEHandlerBasePaths, CombineJoinsWithOneSeparatorWithinTheLimit) {
  // A separator on either side is used and not doubled, so the first three rows give the same
  // path. The last one needs 250 + 1 + 10 = 261 characters, which exceeds the limit and must leave
  // the output null.
  struct Case {
    std::u16string folder;
    std::u16string name;
    uint32_t result;
    std::u16string joined;
  } cases[] = {
      {u"C:\\Data", u"a.jpg", 0, u"C:\\Data\\a.jpg"},
      {u"C:\\Data\\", u"a.jpg", 0, u"C:\\Data\\a.jpg"},
      {u"C:\\Data", u"\\a.jpg", 0, u"C:\\Data\\a.jpg"},
      {std::u16string(250, u'f'), u"1234567890", ErrorUnexpected, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.joined.size());
    BSTR out = nullptr;
    EXPECT_EQ(CDEHandlerBase::CombinePath(c.folder.c_str(), c.name.c_str(), &out), c.result);
    platform::BstrOwner own(out);
    if (c.result == 0) {
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(std::u16string(out), c.joined);
    } else {
      EXPECT_EQ(out, nullptr);
    }
  }
  BSTR out = nullptr;
  EXPECT_EQ(CDEHandlerBase::CombinePath(nullptr, u"a", &out), ErrorBadArgument);
  EXPECT_EQ(CDEHandlerBase::CombinePath(u"a", nullptr, &out), ErrorBadArgument);
}

TEST_F(DEHandlerBaseTest, CountsTheSubItemsOfADeviceContentSection) {
  const std::u16string path = Container();
  {
    // The writer lives in its own scope and is closed before the fixture's handler opens the same
    // file for reading.
    ProbeHandler writer;
    ASSERT_EQ(writer.Open(path.c_str(), FileAccessCreate, &device_, &sink_), ResultOk);
    ASSERT_EQ(writer.BeginSection(backup::XrbSectionContacts), ResultOk);
    for (uint32_t id = 1; id <= 3; ++id) {
      ASSERT_EQ(writer.BeginSubItem(id), ResultOk);
      // The contacts sub-items hold four bytes each, while the one in the full section below stays
      // empty and still counts.
      ASSERT_EQ(writer.WriteDWord(id), ResultOk);
      ASSERT_EQ(writer.EndSubItem(), ResultOk);
    }
    ASSERT_EQ(writer.CloseSection(), ResultOk);
    ASSERT_EQ(writer.BeginSection(backup::XrbSectionFull), ResultOk);
    ASSERT_EQ(writer.BeginSubItem(9), ResultOk);
    ASSERT_EQ(writer.EndSubItem(), ResultOk);
    ASSERT_EQ(writer.CloseSection(), ResultOk);
    ASSERT_EQ(writer.Close(), ResultOk);
  }
  ASSERT_EQ(handler_.Open(path.c_str(), FileAccessRead, &device_, &sink_), ResultOk);
  struct Case {
    uint32_t bit;
    uint32_t count;
  } cases[] = {{1, 3}, {0x1000000, 1}, {2, 0}, {4, 0}, {8, 0}, {0x10, 0}, {0x20, 0}, {0x1000, 0}, {3, 0}};
  // Bit 1 finds the three contacts and 0x1000000 the single sub-item of the full section. Bits
  // whose section is not in the file count 0. So does 3, although it contains bit 1: a combination
  // of bits is not taken apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(handler_.CountSectionItems(c.bit), c.count);
  }
  handler_.Close();
}

}  // namespace
