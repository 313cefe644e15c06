/*
 * Checks how CFileFilterSet merges the answers of callbacks and filter objects into one result,
 * where 0 keeps the file or folder. First, Second and Filter are scripted answerers: the callbacks
 * read callbackAnswers, and file questions are logged in asked. Both vectors are shared by the
 * tests and not reset between them, so a test sets its answers before First or Second can be
 * reached and clears the log before counting it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "foldersync/FileFilterSet.h"

namespace {

// Answers of the asked callbacks and objects, set per case.
std::vector<uint32_t> callbackAnswers;
std::vector<int> asked;

// Indexes the answers without a check, so callbackAnswers must already hold element 0. Both
// arguments are ignored, which lets one function serve as a file or a folder callback.
uint32_t First(void*, const void*) {
  asked.push_back(1);
  return callbackAnswers[0];
}
uint32_t Second(void*, const void*) {
  asked.push_back(2);
  return callbackAnswers[1];
}

class Filter : public CFolderSyncFileFilter {
 public:
  explicit Filter(uint32_t answer) : answer_(answer) {}
  uint32_t FilterFile(const SYNC_FILE_INFO*) override {
    ++files;
    asked.push_back(10);
    return answer_;
  }
  uint32_t FilterFolder(const SYNC_FOLDER_INFO*) override {
    ++folders;
    return answer_;
  }
  int files = 0;
  int folders = 0;

 private:
  uint32_t answer_;
};

// The callbacks are asked in the set's order (by address), so each case
// registers them in address order to know which answers first.
void AddInOrder(CFileFilterSet& set) {
  set.AddFileCallback(First);
  set.AddFileCallback(Second);
}

// first and second are answers in the order of asking, which need not be the order First, Second.
struct AskCase {
  uint32_t first;
  uint32_t second;
  uint32_t object;
  uint32_t result;
  bool objectAsked;
};

TEST(FileFilterSet, AsksCallbacksThenObjectsAsTheAnswersDecide) {
  const bool firstIsLower = reinterpret_cast<void*>(First) < reinterpret_cast<void*>(Second);
  const AskCase cases[] = {
      {0, 0, 0, 0, true},   // nobody leaves it out
      {1, 0, 0, 1, false},  // 1 ends the asking at once
      {2, 0, 1, 1, true},   // a later callback's 0 overwrites 2: the objects decide
      {0, 2, 0, 2, false},  // the last callback's 2 stands and skips the objects
      {0, 0, 7, 7, true},   // an object's other answer stands when it is the last
  };
  for (const AskCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second << " " << c.object);
    CFileFilterSet set(nullptr);
    AddInOrder(set);
    Filter filter(c.object);
    ASSERT_EQ(set.AddFilterObject(&filter), 0u);
    // Swaps the answers when Second has the lower address. The case {0, 2, ...} is then stored as
    // {2, 0}: Second is asked first and reads 0 at index 1, then First reads 2 at index 0.
    callbackAnswers = firstIsLower ? std::vector<uint32_t>{c.first, c.second} : std::vector<uint32_t>{c.second, c.first};
    asked.clear();
    SYNC_FILE_INFO file{};
    EXPECT_EQ(set.FilterFile(&file), c.result);
    EXPECT_EQ(filter.files == 1, c.objectAsked);
    // One log entry proves that neither the other callback nor the object was asked after the 1.
    if (c.first == 1) {
      EXPECT_EQ(asked.size(), 1u);
    }
  }
}

TEST(FileFilterSet, AnEmptySetKeepsEverything) {
  CFileFilterSet set(nullptr);
  SYNC_FILE_INFO file{};
  SYNC_FOLDER_INFO folder{};
  EXPECT_EQ(set.FilterFile(&file), 0u);
  EXPECT_EQ(set.FilterFolder(&folder), 0u);
}

TEST(FileFilterSet, AnObjectIsAskedAboutFilesAndFoldersUntilRemoved) {
  CFileFilterSet set(nullptr);
  Filter filter(1);
  ASSERT_EQ(set.AddFilterObject(&filter), 0u);
  SYNC_FILE_INFO file{};
  SYNC_FOLDER_INFO folder{};
  EXPECT_EQ(set.FilterFile(&file), 1u);
  EXPECT_EQ(set.FilterFolder(&folder), 1u);
  EXPECT_EQ(filter.files, 1);
  EXPECT_EQ(filter.folders, 1);
  ASSERT_EQ(set.RemoveFilterObject(&filter), 0u);
  EXPECT_EQ(set.FilterFile(&file), 0u);
  EXPECT_EQ(set.FilterFolder(&folder), 0u);
  EXPECT_EQ(filter.files + filter.folders, 2);
}

TEST(FileFilterSet, RegisteringTwiceAndRemovingOnceLeavesNone) {
  CFileFilterSet set(nullptr);
  callbackAnswers = {1, 1};
  ASSERT_EQ(set.AddFileCallback(First), 0u);
  ASSERT_EQ(set.AddFileCallback(First), 0u);
  // One removal must empty the set: were First held twice, the next question would be answered 1.
  ASSERT_EQ(set.RemoveFileCallback(First), 0u);
  SYNC_FILE_INFO file{};
  EXPECT_EQ(set.FilterFile(&file), 0u);
  EXPECT_EQ(set.RemoveFileCallback(First), 0u);  // absent: changes nothing
}

TEST(FileFilterSet, FolderCallbacksAreAskedOnlyAboutFolders) {
  CFileFilterSet set(nullptr);
  callbackAnswers = {1, 1};
  ASSERT_EQ(set.AddFolderCallback(First), 0u);
  SYNC_FILE_INFO file{};
  SYNC_FOLDER_INFO folder{};
  EXPECT_EQ(set.FilterFile(&file), 0u);
  EXPECT_EQ(set.FilterFolder(&folder), 1u);
}

TEST(FileFilterSet, NullMembersAreRefused) {
  CFileFilterSet set(nullptr);
  EXPECT_EQ(set.AddFilterObject(nullptr), ErrorBadPointer);
  EXPECT_EQ(set.RemoveFilterObject(nullptr), ErrorBadPointer);
  EXPECT_EQ(set.AddFileCallback(nullptr), ErrorBadPointer);
  EXPECT_EQ(set.RemoveFolderCallback(nullptr), ErrorBadPointer);
}

TEST(FileFilterSet, ACallbackReadsTheOwnerFromTheSetItIsHanded) {
  int owner = 0;
  CFileFilterSet set(&owner);
  static void* seenOwner = nullptr;
  set.AddFileCallback([](void* filterSet, const void*) -> uint32_t {
    // Reads the first pointer-sized word of the set, so the owner has to stay its first member,
    // with no virtual table pointer before it. seenOwner is static because a lambda must capture
    // nothing to convert to a plain function pointer.
    seenOwner = *static_cast<void**>(filterSet);
    return 0;
  });
  SYNC_FILE_INFO file{};
  set.FilterFile(&file);
  EXPECT_EQ(seenOwner, &owner);
}

}  // namespace
