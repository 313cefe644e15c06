/*
 * Copies files both ways between a simulated phone and a PC folder through OstrumCopyFile, then
 * checks the returned code, the bytes on disk and what a registered listener heard. The fixture
 * puts a large patterned file on the phone's E drive and registers the listener on the session. A
 * test sets hooks, an answer or a fault, runs the copy and then reads the listener's vectors. The
 * callbacks come from other threads, so recording is locked, while the tests read after the copy
 * has returned. Hooks are read without the lock and must be set before a copy starts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "PhoneFileSystemFixture.h"
#include "sim/phone/FileTimes.h"

namespace {

using simtest::W;

// Records what the API tells a file-system listener; optionally answers a
// progress call with a code or acts on the first one.
class RecordingListener : public COstrumFSNotify {
 public:
  uint32_t OnProgress(uint32_t operation, uint32_t percent) override {
    bool first = false;
    uint32_t given = 0;
    {
      // The lock covers the recording only. Hooks run after its release, so one that blocks, as in
      // the cancel test, does not keep another callback from recording.
      std::lock_guard lock(mutex_);
      progress.emplace_back(operation, percent);
      threads.push_back(std::this_thread::get_id());
      // Nothing empties progress, so this holds once per listener, even when a test runs several
      // copies.
      first = progress.size() == 1;
      given = answer;
    }
    if (first) {
      // Set before the hook runs: in the cancel test the hook waits for a thread that is itself
      // waiting for this signal, so the other order would leave both waiting.
      firstProgress.Set();
      if (onFirstProgress) onFirstProgress();
    }
    // The end of a transfer arrives in the percent argument, as a state value after 100 has been
    // reported.
    if (percent == OstrumStateTransferDone && onDone) onDone();
    return given;
  }
  uint32_t OnError(uint32_t code) override {
    std::lock_guard lock(mutex_);
    errors.push_back(code);
    errorThreads.push_back(std::this_thread::get_id());
    return 0;
  }

  std::mutex mutex_;
  std::vector<std::pair<uint32_t, uint32_t>> progress;
  std::vector<std::thread::id> threads;
  std::vector<uint32_t> errors;
  std::vector<std::thread::id> errorThreads;
  // Returned from every progress call; zero lets the transfer go on, any other value used here
  // stops it.
  uint32_t answer = 0;
  std::function<void()> onFirstProgress;
  std::function<void()> onDone;
  simtest::Signal firstProgress;
};

class Transfer : public simtest::SmallPhone {
 protected:
  void SetUp() override {
    SmallPhone::SetUp();
    // 262,161 bytes, an odd size, so a copy working in blocks of an even size has to handle a
    // short last block.
    large_.assign(256 * 1024 + 17, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats: index 1
    // gives 7, index 37 gives 259, which is stored as 3. Bytes dropped or swapped inside a block
    // therefore show up in the comparison.
    for (size_t i = 0; i < large_.size(); ++i) large_[i] = static_cast<char>(i * 7);
    // The unnamed stream closes at the end of the statement, so the data is on the drive before a
    // copy opens it.
    std::ofstream(device_.DriveFolder('E') / "Music" / "large.bin", std::ios::binary).write(large_.data(), large_.size());
    ASSERT_EQ(listener_.StartListening(session_), 0u);
  }
  void TearDown() override {
    // Undone in the reverse order of SetUp, while the base fixture still holds the session this
    // call needs.
    listener_.StopListening(session_);
    SmallPhone::TearDown();
  }

  // The phone side is given as a name plus a folder, the PC side as one complete file path.
  uint32_t CopyLargeToPc(uint32_t options = OstrumCopyToPcFile) {
    const std::u16string target = W((PcFolder() / "large.bin").string());
    return OstrumCopyFile(session_, options, u"large.bin", u"\\\\E:\\Music", target.c_str());
  }

  // A file that cannot be opened reads as an empty string, so comparing with non-empty content
  // also proves that the file exists.
  static std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), {}};
  }

  std::string large_;
  RecordingListener listener_;
};

TEST_F(Transfer, CopyToPcReportsProgressOnAThreadOfTheApi) {
  ASSERT_EQ(CopyLargeToPc(), 0u);
  EXPECT_EQ(ReadAll(PcFolder() / "large.bin"), large_);
  // Room for a step before 100, then 100, then the done state; the index size() - 2 below relies
  // on it.
  ASSERT_GE(listener_.progress.size(), 3u);
  EXPECT_EQ(listener_.progress.back(), std::make_pair(OstrumOperationCopy, OstrumStateTransferDone));
  EXPECT_EQ(listener_.progress[listener_.progress.size() - 2].second, 100u);
  // The operation word callers tell copies by, whatever the direction.
  for (const auto& [operation, percent] : listener_.progress) EXPECT_EQ(operation, 0x200u);
  // The done entry is part of this loop, so its value must not be lower than 100 either.
  for (size_t i = 1; i < listener_.progress.size(); ++i) EXPECT_GE(listener_.progress[i].second, listener_.progress[i - 1].second);
  for (auto id : listener_.threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_TRUE(listener_.errors.empty());
}

TEST_F(Transfer, CopyIntoAPcFolderKeepsThePhoneNameAndTime) {
  const std::u16string folder = W(PcFolder().string());
  // Asked for as B.jpg but looked up as b.jpg: where the PC file system is case-sensitive, this
  // passes only if the copy takes the phone's own spelling.
  ASSERT_EQ(OstrumCopyFile(session_, OstrumCopyToPcFolder, u"B.jpg", u"\\\\C:\\Data\\Images", folder.c_str()), 0u);
  EXPECT_EQ(ReadAll(PcFolder() / "b.jpg"), "jpeg-bytes");
  EXPECT_EQ(sim::ToFileTime(std::filesystem::last_write_time(PcFolder() / "b.jpg")), simtest::kPhotoTime);
}

TEST_F(Transfer, CopyToPhoneWritesTheFileUnderTheGivenName) {
  std::ofstream(PcFolder() / "upload.txt") << "from the pc";
  const std::u16string folder = W(PcFolder().string());
  // With this option the source is a folder, and the name picks the file in it and also names the
  // copy.
  ASSERT_EQ(OstrumCopyFile(session_, OstrumCopyToPhone, u"upload.txt", folder.c_str(), u"\\\\C:\\Data"), 0u);
  const std::u16string file = W((PcFolder() / "upload.txt").string());
  // Here the source is the complete file path, so the name is free to be the new one on the phone.
  ASSERT_EQ(OstrumCopyFile(session_, OstrumCopyToPhonePlain, u"renamed.txt", file.c_str(), u"\\\\E:\\"), 0u);
  EXPECT_EQ(ReadAll(device_.DriveFolder('C') / "Data" / "upload.txt"), "from the pc");
  EXPECT_EQ(ReadAll(device_.DriveFolder('E') / "renamed.txt"), "from the pc");
  EXPECT_EQ(listener_.progress.back(), std::make_pair(OstrumOperationCopy, OstrumStateTransferDone));
  for (const auto& [operation, percent] : listener_.progress) EXPECT_EQ(operation, 0x200u);
  OSTRUM_FILE_INFO info{};
  ASSERT_EQ(OstrumGetFileInfo(session_, u"renamed.txt", &info, u"\\\\E:\\"), 0u);
  EXPECT_EQ(info.attributes, 0x700u);
  OstrumFreeFileInfo(&info);
}

TEST_F(Transfer, CopiedFileIsInPlaceWhenTheListenersHearTheTransferIsDone) {
  std::vector<std::string> seenAtDone;
  std::filesystem::path expected;
  // Captures expected by reference, so the assignment before the second copy points the same hook
  // at the phone's file.
  listener_.onDone = [&] { seenAtDone.push_back(ReadAll(expected)); };
  expected = PcFolder() / "large.bin";
  ASSERT_EQ(CopyLargeToPc(), 0u);
  std::ofstream(PcFolder() / "up.bin", std::ios::binary) << large_;
  expected = device_.DriveFolder('C') / "up.bin";
  const std::u16string folder = W(PcFolder().string());
  ASSERT_EQ(OstrumCopyFile(session_, OstrumCopyToPhone, u"up.bin", folder.c_str(), u"\\\\C:\\"), 0u);
  // Two entries, both whole: the done state comes once per copy and not before the final name
  // holds the full content.
  EXPECT_EQ(seenAtDone, (std::vector<std::string>{large_, large_}));
}

TEST_F(Transfer, CancelFromAnotherThreadEndsTheCopy) {
  Faults().SlowTransfers(2);
  // The copy waits in its first progress call until the cancel is in, so the
  // cancel lands while the transfer runs however the threads are scheduled.
  simtest::Signal cancelIssued;
  listener_.onFirstProgress = [&] { EXPECT_TRUE(cancelIssued.WaitFor()); };
  std::thread canceller([&] {
    // Without this wait the cancel could come before the copy and be answered
    // ErrorNothingToCancel, as it is below once the copy is over.
    EXPECT_TRUE(listener_.firstProgress.WaitFor());
    EXPECT_EQ(OstrumCancel(session_), 0u);
    cancelIssued.Set();
  });
  EXPECT_EQ(CopyLargeToPc(), ErrorCancelled);
  // The thread uses cancelIssued, a local of this test, so it has to end before the test returns.
  canceller.join();
  EXPECT_FALSE(std::filesystem::exists(PcFolder() / "large.bin"));
  EXPECT_FALSE(std::filesystem::exists(PcFolder() / "large.bin.ostrum-part"));
  EXPECT_EQ(listener_.errors, std::vector<uint32_t>{ErrorCancelled});
  EXPECT_EQ(OstrumCancel(session_), ErrorNothingToCancel);
  // The hook refers to cancelIssued, which is destroyed before the listener is.
  listener_.onFirstProgress = nullptr;
  // A cancel ends the running copy only; the session takes the next one as usual.
  EXPECT_EQ(CopyLargeToPc(), 0u);
}

TEST_F(Transfer, NonZeroProgressAnswerStopsTheTransfer) {
  listener_.answer = ErrorCancelled;
  std::ofstream(PcFolder() / "big.bin") << large_;
  const std::u16string source = W((PcFolder() / "big.bin").string());
  EXPECT_EQ(OstrumCopyFile(session_, OstrumCopyToPhonePlain, u"big.bin", source.c_str(), u"\\\\E:\\"), ErrorCancelled);
  EXPECT_FALSE(std::filesystem::exists(device_.DriveFolder('E') / "big.bin"));
  // One entry means that the first non-zero answer ends the copy, with no further steps and no
  // done state after it.
  EXPECT_EQ(listener_.progress.size(), 1u);
}

TEST_F(Transfer, PhoneGoingAwayDuringACopyEndsIt) {
  // Unplugging inside the callback places the loss in the middle of a running copy without any
  // timing.
  listener_.onFirstProgress = [this] { Faults().Unplug(); };
  EXPECT_EQ(CopyLargeToPc(), ErrorConnectionLost);
  EXPECT_EQ(listener_.errors, std::vector<uint32_t>{ErrorConnectionLost});
  EXPECT_FALSE(std::filesystem::exists(PcFolder() / "large.bin"));
}

TEST_F(Transfer, UnreadableFileFailsTheCopyAndTellsTheListener) {
  Faults().FailReading("large.bin");
  EXPECT_EQ(CopyLargeToPc(), ErrorTransferFailed);
  EXPECT_EQ(listener_.errors, std::vector<uint32_t>{ErrorTransferFailed});
  ASSERT_EQ(listener_.errorThreads.size(), 1u);
  EXPECT_NE(listener_.errorThreads[0], std::this_thread::get_id());
}

// Every copy that fails once its arguments are read tells the listeners its
// code; a refused argument is no copy and tells nobody.
TEST_F(Transfer, CopyFailuresAreToldApartAndReachTheListeners) {
  const std::u16string pcFolder = W(PcFolder().string());
  const std::u16string missingPcFile = W((PcFolder() / "none" / "x.bin").string());
  std::ofstream(PcFolder() / "up.txt") << "x";
  struct Case {
    const char* what;
    // Runs just before the copy of its own case, so a counted fault is not used up by an earlier
    // one.
    std::function<void()> arrange;
    uint32_t options;
    const char16_t* name;
    const char16_t* source;
    const char16_t* target;
    uint32_t code;
    bool notified;
  };
  const auto none = [] {};
  // The full phone comes last because FillStorage(true) is not undone, and an upload placed after
  // it could fail for that reason instead of its own. The target pointers refer to the strings
  // above, which must outlive this array.
  const Case cases[] = {
      {"missing phone file", none, OstrumCopyToPcFile, u"none.bin", u"\\\\E:\\Music", pcFolder.c_str(),
       ErrorFileNotFound, true},
      {"missing PC folder", none, OstrumCopyToPcFile, u"large.bin", u"\\\\E:\\Music", missingPcFile.c_str(),
       ErrorFolderNotFound, true},
      {"missing PC file", none, OstrumCopyToPhone, u"none.bin", pcFolder.c_str(), u"\\\\E:\\", ErrorFileNotFound,
       true},
      {"unknown options", none, 0x99, u"large.bin", u"\\\\E:\\Music", pcFolder.c_str(), ErrorBadArgument, false},
      {"missing phone folder", none, OstrumCopyToPhone, u"up.txt", pcFolder.c_str(), u"\\\\E:\\Nowhere",
       ErrorFolderNotFound, true},
      {"name leaving the folder", none, OstrumCopyToPhone, u"..", pcFolder.c_str(), u"\\\\E:\\", ErrorBadFileName,
       true},
      {"busy phone", [this] { Faults().AnswerBusy(1); }, OstrumCopyToPcFile, u"large.bin", u"\\\\E:\\Music",
       pcFolder.c_str(), ErrorDeviceBusy, true},
      {"full phone", [this] { Faults().FillStorage(true); }, OstrumCopyToPhone, u"up.txt", pcFolder.c_str(),
       u"\\\\E:\\", ErrorDeviceFull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    listener_.errors.clear();
    c.arrange();
    EXPECT_EQ(OstrumCopyFile(session_, c.options, c.name, c.source, c.target), c.code);
    // Comparing whole vectors also catches a failure that is told twice.
    EXPECT_EQ(listener_.errors, c.notified ? std::vector<uint32_t>{c.code} : std::vector<uint32_t>{});
  }
  // The full-phone case is the one that aims at this path, so a failed upload must leave nothing
  // under the final name.
  EXPECT_FALSE(std::filesystem::exists(device_.DriveFolder('E') / "up.txt"));
  EXPECT_FALSE(std::filesystem::exists(PcFolder() / "large.bin"));
}

}  // namespace
