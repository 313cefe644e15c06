/*
 * Checks the folder listing call against the small phone of the fixture, and the release of the
 * tree it returns. Each test fills the one shared node through the List helper, looks at the tree
 * either through the struct's fields or through raw byte offsets, and leaves the release to
 * TearDown. The raw reads tie the tests to the binary layout with 8-byte pointers, so moving a
 * field fails here even when every caller still compiles. The expected paths, counts and sizes all
 * come from the fixture's files.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "PhoneFileSystemFixture.h"

namespace {

using simtest::U;

class Listing : public simtest::SmallPhone {
 protected:
  void TearDown() override {
    // Runs after failed calls and after a test that has already freed the tree, so freeing an
    // empty node must also answer 0. It comes before the base TearDown, which closes the session.
    EXPECT_EQ(OstrumFreeFolderListing(&listing_), 0u);
    SmallPhone::TearDown();
  }

  uint32_t List(uint32_t flags, const char16_t* folder) {
    // Overwrites the node without freeing it, so a test that lists successfully must free the tree
    // before it calls this again.
    listing_ = OSTRUM_FOLDER_LISTING{};
    listing_.size = 72;
    return OstrumGetFolderListing(session_, flags, 0, folder, &listing_, 0);
  }

  // One line per node, depth first: "path files=a,b sub=n", read through the
  // node's byte offsets.
  static std::string Describe(const OSTRUM_FOLDER_LISTING& node) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&node);
    std::ostringstream out;
    out << U(*reinterpret_cast<WCHAR* const*>(bytes + 16)) << " files=";
    const uint32_t fileCount = *reinterpret_cast<const uint32_t*>(bytes + 24);
    const auto* files = *reinterpret_cast<const unsigned char* const*>(bytes + 32);
    // File records lie 32 bytes apart with the name pointer first, so file 1's name is read at
    // offset 32.
    for (uint32_t i = 0; i < fileCount; ++i) out << (i ? "," : "") << U(*reinterpret_cast<WCHAR* const*>(files + 32 * i));
    const uint32_t subCount = *reinterpret_cast<const uint32_t*>(bytes + 40);
    out << " sub=" << subCount << "\n";
    const auto* subs = *reinterpret_cast<const OSTRUM_FOLDER_LISTING* const*>(bytes + 48);
    // Sub-nodes sit in one contiguous array of whole listing structs, which is why the same
    // offsets work at every depth.
    for (uint32_t i = 0; i < subCount; ++i) out << Describe(subs[i]);
    return out.str();
  }

  OSTRUM_FOLDER_LISTING listing_{};
};

TEST_F(Listing, WholeTreeOfASmallDevice) {
  ASSERT_EQ(List(4, u"\\\\C:\\"), 0u);
  EXPECT_EQ(Describe(listing_),
            "\\\\C:\\ files= sub=3\n"
            "\\\\C:\\Data\\ files=a.txt sub=1\n"
            "\\\\C:\\Data\\Images\\ files=b.jpg,c.png sub=0\n"
            "\\\\C:\\Empty\\ files= sub=0\n"
            "\\\\C:\\Special\\ files= sub=0\n");
}

TEST_F(Listing, FolderRecordsCarryNamesMemoryAndTreeTotals) {
  ASSERT_EQ(List(4, u"\\\\C:\\Data"), 0u);
  const auto* record = reinterpret_cast<const unsigned char*>(listing_.folder);
  EXPECT_EQ(U(*reinterpret_cast<WCHAR* const*>(record + 8)), "Data");
  EXPECT_EQ(U(*reinterpret_cast<WCHAR* const*>(record + 16)), "\\\\C:\\Data\\");
  EXPECT_EQ(U(*reinterpret_cast<WCHAR* const*>(record + 48)), "DEV");
  // Totals cover the whole tree: "hello" in a.txt is 5 bytes, and b.jpg and c.png in Images add 10
  // and 3.
  EXPECT_EQ(*reinterpret_cast<const uint64_t*>(record + 56), 5u + 10u + 3u);
  EXPECT_EQ(*reinterpret_cast<const uint32_t*>(record + 88), 3u);
  const auto& images = listing_.subFolders[0];
  EXPECT_EQ(images.folder->treeFileCount, 2u);
  EXPECT_EQ(images.files[0].attributes, 0x400u);
  EXPECT_EQ(images.files[0].modified.dwHighDateTime, static_cast<uint32_t>(simtest::kPhotoTime >> 32));
  EXPECT_EQ(images.files[0].size, 10u);
}

TEST_F(Listing, NodesCarryThePhonesSpellingWhateverTheCallerTyped) {
  ASSERT_EQ(List(4, u"\\\\c:\\DATA\\images"), 0u);
  EXPECT_EQ(Describe(listing_), "\\\\C:\\Data\\Images\\ files=b.jpg,c.png sub=0\n");
  EXPECT_EQ(U(listing_.folder->name), "Images");
  EXPECT_EQ(U(listing_.folder->fullPath), "\\\\C:\\Data\\Images\\");
}

TEST_F(Listing, SpecialFolderCarriesItsAttributes) {
  ASSERT_EQ(List(2, u"\\\\C:\\"), 0u);
  ASSERT_EQ(listing_.subFolderCount, 3u);
  EXPECT_EQ(listing_.subFolders[0].folder->attributes & 0x200, 0u);
  // Sub-folders come as Data, Empty, Special, so index 2 is the folder built with 0x210, which has
  // the 0x200 bit.
  EXPECT_EQ(listing_.subFolders[2].folder->attributes & 0x200, 0x200u);
}

TEST_F(Listing, OneLevelGivesFilesAndSubFoldersWithoutTheirContents) {
  ASSERT_EQ(List(2, u"\\\\C:\\Data\\"), 0u);
  EXPECT_EQ(Describe(listing_),
            "\\\\C:\\Data\\ files=a.txt sub=1\n"
            "\\\\C:\\Data\\Images\\ files= sub=0\n");
  // The total still counts both pictures although the node lists no files at this depth.
  EXPECT_EQ(listing_.subFolders[0].folder->treeFileCount, 2u);
}

TEST_F(Listing, NullRootListsOneFolderPerMemory) {
  ASSERT_EQ(List(2, nullptr), 0u);
  ASSERT_EQ(listing_.subFolderCount, 2u);
  EXPECT_EQ(U(listing_.subFolders[0].folderPath), "\\\\C:\\");
  EXPECT_EQ(U(listing_.subFolders[0].folder->memoryName), "DEV");
  EXPECT_EQ(U(listing_.subFolders[1].folderPath), "\\\\E:\\");
  EXPECT_EQ(U(listing_.subFolders[1].folder->memoryName), "MMC");
  EXPECT_EQ(listing_.fileCount, 0u);
}

TEST_F(Listing, FailuresAreToldApart) {
  EXPECT_EQ(List(4, u"\\\\C:\\Nothing"), ErrorFolderNotFound);
  EXPECT_EQ(List(3, u"\\\\C:\\"), ErrorBadArgument);
  EXPECT_EQ(List(4, u"\\\\C:\\..\\.."), ErrorPathNotFound);
  listing_ = OSTRUM_FOLDER_LISTING{};
  // Called directly because List would set the size; here it stays 0 and is refused.
  EXPECT_EQ(OstrumGetFolderListing(session_, 4, 0, u"\\\\C:\\", &listing_, 0), ErrorBadArgument);
  EXPECT_EQ(OstrumGetFolderListing(session_, 4, 0, u"\\\\C:\\", nullptr, 0), ErrorBadPointer);
  // Must stay last, since the phone is gone for every later call.
  sim::FaultControl(device_).Unplug();
  EXPECT_EQ(List(4, u"\\\\C:\\"), ErrorConnectionLost);
}

TEST_F(Listing, FreeReleasesTheTreeAndLeavesTheNodeEmpty) {
  ASSERT_EQ(List(4, nullptr), 0u);
  ASSERT_EQ(OstrumFreeFolderListing(&listing_), 0u);
  EXPECT_EQ(listing_.folder, nullptr);
  EXPECT_EQ(listing_.subFolders, nullptr);
  EXPECT_EQ(listing_.subFolderCount, 0u);
  // The size outlives the release while the pointers and counts are cleared.
  EXPECT_EQ(listing_.size, 72u);
}

}  // namespace
