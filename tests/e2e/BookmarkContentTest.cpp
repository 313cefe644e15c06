// Bookmarks of the default world's feature phone through the content-access
// exports: the folder tree, listings with progress and cancel, reads in both
// formats, new bookmarks, replaces and deletes matched against the phone's
// files, the files a phone may hold, the 256 names of a folder and the loss
// of the phone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "RuvAPI64.h"
#include "e2e/WorldFixture.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/DeviceBuilder.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PhoneFileSystem.h"

namespace e2e {
namespace {

// Checks the content-access exports against a simulated phone from both sides: what the exports
// answer, and which files then lie in the host folder that backs the phone. The Bookmarks fixture
// opens one connection before a test and closes it afterwards. Its helpers wrap the exports, copy
// results into plain values and release the library's structures before they return. Control runs
// from a folder listing, which gives folder ids, to an item listing, which gives indexes, to
// reads, writes and deletes by index. Indexes belong to the latest item listing, so the order of
// List calls in a test matters.
constexpr const char16_t* kSerial = u"QEL-0001";

// Event codes are recorded under a mutex, so a test can wait for events that arrive on another
// thread. The connection is given the object's plain address, so a test has to unregister the
// watch before it goes out of scope.
struct ListingWatch : ICANotify {
  uint32_t OnEvent(uint32_t code, uint32_t, uint32_t) override {
    std::lock_guard hold(mutex);
    codes.push_back(code);
    if (code == CaEventListProgress) ++progress;
    changed.notify_all();
    // Progress is raised before this comparison, so events count from 1 and a cancelAt of 0
    // cancels nothing. Just the one event whose number equals cancelAt is answered with the
    // cancel.
    return code == CaEventListProgress && progress == cancelAt ? ErrorCancelled : ResultOk;
  }
  // Counts over the whole history of codes, so events that came before the call are included and
  // cannot be missed. After 20 seconds without enough of them it returns false instead of hanging
  // the test.
  bool WaitFor(uint32_t code, uint32_t count = 1) {
    std::unique_lock hold(mutex);
    return changed.wait_for(hold, std::chrono::seconds(20),
                            [&] { return static_cast<uint32_t>(std::count(codes.begin(), codes.end(), code)) >= count; });
  }
  // The number counts progress events since the watch was made, not since the current listing
  // began. After a listing of 200 files, 201 means the first event of the next listing.
  void CancelAt(uint32_t count) {
    std::lock_guard hold(mutex);
    cancelAt = count;
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> codes;
  uint32_t progress = 0;
  uint32_t cancelAt = 0;
};

// A copy of one node of the library's tree, usable after that tree is freed. The root has depth 0.
struct Folder {
  uint32_t id;
  std::string name;
  std::string path;
  int depth;
  uint32_t options;
};

// The strings are copies made before the record is freed. An unset optional means a null pointer,
// which is kept apart from an empty string.
struct Read {
  uint32_t result;
  std::optional<std::string> title;  // nothing when the record's title stayed null
  std::optional<std::string> url;
};

class Bookmarks : public World {
 protected:
  // The phone must exist before the library is initialised and the connection opened by its
  // serial.
  void SetUp() override {
    ::setenv("RUVAPI_TIME_DIVISOR", "20", 1);
    World::SetUp();
    {
      // The lock lives just for this block, so it is released before the device lookup and the
      // first export call.
      sim::WorldLock lock;
      sim::CreateDefaultDevices(lock, sim::WorldFolder());
    }
    device_ = sim::FindDevice(std::string_view("QEL-0001"));
    // A fatal check, because the helpers dereference device_ without testing it.
    ASSERT_TRUE(device_.has_value());
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
    uint32_t media = 1;
    ASSERT_EQ(RuvOpenCA(kSerial, &media, ContentBookmarks, &connection_), ResultOk);
  }
  // GoogleTest runs this even after a fatal failure in SetUp, so connection_ may still be null
  // here. The connection is closed before the library is terminated.
  void TearDown() override {
    if (connection_ != nullptr) {
      EXPECT_EQ(RuvCloseCA(connection_), ResultOk);
    }
    EXPECT_EQ(CAAPI_Terminate(), 0u);
    World::TearDown();
  }

  // The phone's folder below the bookmark root ("" for the root).
  std::filesystem::path Host(const std::string& relative = {}) const {
    return sim::BookmarkHostFolder(*device_, relative);
  }
  // Sorted because a directory iterator gives no fixed order. Sub-folders are skipped, so the root
  // yields its bookmark files without "Work".
  std::vector<std::string> HostFiles(const std::string& relative = {}) const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host(relative))) {
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  // A file that is missing reads as an empty string, so a comparison with expected bytes fails
  // instead of throwing.
  std::string HostFile(const std::string& relative, const std::string& name) const {
    std::ifstream stream(Host(relative) / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
  }
  // Creates missing folders on the way. The stream is a temporary and closes at the end of its
  // statement, so the bytes are written out before the next export call.
  void PutHostFile(const std::string& relative, const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories(Host(relative));
    std::ofstream(Host(relative) / name, std::ios::binary) << bytes;
  }

  // The tree in pre-order.
  std::vector<Folder> Folders() {
    CA_FOLDER_INFO root{};
    // The caller states the structure's size before the call; the other fields start at zero.
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection_, &root), ResultOk);
    std::vector<Folder> folders;
    Flatten(root, 0, folders);
    // Releases the names and sub-folder arrays, which is why Flatten copies the texts instead of
    // keeping pointers.
    EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
    return folders;
  }
  // Adds a folder before it descends into its children, which gives the pre-order that the tests
  // index into. The folder is taken by reference because the parent check compares addresses: a
  // child must point at the very node that holds it, and for the first level that is the caller's
  // own root structure.
  static void Flatten(const CA_FOLDER_INFO& folder, int depth, std::vector<Folder>& out) {
    out.push_back({folder.folderId, platform::ToUtf8(folder.name), platform::ToUtf8(folder.path), depth, folder.options});
    for (uint32_t at = 0; at < folder.subFolderCount; ++at) {
      EXPECT_EQ(folder.subFolders[at].parent, &folder);
      Flatten(folder.subFolders[at], depth + 1, out);
    }
  }
  // Lists the tree anew on each call, so a folder created on the host just before is found.
  // Without a match it records a failure and returns 0, the root's id, and the test goes on with
  // the root.
  uint32_t FolderId(const std::string& path) {
    for (const Folder& folder : Folders()) {
      if (folder.path == path) return folder.id;
    }
    ADD_FAILURE() << "no folder " << path;
    return 0;
  }

  // The result is compared with what the caller expects, and the items are collected either way,
  // since a cancelled listing still hands out those it had made. The list is freed even when it is
  // empty or the call failed.
  std::vector<uint32_t> List(uint32_t folder, uint32_t expected = ResultOk) {
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    EXPECT_EQ(CAGetIDList(connection_, folder, 0, &list), expected);
    std::vector<uint32_t> indexes;
    for (uint32_t at = 0; at < list.count; ++at) {
      EXPECT_EQ(list.items[at].folderId, folder);
      EXPECT_EQ(list.items[at].keyLength, 0u);
      indexes.push_back(list.items[at].index);
    }
    EXPECT_EQ(CAFreeIdListStructure(&list), ResultOk);
    return indexes;
  }

  // Returns the result code instead of checking it, so that tests can look at failing reads too.
  // The record starts with null pointers, which shows whether the read filled a field. Freeing
  // must succeed even for a record that stayed empty.
  Read ReadNative(uint32_t folder, uint32_t index) {
    void* operation = Begin();
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, index, 0, nullptr, 0};
    CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, nullptr, nullptr, nullptr};
    Read read{CAReadItem(operation, &id, 0, ItemDataNative, &record), {}, {}};
    if (record.title != nullptr) read.title = platform::ToUtf8(record.title);
    if (record.url != nullptr) read.url = platform::ToUtf8(record.url);
    EXPECT_EQ(record.third, nullptr);
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataNative, &record), ResultOk);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return read;
  }
  // The text is copied by its length and not up to a terminator; a null text becomes an empty
  // string. The expected code is checked here, so a caller interested in nothing else may drop the
  // return value.
  std::string ReadText(uint32_t folder, uint32_t index, uint32_t expected = ResultOk) {
    void* operation = Begin();
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, index, 0, nullptr, 0};
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
    EXPECT_EQ(CAReadItem(operation, &id, 0, ItemDataVersit, &versit), expected);
    const std::string text = versit.text == nullptr ? "" : std::string(reinterpret_cast<char*>(versit.text), versit.length);
    EXPECT_EQ(CAFreeItemData(connection_, ItemDataVersit, &versit), ResultOk);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return text;
  }

  // Every operation begun here has to be ended by the caller with CAEndOperation. A failure is
  // recorded but not fatal, and the caller then gets null.
  void* Begin() {
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection_, 0, &operation), ResultOk);
    return operation;
  }
  // Writes one item through an operation; the commit's answer for it.
  // A commit stops at a full phone, with that answer.
  uint32_t Commit(uint32_t folder, uint32_t index, uint32_t format, void* item) {
    // Index 0 asks for a new bookmark, while a listed index replaces that item. Queuing must
    // succeed here, so a refusal the tests see through this helper comes from the commit, either
    // as the commit's own result or in the item's entry.
    void* operation = Begin();
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, index, 0, nullptr, 0};
    EXPECT_EQ(CAWriteItem(operation, &id, 0, format, item), ResultOk);
    CA_COMMIT_RESULTS results{};
    const uint32_t committed = CACommitOperations(operation, &results);
    if (committed != ResultOk) {
      // The result entries are a block of the process heap that the caller frees, on this early
      // way out as well as below.
      HeapFree(GetProcessHeap(), 0, results.entries);
      EXPECT_EQ(CAEndOperation(operation), ResultOk);
      return committed;
    }
    // The answer is taken out before the entries are freed. 0xFFFFFFFF marks a commit that did not
    // report exactly one item, so it cannot pass for success.
    const uint32_t answer = results.count == 1 ? results.entries[0].result : 0xFFFFFFFFu;
    HeapFree(GetProcessHeap(), 0, results.entries);
    EXPECT_EQ(CAEndOperation(operation), ResultOk);
    return answer;
  }
  uint32_t Write(uint32_t folder, uint32_t index, const std::string& title, const std::string& url) {
    // The owners keep both strings alive until Commit has returned, and by then the write has been
    // carried out and its operation ended.
    const platform::BstrOwner titleText(platform::AllocBstrUtf8(title));
    const platform::BstrOwner urlText(platform::AllocBstrUtf8(url));
    CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, titleText.get(), urlText.get(), nullptr};
    return Commit(folder, index, ItemDataNative, &record);
  }
  uint32_t WriteText(uint32_t folder, uint32_t index, const std::string& text) {
    // The length leaves out the terminator. The cast is there because the structure has a pointer
    // to writable bytes.
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                       reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
    return Commit(folder, index, ItemDataVersit, &versit);
  }

  std::optional<sim::Device> device_;
  // Null means there is nothing to close; TearDown relies on this.
  void* connection_ = nullptr;
};

// The root shows a single backslash as its path, but the paths below it carry no leading
// backslash: "Work", then "Work\Old".
TEST_F(Bookmarks, TheFolderTreeOfTheDefaultPhone) {
  const std::vector<Folder> folders = Folders();
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].id, 0u);
  EXPECT_EQ(folders[0].name, "\\");
  EXPECT_EQ(folders[0].path, "\\");
  EXPECT_EQ(folders[1].name, "Work");
  EXPECT_EQ(folders[1].path, "Work");
  EXPECT_EQ(folders[1].depth, 1);
  EXPECT_EQ(folders[2].name, "Old");
  EXPECT_EQ(folders[2].path, "Work\\Old");
  EXPECT_EQ(folders[2].depth, 2);
  // The root takes the first entry of the folder table; the sub-folders are
  // numbered after it in pre-order.
  EXPECT_EQ(folders[1].id, 2u);
  EXPECT_EQ(folders[2].id, 3u);
  for (const Folder& folder : folders) EXPECT_EQ(folder.options, CaFolderOrdinary);
  EXPECT_EQ(Folders()[2].id, 3u) << "a second listing numbers the same way";
}

TEST_F(Bookmarks, ReadsEveryFolderInBothFormats) {
  const std::vector<Folder> folders = Folders();
  const std::vector<uint32_t> root = List(0);
  ASSERT_EQ(root.size(), 2u);
  // The root's items are read before another folder is listed, because the next listing takes
  // their indexes out of use.
  Read read = ReadNative(0, root[0]);
  EXPECT_EQ(read.result, ResultOk);
  EXPECT_EQ(read.title, "Quenor");
  EXPECT_EQ(read.url, "http://www.quenor.example/");
  EXPECT_EQ(ReadNative(0, root[1]).title, "Weather");
  EXPECT_EQ(ReadText(0, root[1]),
            "BEGIN:VBOOKMARK\r\nVERSION:1.0\r\nTITLE:Weather\r\nURL:http://weather.example/today\r\nEND:VBOOKMARK\r\n");

  const std::vector<uint32_t> work = List(folders[1].id);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(ReadNative(folders[1].id, work[0]).url, "https://intranet.example/time");
  const std::vector<uint32_t> old = List(folders[2].id);
  ASSERT_EQ(old.size(), 1u);
  EXPECT_EQ(ReadNative(folders[2].id, old[0]).title, "Old wiki");
  // The same index read "Weather" further up. Since then two other folders were listed, the last
  // with one item, so it no longer names anything.
  EXPECT_EQ(ReadNative(0, root[1]).result, ErrorBadArgument) << "an index names an item of the last listing only";
}

TEST_F(Bookmarks, EveryFileOfAFolderIsABookmark) {
  // Neither the ".url" ending, the lower-case property names nor the additional property in the
  // second file keeps a file from being listed and read.
  PutHostFile("", "Saved link.url", sim::BookmarkFileBytes("Saved", "http://saved.example/"));
  PutHostFile("", "lower.bmk",
              sim::BookmarkFileBytes({{"name", "Lower"}, {"url", "http://lower.example/"}, {"icon", ""}}));
  Folders();
  const std::vector<uint32_t> root = List(0);
  ASSERT_EQ(root.size(), 4u);
  std::vector<std::string> titles;
  for (uint32_t index : root) titles.push_back(ReadNative(0, index).title.value_or("<none>"));
  // The order is that of the file names by byte value: "Saved link.url" starts with a capital and
  // comes first, then "bm.bmk", "bm000.bmk" (a dot sorts before a zero) and "lower.bmk".
  EXPECT_EQ(titles, (std::vector<std::string>{"Saved", "Quenor", "Weather", "Lower"}));
}

TEST_F(Bookmarks, NewBookmarksTakeTheFirstFreeNames) {
  // The folder is made before FolderId runs, since the id comes from a fresh listing of the tree.
  std::filesystem::create_directories(Host("Empty"));
  const uint32_t empty = FolderId("Empty");
  EXPECT_TRUE(List(empty).empty());
  ASSERT_EQ(Write(empty, 0, "First", "http://1.example/"), ResultOk);
  EXPECT_EQ(HostFiles("Empty"), (std::vector<std::string>{"bm.bmk"}));
  ASSERT_EQ(Write(empty, 0, "Second", "http://2.example/"), ResultOk);
  EXPECT_EQ(HostFiles("Empty"), (std::vector<std::string>{"bm.bmk", "bm000.bmk"}));
  EXPECT_EQ(HostFile("Empty", "bm000.bmk"), sim::BookmarkFileBytes("Second", "http://2.example/"));

  // In the root, "bm.bmk" and "bm000.bmk" are taken already.
  ASSERT_EQ(Write(0, 0, "Third", "http://3.example/"), ResultOk);
  EXPECT_EQ(HostFiles(), (std::vector<std::string>{"bm.bmk", "bm000.bmk", "bm001.bmk"}));
  const std::vector<uint32_t> root = List(0);
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(ReadNative(0, root[2]).title, "Third");
}

TEST_F(Bookmarks, TheClassWritesThePhonesBytes) {
  std::filesystem::create_directories(Host("Golden"));
  const uint32_t golden = FolderId("Golden");
  ASSERT_EQ(Write(golden, 0, "News", "http://n.ex"), ResultOk);
  // Built from a list of characters, so the zero bytes count as content; a plain C string would
  // end at the first one. Values above 0x7F need the cast because braces forbid the narrowing to a
  // signed char.
  const std::string expected = {
      0x03, 0x01, 0x6A, 0x00, 0x45, char(0xC6), 0x7F, 0x01,
      char(0x87), 0x15, 0x11, 0x03, 'N', 'e', 'w', 's', 0x00, 0x01,
      char(0x87), 0x17, 0x11, 0x03, 'h', 't', 't', 'p', ':', '/', '/', 'n', '.', 'e', 'x', 0x00, 0x01,
      char(0x87), 0x10, 0x03, 0x49, 0x43, 0x4F, 0x4E, 0x00, 0x11, 0x03, 0x00, 0x01, 0x01, 0x01};
  EXPECT_EQ(HostFile("Golden", "bm.bmk"), expected);
  // Ties the simulator's own encoder to the literal bytes above. Other tests compare files with
  // this encoder's output and so rest on this check.
  EXPECT_EQ(HostFile("Golden", "bm.bmk"), sim::BookmarkFileBytes("News", "http://n.ex"));
  const std::vector<uint32_t> listed = List(golden);
  ASSERT_EQ(listed.size(), 1u);
  const Read read = ReadNative(golden, listed[0]);
  EXPECT_EQ(read.title, "News");
  EXPECT_EQ(read.url, "http://n.ex");
}

TEST_F(Bookmarks, AReplaceRewritesItsFileAndADeleteRemovesIt) {
  Folders();
  std::vector<uint32_t> root = List(0);
  ASSERT_EQ(root.size(), 2u);
  // A replace goes by the listed index and keeps the file's name, so the folder still holds the
  // same two files.
  ASSERT_EQ(Write(0, root[1], "Weather, renamed", "http://weather.example/week"), ResultOk);
  EXPECT_EQ(HostFiles(), (std::vector<std::string>{"bm.bmk", "bm000.bmk"}));
  EXPECT_EQ(HostFile("", "bm000.bmk"), sim::BookmarkFileBytes("Weather, renamed", "http://weather.example/week"));

  void* operation = Begin();
  // The index comes from the listing made before the replace: a commit does not end the validity
  // of the listed indexes.
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 0, root[0], 0, nullptr, 0};
  ASSERT_EQ(CADeleteItem(operation, &id), ResultOk);
  // A caller that does not want the entries may pass null for the results, and then has nothing to
  // free.
  ASSERT_EQ(CACommitOperations(operation, nullptr), ResultOk);
  ASSERT_EQ(CAEndOperation(operation), ResultOk);
  EXPECT_EQ(HostFiles(), (std::vector<std::string>{"bm000.bmk"}));
  root = List(0);
  ASSERT_EQ(root.size(), 1u);
  EXPECT_EQ(ReadNative(0, root[0]).title, "Weather, renamed");
}

TEST_F(Bookmarks, TextsAreWrittenAndRefusedAsTheConverterReadsThem) {
  std::filesystem::create_directories(Host("Texts"));
  const uint32_t texts = FolderId("Texts");
  // The encoded letters are stored as they stand: the file compared below holds the characters
  // "=C3=A9", not the letter they encode.
  EXPECT_EQ(WriteText(texts, 0, "BEGIN:VBOOKMARK\r\nTITLE:Caf=C3=A9\r\nURL:http://c/\r\nEND:VBOOKMARK\r\n"), ResultOk);
  // A missing title or URL passes the queuing step inside Commit and is refused when the commit
  // runs. The wrong kind of object below is pinned only to fail, not to a particular code.
  EXPECT_EQ(WriteText(texts, 0, "BEGIN:VBOOKMARK\r\nURL:http://untitled/\r\nEND:VBOOKMARK\r\n"), ErrorBadArgument);
  EXPECT_EQ(WriteText(texts, 0, "BEGIN:VBOOKMARK\r\nTITLE:No URL\r\nEND:VBOOKMARK\r\n"), ErrorBadArgument);
  EXPECT_NE(WriteText(texts, 0, "BEGIN:VCARD\r\nEND:VCARD\r\n"), ResultOk);
  EXPECT_EQ(HostFiles("Texts"), (std::vector<std::string>{"bm.bmk"})) << "only the good text was written";
  EXPECT_EQ(HostFile("Texts", "bm.bmk"), sim::BookmarkFileBytes("Caf=C3=A9", "http://c/"));

  // An empty title is refused before anything is queued.
  const platform::BstrOwner empty(SysAllocString(u""));
  const platform::BstrOwner url(SysAllocString(u"http://x/"));
  CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, empty.get(), url.get(), nullptr};
  void* operation = Begin();
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), texts, 0, 0, nullptr, 0};
  // Calls the export directly because Commit expects queuing to succeed, and here it is the
  // queuing that refuses.
  EXPECT_EQ(CAWriteItem(operation, &id, 0, ItemDataNative, &record), ErrorBadArgument);
  EXPECT_EQ(CAEndOperation(operation), ResultOk);
}

TEST_F(Bookmarks, AValuePrefixReadsBackInTheTablesSpelling) {
  std::filesystem::create_directories(Host("Prefix"));
  const uint32_t prefix = FolderId("Prefix");
  // The case of the input is lost on the way: "gprs" goes in, and both formats give back "GPRS".
  ASSERT_EQ(Write(prefix, 0, "gprs", "http://gprs.example/"), ResultOk);
  const std::string bytes = HostFile("Prefix", "bm.bmk");
  EXPECT_NE(bytes.find(std::string("\x87\x15\x49\x01", 4)), std::string::npos) << "the title as one token";
  const std::vector<uint32_t> listed = List(prefix);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(ReadNative(prefix, listed[0]).title, "GPRS");
  EXPECT_NE(ReadText(prefix, listed[0]).find("\r\nTITLE:GPRS\r\n"), std::string::npos);
}

TEST_F(Bookmarks, FilesThatHoldNoBookmarkOrAreCutShort) {
  std::filesystem::create_directories(Host("Odd"));
  // The leading letters a, b and c fix the listing order, so listed[0] is the file without a
  // bookmark, listed[1] the shortened one and listed[2] the empty one.
  PutHostFile("Odd", "a-address.bmk", sim::BookmarkFileBytes({{"NAME", "Gateway"}}, false));
  const std::string whole = sim::BookmarkFileBytes("Cut", "http://cut.example/");
  // Drops the last three bytes, so the content starts well and ends too early.
  PutHostFile("Odd", "b-cut.bmk", whole.substr(0, whole.size() - 3));
  PutHostFile("Odd", "c-empty.bmk", "");
  const uint32_t odd = FolderId("Odd");
  const std::vector<uint32_t> listed = List(odd);
  ASSERT_EQ(listed.size(), 3u);

  // No bookmark characteristic: success, and the record as the caller gave it.
  Read read = ReadNative(odd, listed[0]);
  EXPECT_EQ(read.result, ResultOk);
  EXPECT_FALSE(read.title.has_value());
  EXPECT_FALSE(read.url.has_value());
  EXPECT_EQ(ReadText(odd, listed[0]), "");

  // A file that does not decode answers the decoder's code, with nothing read.
  for (uint32_t index : {listed[1], listed[2]}) {
    read = ReadNative(odd, index);
    EXPECT_EQ(read.result, ErrorBadArgument);
    EXPECT_FALSE(read.title.has_value());
    // Called for the check of the result code inside it; the text is not needed.
    ReadText(odd, index, ErrorBadArgument);
  }
}

TEST_F(Bookmarks, AFolderOfTwoHundredFiftySixNamesTakesNoMore) {
  PutHostFile("Full", "bm.bmk", sim::BookmarkFileBytes("0", "http://0/"));
  // Together with "bm.bmk" the names bm000 to bm253 make 255 files. The next write takes bm254 as
  // the 256th, and the one after it finds no room.
  for (int number = 0; number < 254; ++number) {
    char name[16];
    std::snprintf(name, sizeof name, "bm%03d.bmk", number);
    PutHostFile("Full", name, sim::BookmarkFileBytes(name, "http://n/"));
  }
  const uint32_t full = FolderId("Full");
  ASSERT_EQ(Write(full, 0, "Last", "http://last/"), ResultOk);
  EXPECT_EQ(HostFile("Full", "bm254.bmk"), sim::BookmarkFileBytes("Last", "http://last/"));
  // The refusal leaves the folder as it was: still 256 files, and all of them can be listed.
  EXPECT_EQ(Write(full, 0, "One too many", "http://more/"), ErrorDeviceFull);
  EXPECT_EQ(HostFiles("Full").size(), 256u);
  EXPECT_EQ(List(full).size(), 256u);
}

TEST_F(Bookmarks, AListingTellsItsProgressAndStopsWhenCancelled) {
  for (int number = 0; number < 200; ++number) {
    // Adding 1000 gives each name four digits, f1000 to f1199.
    PutHostFile("Many", "f" + std::to_string(1000 + number), sim::BookmarkFileBytes("t", "http://u/"));
  }
  const uint32_t many = FolderId("Many");
  ListingWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_EQ(List(many).size(), 200u);
  // Events may still be on their way when the listing has returned. Waiting for all 200 makes sure
  // that number 201 belongs to the next listing.
  ASSERT_TRUE(watch.WaitFor(CaEventListProgress, 200)) << "one progress item per file";
  watch.CancelAt(201);
  const std::vector<uint32_t> cancelled = List(many, ErrorCancelled);
  // Bounds instead of an exact number, because the listing may go on a little before the answer to
  // its first progress event stops it.
  EXPECT_GE(cancelled.size(), 1u) << "the identifiers made so far stay in the list";
  EXPECT_LT(cancelled.size(), 200u);
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
  EXPECT_EQ(List(many).size(), 200u) << "a new listing starts afresh";
}

TEST_F(Bookmarks, AListingLeavesOutFoldersOutsideTheRootAndPathsTooLong) {
  // HostNameOf turns each phone name into one the host can store; used directly, "." and ".."
  // would mean existing directories.
  for (const char16_t* name : {u"..", u"a:b", u"."}) {
    std::filesystem::create_directories(Host("Odd names") / sim::HostNameOf(name));
  }
  std::filesystem::create_directories(Host("Odd names") / "Plain");
  std::string deep = "Deep";
  // Adds level-11 to level-49, nine characters each with the backslash. With 24 levels the full
  // path has 31 + 4 + 24 * 9 + 1 = 252 characters, below 260; one more gives 261. "Deep" itself is
  // at depth 1, so the deepest folder listed is at depth 25.
  for (int level = 1; level < 40; ++level) deep += "\\level-" + std::to_string(10 + level);
  std::filesystem::create_directories(Host(deep));

  const std::vector<Folder> folders = Folders();
  // Points into the vector, which is not changed afterwards, so the pointer stays valid.
  const Folder* deepest = &folders.front();
  std::vector<std::string> paths;
  for (const Folder& folder : folders) {
    paths.push_back(folder.path);
    if (folder.depth > deepest->depth) deepest = &folder;
    // Every listed folder can be listed itself.
    EXPECT_LT(std::string("\\\\C:\\predefbookmarks\\bookmarks\\").size() + folder.path.size() + 1, 260u);
  }
  EXPECT_NE(std::find(paths.begin(), paths.end(), "Odd names\\Plain"), paths.end());
  // This one prefix covers both "." and "..".
  for (const std::string& path : paths) EXPECT_EQ(path.find("Odd names\\."), std::string::npos) << path;
  for (const std::string& path : paths) EXPECT_EQ(path.find(':'), std::string::npos) << path;
  // 31 characters of root, "Deep\" and 8 characters and a backslash per level.
  EXPECT_EQ(deepest->depth, 25);
  // The folder has a sub-folder on the phone, yet its item list is empty: items are files, and
  // folders are not counted among them.
  EXPECT_TRUE(List(deepest->id).empty());
}

TEST_F(Bookmarks, ARemovedPhoneIsEventSevenAndTheConnectionStaysLost) {
  Folders();
  ListingWatch watch;
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaRegister, static_cast<ICANotify*>(&watch)), ResultOk);
  sim::FaultControl(*device_).Unplug();
  // Waiting for the event makes sure the loss has been noticed before the calls below are judged.
  ASSERT_TRUE(watch.WaitFor(CaEventConnectionLost));
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  EXPECT_EQ(CAGetIDList(connection_, 0, 0, &list), ErrorConnectionLost);
  CA_FOLDER_INFO root{};
  root.size = sizeof(root);
  EXPECT_EQ(CAGetFolderInfo(connection_, &root), ErrorConnectionLost);
  sim::FaultControl(*device_).PlugIn();
  // Plugging the phone in again does not revive this connection; a new one has to be opened.
  // Unregistering and closing still succeed on the lost one.
  EXPECT_EQ(CAGetIDList(connection_, 0, 0, &list), ErrorConnectionLost) << "lost for good";
  ASSERT_EQ(CARegisterNotifyIF(connection_, CaUnregister, static_cast<ICANotify*>(&watch)), ResultOk);
}

// Wherever the phone goes during the folder listing, the caller gets its
// failure and no part of the tree.
TEST_F(Bookmarks, AFolderTreeCutShortIsNotHandedOut) {
  uint32_t failures = 0;
  // Each round lets one more call through before the phone is lost, so the cut moves step by step
  // through the listing until a round completes. The bound of 40 keeps the test from running on if
  // none does.
  for (uint32_t calls = 0; calls < 40; ++calls) {
    SCOPED_TRACE(testing::Message() << "lost after " << calls << " calls");
    sim::FaultControl(*device_).LoseConnectionAfter(calls);
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    const uint32_t answer = CAGetFolderInfo(connection_, &root);
    if (answer == ResultOk) {
      EXPECT_EQ(root.subFolderCount, 1u);
      EXPECT_EQ(CAFreeFolderInfoStructure(&root), ResultOk);
      break;
    }
    ++failures;
    // A failed call leaves the root without names or sub-folders, so there is nothing to free on
    // this path.
    EXPECT_EQ(root.name, nullptr);
    EXPECT_EQ(root.path, nullptr);
    EXPECT_EQ(root.subFolderCount, 0u);
    EXPECT_EQ(root.subFolders, nullptr);
    ASSERT_EQ(RuvCloseCA(connection_), ResultOk);
    // Cleared before the reopening, so that TearDown does not close the old handle a second time
    // if the open fails.
    connection_ = nullptr;
    // The fault is removed first, so that it cannot strike during the open.
    sim::FaultControl(*device_).Clear();
    uint32_t media = 1;
    ASSERT_EQ(RuvOpenCA(kSerial, &media, ContentBookmarks, &connection_), ResultOk);
  }
  // Three listings of at least three calls each: the start, a folder and the end.
  EXPECT_GE(failures, 9u);
}

TEST_F(Bookmarks, APhoneWithoutTheMessageServerIsNotServed) {
  // A second phone beside the default one, with the capability reported as "0". The open is
  // refused and the handle stays null, so there is nothing to close.
  sim::DeviceBuilder("QEL-NOSRV", 0x1000001).Capability("Zintra_MSGServer", "0").Build();
  uint32_t media = 1;
  void* other = nullptr;
  EXPECT_EQ(RuvOpenCA(u"QEL-NOSRV", &media, ContentBookmarks, &other), ErrorNotSupported);
  EXPECT_EQ(other, nullptr);
}

}  // namespace
}  // namespace e2e
