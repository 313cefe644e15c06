// The folder slots of the feature-phone bookmark class, which no export
// reaches: driven as a restore drives them, through an operation buffer's
// queued folders and its commit against a simulated phone, and a closed
// connection's answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RuvContentAccessExports.h"
#include "content/OperationBuffer.h"
#include "content/qel/QelBookmarkContent.h"
#include "core/device/DeviceAccessInfo.h"
#include "outside/Ostrum.h"
#include "platform/Owners.h"
#include "platform/PlatformTestSupport.h"
#include "platform/Text.h"
#include "platform/TimeScale.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/DeviceBuilder.h"

namespace {

// The simulated device, the connection opened in SetUp and the operation's device id share this
// serial; Commit finds the phone through it.
constexpr const char* kSerial = "QEL-BKMK";

// The connection is closed before its notifications stop and before it is deleted. A test that has
// closed it already makes this a second Close, whose ErrorNoConnection is ignored here.
struct ConnectionRelease {
  void operator()(CQelBookmarkContent* content) const {
    content->Close();
    content->StopNotifications();
    delete content;
  }
};

// Binary mode keeps the line ends as the phone wrote them. A file that can't be opened reads as an
// empty string, so a missing bookmark shows up as a failed comparison and not as an exception.
std::string ReadHostFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(stream), {});
}

// A caller's bookmark record over strings it owns.
class Bookmark {
 public:
  // The record borrows the two strings, so this object must outlive the calls that use Get(). With
  // queued writes that means staying in scope until the commit is over.
  Bookmark(const char16_t* title, const char16_t* url) : title_(SysAllocString(title)), url_(SysAllocString(url)) {
    record_ = {sizeof(CA_BOOKMARK_DATA), 0, title_.get(), url_.get(), nullptr};
  }
  CA_BOOKMARK_DATA* Get() { return &record_; }

 private:
  platform::BstrOwner title_;
  platform::BstrOwner url_;
  CA_BOOKMARK_DATA record_{};
};

// Each test gets a fresh root, a simulated phone and an open connection. The ids of the root's
// folders are gathered by name, since the calls under test take ids and not names.
class QelBookmarkFolders : public platform_test::FreshRoot {
 protected:
  void SetUp() override {
    FreshRoot::SetUp();
    // The divisor is shared by the whole process, so TearDown sets it back to 1 for the tests that
    // follow.
    platform::SetTimeDivisor(20);
    ::setenv("RUVSIM_WORLD", Path("world").c_str(), 1);
    ASSERT_EQ(OstrumInitialize(OstrumGetAPIVersion(), 0, 0), ResultOk);
    // The phone starts with a bookmark in the root, an empty folder Music and a folder Full that
    // holds a bookmark. The delete test needs both kinds: Music can go, Full can't.
    device_.emplace(sim::DeviceBuilder(kSerial, DeviceTypeQel)
                        .Bookmark("", "bm.bmk", "Root", "http://root.example/")
                        .Folder(sim::BookmarkPath("Music"))
                        .Bookmark("Full", "bm.bmk", "Full", "http://full.example/")
                        .Build());
    content_.reset(new CQelBookmarkContent);
    ASSERT_EQ(content_->StartNotifications(), ResultOk);
    const std::u16string serial = platform::Utf8ToUtf16(kSerial);
    uint32_t media = 1;
    ASSERT_EQ(content_->Open(serial.c_str(), &media), ResultOk);
    // The size must be filled in before the call, which then supplies the subfolders with the ids
    // that the phone's folders have on this connection.
    CA_FOLDER_INFO root{};
    root.size = sizeof root;
    ASSERT_EQ(content_->GetFolderInfo(&root), ResultOk);
    for (uint32_t at = 0; at < root.subFolderCount; ++at) {
      folderIds_[platform::ToUtf8(root.subFolders[at].name)] = root.subFolders[at].folderId;
    }
    // The names were converted into keys of the map's own, so nothing points into the structure
    // once it is freed.
    CAFreeFolderInfoStructure(&root);
  }
  void TearDown() override {
    // The connection goes first, while the library it was opened through is still initialized;
    // OstrumUninitialize follows.
    content_.reset();
    OstrumUninitialize(0);
    ::unsetenv("RUVSIM_WORLD");
    platform::SetTimeDivisor(1);
    FreshRoot::TearDown();
  }

  // An empty relative path gives the folder that stands for the phone's bookmark root.
  std::filesystem::path HostFolder(const std::string& relative = {}) const {
    return sim::BookmarkHostFolder(*device_, relative);
  }

  // A new operation on the connection, as the restore begins one.
  std::unique_ptr<COperationBuffer, void (*)(COperationBuffer*)> Operation() {
    // The operation belongs to the returned pointer, whose deleter calls End before the delete.
    // Tests hold it in a local variable, so it ends before TearDown releases the connection it was
    // added to.
    auto* operation = new COperationBuffer(ContentBookmarks, content_.get());
    operation->StartListening();
    EXPECT_EQ(operation->SetDeviceId(platform::Utf8ToUtf16(kSerial).c_str()), ResultOk);
    content_->AddOperation(operation);
    return {operation, [](COperationBuffer* ended) {
              ended->End();
              delete ended;
            }};
  }

  // The commit's answer for each queued record.
  std::vector<uint32_t> Commit(COperationBuffer& operation) {
    // The commit allocates the entries on the process heap and the caller frees them, after the
    // answers are copied out. The checks are EXPECT because ASSERT can't be used in a function
    // that returns a value.
    CA_COMMIT_RESULTS results{};
    EXPECT_EQ(operation.Commit(&results), ResultOk);
    std::vector<uint32_t> answers;
    for (uint32_t at = 0; at < results.count; ++at) answers.push_back(results.entries[at].result);
    HeapFree(GetProcessHeap(), 0, results.entries);
    return answers;
  }

  // The string becomes owned whatever the answer was, so a failing call needs no cleanup of its
  // own. Callers that expect a failure pass a result pointer and ignore the text.
  std::string FolderPath(uint32_t folderId, uint32_t* result = nullptr) {
    BSTR path = nullptr;
    const uint32_t answer = content_->GetFolderPath(folderId, &path);
    if (result != nullptr) *result = answer;
    const platform::BstrOwner owned(path);
    return platform::ToUtf8(path);
  }

  std::optional<sim::Device> device_;
  std::unique_ptr<CQelBookmarkContent, ConnectionRelease> content_;
  std::map<std::string, uint32_t> folderIds_;
};

TEST_F(QelBookmarkFolders, ARestoresNewFoldersTakeTheWritesQueuedIntoThem) {
  auto operation = Operation();
  // Both ids go in as zeros. Queueing a folder fills in a temporary index, as the folder doesn't
  // exist on the phone until the commit.
  CA_ITEM_ID travel{sizeof(CA_ITEM_ID), 0, 0, 0, nullptr, 0};
  CA_ITEM_ID trips{sizeof(CA_ITEM_ID), 0, 0, 0, nullptr, 0};
  ASSERT_EQ(operation->QueueCreateFolder(&travel, u"Travel"), ResultOk);
  ASSERT_EQ(operation->QueueCreateFolder(&trips, u"Trips\\2026"), ResultOk);
  ASSERT_TRUE(IsTemporaryIndex(travel.index));
  Bookmark first(u"Flights", u"http://flights.example/");
  Bookmark second(u"Hotel", u"http://hotel.example/");
  // The temporary index of the folder stands in the folder id of the write. The commit has to swap
  // it for the id of the folder it has just made, which is why the folders are queued first.
  CA_ITEM_ID intoTravel{sizeof(CA_ITEM_ID), travel.index, 0, 0, nullptr, 0};
  CA_ITEM_ID intoTrips{sizeof(CA_ITEM_ID), trips.index, 0, 0, nullptr, 0};
  ASSERT_EQ(operation->QueueWriteItem(ItemDataNative, &intoTravel, first.Get()), ResultOk);
  ASSERT_EQ(operation->QueueWriteItem(ItemDataNative, &intoTrips, second.Get()), ResultOk);

  // Two folders and two writes were queued, so four answers are expected.
  EXPECT_EQ(Commit(*operation), (std::vector<uint32_t>{ResultOk, ResultOk, ResultOk, ResultOk}));
  EXPECT_EQ(ReadHostFile(HostFolder("Travel") / "bm.bmk"),
            sim::BookmarkFileBytes("Flights", "http://flights.example/"));
  EXPECT_EQ(ReadHostFile(HostFolder("Trips\\2026") / "bm.bmk"), sim::BookmarkFileBytes("Hotel", "http://hotel.example/"));

  // The new folders are known by their paths; of the two-level path only the
  // whole path was registered, though both folders were made.
  CA_ITEM_ID again{};
  // The id is filled in even though the answer is ErrorFolderExists, and the next line turns it
  // back into a path.
  EXPECT_EQ(content_->CreateFolder(u"Travel", &again), ErrorFolderExists);
  EXPECT_EQ(FolderPath(again.folderId), "Travel");
  EXPECT_EQ(content_->CreateFolder(u"Trips\\2026", &again), ErrorFolderExists);
  EXPECT_EQ(FolderPath(again.folderId), "Trips\\2026");
  EXPECT_TRUE(std::filesystem::is_directory(HostFolder("Trips")));
  // Trips is on the phone but has no entry in the connection's table, so there is no id to give
  // back and the answer is not ErrorFolderExists.
  EXPECT_EQ(content_->CreateFolder(u"Trips", &again), ErrorNotFound);
}

TEST_F(QelBookmarkFolders, ExistingFoldersAndTheRootAnswerWithTheirIds) {
  // The 99s are there to be overwritten: the zeros checked below can only come from CreateFolder.
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 99, 99, 0, nullptr, 0};
  EXPECT_EQ(content_->CreateFolder(u"\\", &id), ResultOk);
  EXPECT_EQ(id.folderId, 0u);
  EXPECT_EQ(id.index, 0u);
  EXPECT_EQ(content_->CreateFolder(u"music", &id), ErrorFolderExists) << "paths compare without letter case";
  EXPECT_EQ(id.folderId, folderIds_.at("Music"));

  auto operation = Operation();
  CA_ITEM_ID queued{sizeof(CA_ITEM_ID), 0, 0, 0, nullptr, 0};
  ASSERT_EQ(operation->QueueCreateFolder(&queued, u"Music"), ResultOk);
  // Queueing an existing folder succeeds; that it exists comes out in the commit, with the code a
  // direct call gives.
  EXPECT_EQ(Commit(*operation), (std::vector<uint32_t>{ErrorFolderExists}));
}

TEST_F(QelBookmarkFolders, PathsOutsideTheRootAreRefused) {
  // The list covers steps upward, also from inside a real folder, a lone dot, drive names at the
  // start and further in, a slash, a colon and a doubled leading backslash.
  const char16_t* refused[] = {
      u"..",         u"..\\Outside", u"Music\\..\\..\\x", u".",       u"C:\\Outside", u"Music\\C:",
      u"a/b",        u"a:b",         u"\\\\C:\\Outside",  u"\\\\x",
  };
  // The path limit counts 31 characters besides the name. With 229 the sum is 260 and the path is
  // refused; substr(1) below leaves 228, which makes 259 and passes.
  const std::u16string tooLong(260 - 31, u'x');
  auto operation = Operation();
  std::vector<uint32_t> expected;
  // Each path goes through creation, registration and the queue. The first two refuse it at once,
  // the queue lets its commit do so.
  for (const char16_t* path : refused) {
    SCOPED_TRACE(platform::Utf16ToUtf8(path));
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), 0, 0, 0, nullptr, 0};
    EXPECT_EQ(content_->CreateFolder(path, &id), ErrorBadArgument);
    EXPECT_EQ(content_->RegisterFolder(0xFFFF1000, path), ErrorBadArgument);
    ASSERT_EQ(operation->QueueCreateFolder(&id, path), ResultOk) << "the queue takes any path";
    expected.push_back(ErrorBadArgument);
  }
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 0, 0, 0, nullptr, 0};
  EXPECT_EQ(content_->CreateFolder(tooLong.c_str(), &id), ErrorBadArgument);
  EXPECT_EQ(content_->CreateFolder(tooLong.substr(1).c_str(), &id), ResultOk) << "259 characters in all";
  EXPECT_EQ(content_->CreateFolder(nullptr, &id), ErrorBadPointer);
  EXPECT_EQ(content_->CreateFolder(u"", &id), ErrorBadArgument);

  EXPECT_EQ(Commit(*operation), expected);
  std::vector<std::string> made;
  // Every folder below the device's own is collected by its last name, so one made at an
  // unexpected level would be found too.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(device_->Folder())) {
    if (entry.is_directory()) made.push_back(entry.path().filename().string());
  }
  // These are the last parts of refused paths. The long name accepted above consists of 228 x's
  // and doesn't equal "x".
  for (const char* outside : {"Outside", "x", "b"}) {
    EXPECT_EQ(std::count(made.begin(), made.end(), outside), 0) << outside;
  }
}

TEST_F(QelBookmarkFolders, FolderPathsAndDeletes) {
  const uint32_t music = folderIds_.at("Music");
  const uint32_t full = folderIds_.at("Full");
  EXPECT_EQ(FolderPath(0), "\\");
  EXPECT_EQ(FolderPath(music), "Music");
  uint32_t result = 0;
  // 4242 belongs to no folder on this phone.
  FolderPath(4242, &result);
  EXPECT_EQ(result, ErrorNotFound);
  EXPECT_EQ(content_->GetFolderPath(music, nullptr), ErrorBadPointer);

  EXPECT_EQ(content_->DeleteFolder(full), ErrorFolderNotEmpty) << "the phone's answer";
  EXPECT_TRUE(std::filesystem::exists(HostFolder("Full") / "bm.bmk"));
  EXPECT_EQ(content_->DeleteFolder(0), ErrorBadArgument) << "the root is the phone's own folder";
  EXPECT_TRUE(std::filesystem::is_directory(HostFolder()));

  EXPECT_EQ(content_->DeleteFolder(music), ResultOk);
  EXPECT_FALSE(std::filesystem::exists(HostFolder("Music")));
  // An id that has left the table gets ErrorNotFound when its path is asked for, but
  // ErrorBadArgument when it is deleted again.
  FolderPath(music, &result);
  EXPECT_EQ(result, ErrorNotFound);
  EXPECT_EQ(content_->DeleteFolder(music), ErrorBadArgument) << "no longer in the table";
}

TEST_F(QelBookmarkFolders, AClosedConnectionAnswersNoConnectionButStillFrees) {
  ASSERT_EQ(content_->Close(), ResultOk);
  EXPECT_EQ(content_->Close(), ErrorNoConnection);
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), 0, 1, 0, nullptr, 0};
  Bookmark bookmark(u"t", u"u");
  CA_FOLDER_INFO root{};
  root.size = sizeof root;
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  BSTR path = nullptr;
  // The calls run in the order written. DeleteFolder(0) shows that the connection is checked
  // first: on an open connection it answers ErrorBadArgument for the root.
  const uint32_t answers[] = {
      content_->GetFolderInfo(&root),
      content_->GetIDList(0, &list),
      content_->ReadItem(ItemDataNative, 0, &id, bookmark.Get()),
      content_->WriteItem(ItemDataNative, &id, bookmark.Get()),
      content_->DeleteItem(&id),
      content_->ValidateItem(ItemDataNative, &id, bookmark.Get(), 0),
      content_->ValidateItemId(&id),
      content_->GetFolderPath(0, &path),
      content_->CreateFolder(u"New", &id),
      content_->DeleteFolder(0),
      content_->RegisterFolder(0xFFFF0001, u"New"),
  };
  for (uint32_t answer : answers) EXPECT_EQ(answer, ErrorNoConnection);
  EXPECT_EQ(content_->GetContentType(), ContentBookmarks);
  EXPECT_EQ(content_->GetPlatformId(), DeviceTypeQel);

  // The strings are handed over to FreeItemData, which frees them and clears the pointers, so they
  // have no other owner here.
  CA_BOOKMARK_DATA owned{sizeof(CA_BOOKMARK_DATA), 0, SysAllocString(u"t"), SysAllocString(u"u"), SysAllocString(u"x")};
  EXPECT_EQ(content_->FreeItemData(ItemDataNative, &owned), ResultOk);
  EXPECT_EQ(owned.title, nullptr);
  EXPECT_EQ(owned.url, nullptr);
  EXPECT_EQ(owned.third, nullptr);
  // A size that doesn't match the record is refused. The pointers are null by now, so nothing is
  // left unfreed.
  owned.size = 24;
  EXPECT_EQ(content_->FreeItemData(ItemDataNative, &owned), ErrorBadArgument);
  // The text comes from the process heap because FreeItemData is to free it.
  VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 4, static_cast<uint8_t*>(HeapAlloc(GetProcessHeap(), 0, 4))};
  EXPECT_EQ(content_->FreeItemData(ItemDataVersit, &versit), ResultOk);
  EXPECT_EQ(versit.text, nullptr);
  EXPECT_EQ(versit.size, 0u);
  EXPECT_EQ(content_->FreeItemData(ItemDataVersit, &versit), ErrorBadArgument) << "the size was cleared";
  // A format that is neither native nor Versit is answered before the record is looked at: the
  // cleared size that failed a line earlier does no harm here.
  EXPECT_EQ(content_->FreeItemData(7, &versit), ResultOk);
}

}  // namespace
