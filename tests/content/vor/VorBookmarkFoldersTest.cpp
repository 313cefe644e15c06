// Bookmark folders of a smartphone through the content class and the
// operation buffer, as the item-level restore drives them (no export queues
// folders): folders created in the commit that writes bookmarks into them,
// the folder paths, and what CreateFolder asks of the server.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RuvContentAccessExports.h"
#include "RuvResultCodes.h"
#include "content/OperationBuffer.h"
#include "content/vor/VorBookmarkContent.h"
#include "outside/PimServer.h"
#include "platform/Owners.h"
#include "platform/Text.h"
#include "tests/content/vor/VorClassPhone.h"

namespace {

// Builds the smallest card these tests need. The lines end in CR LF, as the versit formats
// require, and neither text is escaped, so callers pass plain titles and addresses.
std::string Bookmark(const std::string& title, const std::string& url) {
  return "BEGIN:VBOOKMARK\r\nVERSION:1.0\r\nTITLE:" + title + "\r\nURL:" + url + "\r\nEND:VBOOKMARK\r\n";
}

struct ListedFolder {
  uint32_t id;
  std::string path;
};

// Ties the fixture to the phone's bookmark store and wraps the three steps of a restore: list the
// folders, queue records, commit. Each helper frees what the content class or the buffer handed
// out, so the tests see only plain values.
class VorBookmarkFolders : public VorClassPhone<CVorBookmarkContent> {
 protected:
  sim::PimStore Store() const { return VorClassPhone::Store(PimServerBookmarks); }

  // Lists the root first and then its direct subfolders, so subfolder i stands at position i + 1.
  // The tests also call it just to have a listing in place, since the ids used later refer to it.
  // The paths are copied before the structure that holds them is freed.
  std::vector<ListedFolder> Folders() {
    EXPECT_EQ(content_->PrepareFolderInfo(), ResultOk);
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(content_->GetFolderInfo(&root), ResultOk);
    std::vector<ListedFolder> folders{{root.folderId, platform::ToUtf8(root.path)}};
    for (uint32_t i = 0; i < root.subFolderCount; ++i) {
      folders.push_back({root.subFolders[i].folderId, platform::ToUtf8(root.subFolders[i].path)});
    }
    CAFreeFolderInfoStructure(&root);
    return folders;
  }

  // Both texts are freed when this returns, long before Commit runs, so nothing queued may still
  // point at them.
  uint32_t QueueBookmark(uint32_t folderId, const std::string& title, const std::string& url) {
    const platform::BstrOwner titleText(platform::AllocBstrUtf8(title));
    const platform::BstrOwner urlText(platform::AllocBstrUtf8(url));
    CA_BOOKMARK_DATA record{sizeof(CA_BOOKMARK_DATA), 0, titleText.get(), urlText.get(), nullptr};
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), folderId, 0, 0, nullptr, 0};
    return operation_->QueueWriteItem(ItemDataNative, &id, &record);
  }

  // Returns one result per queued operation, in the order of the entries. The entries array comes
  // from the process heap and belongs to the caller, hence the HeapFree here.
  std::vector<uint32_t> Commit() {
    CA_COMMIT_RESULTS results{};
    EXPECT_EQ(operation_->Commit(&results), ResultOk);
    std::vector<uint32_t> answers;
    for (uint32_t i = 0; i < results.count; ++i) answers.push_back(results.entries[i].result);
    HeapFree(GetProcessHeap(), 0, results.entries);
    return answers;
  }

};

TEST_F(VorBookmarkFolders, AFolderIsCreatedInTheCommitThatWritesBookmarksIntoIt) {
  Store().Add(u"\\", Bookmark("Root", "http://root.example/"));
  Folders();
  CA_ITEM_ID travel{sizeof(CA_ITEM_ID), 0, 0, 0, nullptr, 0};
  ASSERT_EQ(operation_->QueueCreateFolder(&travel, u"Travel"), ResultOk);
  // The temporary id comes back in index, not in folderId, yet it is used below as the folder id
  // of a bookmark.
  const uint32_t temporary = travel.index;
  // A nonzero high word keeps temporary ids apart from listed ones, which count up from 0 in these
  // tests.
  EXPECT_NE(temporary & 0xFFFF0000, 0u);
  BSTR path = nullptr;
  // The temporary id already resolves to a path before the commit, while the phone has no such
  // folder yet.
  ASSERT_EQ(content_->GetFolderPath(temporary, &path), ResultOk);
  EXPECT_EQ(platform::ToUtf8(path), "Travel");
  SysFreeString(path);
  ASSERT_EQ(QueueBookmark(temporary, "Trains", "http://trains.example/"), ResultOk);
  ASSERT_EQ(QueueBookmark(0, "News", "http://news.example/"), ResultOk);
  // Three answers: the folder, then the bookmark in it, then the one in the root.
  EXPECT_EQ(Commit(), (std::vector<uint32_t>{ResultOk, ResultOk, ResultOk}));

  const sim::PimStoreContents contents = Store().Contents();
  EXPECT_EQ(contents.ownFolders, std::vector<std::u16string>{u"Travel"});
  // The bookmark added at the start is item 0, so the two written by the commit are items 1 and 2.
  ASSERT_EQ(contents.items.size(), 3u);
  EXPECT_EQ(contents.items[1].folder, u"Travel");
  EXPECT_NE(contents.items[1].bytes.find("Trains"), std::string::npos);
  EXPECT_EQ(contents.items[2].folder, u"\\") << "the root, named by the empty text, is the server's default folder";

  const std::vector<ListedFolder> folders = Folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].path, "Travel");
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  // The id comes from the new listing; the temporary one served only until the commit.
  ASSERT_EQ(content_->GetIDList(folders[1].id, &list), ResultOk);
  EXPECT_EQ(list.count, 1u);
  CAFreeIdListStructure(&list);
}

TEST_F(VorBookmarkFolders, FolderPathsOfTheLastListing) {
  Store().Edit([](sim::PimStoreContents& contents) {
    contents.ownFolders = {u"Work", u"Home"};
    return true;
  });
  const std::vector<ListedFolder> folders = Folders();
  ASSERT_EQ(folders.size(), 3u);
  // Ids are positions in the listing: 0 is the root, 1 and 2 follow the order of ownFolders, and 3
  // is the first id past the end.
  const struct {
    uint32_t folderId;
    uint32_t result;
    const char* path;
  } cases[] = {{0, ResultOk, "\\"}, {1, ResultOk, "Work"}, {2, ResultOk, "Home"}, {3, ErrorNotFound, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folderId);
    BSTR path = nullptr;
    EXPECT_EQ(content_->GetFolderPath(c.folderId, &path), c.result);
    if (c.path != nullptr) {
      EXPECT_EQ(platform::ToUtf8(path), c.path);
    }
    // SysFreeString accepts null, so the row that finds no folder needs no branch of its own.
    SysFreeString(path);
  }
  EXPECT_EQ(content_->GetFolderPath(0, nullptr), ErrorBadPointer);
}

TEST_F(VorBookmarkFolders, CreateFolderAsksTheServerOnlyForAFolderItLacks) {
  Store().Edit([](sim::PimStoreContents& contents) {
    contents.ownFolders = {u"Work"};
    return true;
  });
  Folders();
  // Registers a planned folder under an id of the temporary kind (high word 1); the phone does not
  // have it yet.
  ASSERT_EQ(content_->RegisterFolder(0x10005, u"Planned"), ResultOk);
  // folderId is the value expected after the call. The refused names leave the 77 that was put in,
  // while "Fresh" changes it to 0, since no id is known for it. "WORK" and "planned" show that
  // names are matched without regard to case.
  const struct {
    const char* what;
    const char16_t* name;
    uint32_t result;
    uint32_t folderId;
    bool pending;  // a server object waits for the commit
  } cases[] = {
      {"the root", u"\\", ResultOk, 0, false},
      {"a known folder in another case", u"WORK", ResultOk, 1, false},
      {"a name holding a backslash", u"a\\b", ErrorBadArgument, 77, false},
      {"an empty name", u"", ErrorBadArgument, 77, false},
      {"no name", nullptr, ErrorBadPointer, 77, false},
      {"a registered folder", u"planned", ResultOk, 0x10005, true},
      {"a new folder", u"Fresh", ResultOk, 0, true},
  };
  ASSERT_EQ(content_->BeginCommit(), ResultOk);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), 77, 9, 0, nullptr, 0};
    EXPECT_EQ(content_->CreateFolder(c.name, &id), c.result);
    EXPECT_EQ(id.folderId, c.folderId);
    // Even refused calls and folders that need no server object take a place. Entry i of the
    // results therefore belongs to call i; without this, later results would land on the wrong
    // operation.
    EXPECT_EQ(content_->PendingCount(), i + 1) << "every call keeps its place in the pending list";
  }
  CA_COMMIT_RESULT_ENTRY entries[std::size(cases)]{};
  CA_COMMIT_RESULTS results{0, static_cast<uint32_t>(std::size(cases)), entries};
  ASSERT_EQ(content_->FlushCommit(&results), ResultOk);
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Only the last two rows reach the server, so only their entries are checked.
    if (cases[i].pending) {
      EXPECT_EQ(entries[i].result, ResultOk) << cases[i].what;
    }
  }
  // "Work" is not created twice, and the new folder takes the spelling given to CreateFolder,
  // "planned", not the registered "Planned".
  EXPECT_EQ(Store().Contents().ownFolders, (std::vector<std::u16string>{u"Work", u"planned", u"Fresh"}));
}

}  // namespace
