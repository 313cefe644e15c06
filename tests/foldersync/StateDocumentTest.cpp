/*
 * Writes folder and file records into a CFolderSyncLogDoc and checks the XML that results. SetUp
 * builds the skeleton first, because listings cannot be added without it; the tests then add
 * hand-made records and read the document back through Count, Attribute and Xml. Nodes, lists and
 * strings taken from the document are the caller's to release, so they are wrapped in owners or
 * released by hand.
 */
#include <gtest/gtest.h>

#include <string>

#include "foldersync/FolderSyncLogDoc.h"
#include "foldersync/SyncTree.h"
#include "foldersync/SyncFixture.h"

namespace {

using synctest::Wide;

// 2009-03-04 05:06:07 UTC.
constexpr uint64_t kMarch2009 = 128806167670000000ull;

// The BSTR belongs to the caller; BstrOwner frees it after Narrow has made its copy. If GetXml
// leaves the pointer null, the result is "<null>".
std::string Xml(CXMLParser& document) {
  BSTR text = nullptr;
  EXPECT_EQ(document.GetXml(&text), 0u);
  const platform::BstrOwner owned(text);
  return synctest::Narrow(text);
}

class StateDocument : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(document.CreateSkeleton(), 0u); }
  size_t Count(const char16_t* path) {
    IXMLDOMNodeList* list = document.SelectNodes(path);
    const size_t count = document.GetListLength(list);
    document.ReleaseList(&list);
    return count;
  }
  std::string Attribute(const char16_t* path, const char16_t* name) {
    transfer::NodeRef node(document.FindNodeByAttribute(path, nullptr, nullptr));
    const auto text = transfer::AttributeText(document, node.get(), name);
    return text ? platform::ToUtf8(text->c_str()) : "<none>";
  }

  synctest::RecordingOwner owner;
  CFolderSyncLogDoc document{&owner};
  synctest::Records records;
};

TEST_F(StateDocument, AFileAloneGivesItsFolderListingAndNoRootListing) {
  SYNC_FOLDER_INFO a = records.Folder(u"\\", u"A");
  SYNC_FILE_INFO x = records.File(&a, u"x.txt", 5000000000ull, kMarch2009);
  ASSERT_EQ(document.AddFile(&x), 0u);
  // The file's parent gets its listing although AddFolder was not called, and no listing for "\"
  // itself is added on the way.
  EXPECT_EQ(Count(u"/transfer-log/folder-listings/folder-listing"), 1u);
  EXPECT_EQ(Attribute(u"/transfer-log/folder-listings/folder-listing", u"folder-location"), "\\");
  EXPECT_EQ(Attribute(u"/transfer-log/folder-listings/folder-listing", u"folder-name"), "A");
  const char16_t* file = u"/transfer-log/folder-listings/folder-listing/file";
  EXPECT_EQ(Attribute(file, u"source-name"), "x.txt");
  EXPECT_EQ(Attribute(file, u"size"), "5000000000");
  EXPECT_EQ(Attribute(file, u"modified"), "20090304T050607Z");
  // Pins the order and spelling of the attributes in the written text, which the lookups by name
  // above cannot show.
  EXPECT_NE(Xml(document).find("<file source-name=\"x.txt\" size=\"5000000000\" modified=\"20090304T050607Z\""),
            std::string::npos)
      << Xml(document);
}

TEST_F(StateDocument, AddingAFileAgainKeepsOneElementWithTheNewValues) {
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  SYNC_FILE_INFO first = records.File(&root, u"x.txt", 1, kMarch2009);
  // 10000000 steps of 100 nanoseconds are one second, so the time moves from 05:06:07 to 05:06:08.
  SYNC_FILE_INFO second = records.File(&root, u"x.txt", 2, kMarch2009 + 10000000);
  ASSERT_EQ(document.AddFile(&first), 0u);
  ASSERT_EQ(document.AddFile(&second), 0u);
  EXPECT_EQ(Count(u"//file"), 1u);
  EXPECT_EQ(Attribute(u"//file", u"size"), "2");
  EXPECT_EQ(Attribute(u"//file", u"modified"), "20090304T050608Z");
  EXPECT_EQ(Attribute(u"//folder-listing", u"folder-name"), "");
}

TEST_F(StateDocument, ListingsMatchIgnoringCaseAndFilesExactly) {
  SYNC_FOLDER_INFO upper = records.Folder(u"\\A\\", u"B");
  SYNC_FOLDER_INFO lower = records.Folder(u"\\a\\", u"b");
  SYNC_FOLDER_INFO other = records.Folder(u"\\", u"C");
  // \A\B and \a\b share one listing, which keeps the spelling B it was created with. It ends up
  // with three files: X.txt and x.txt differ by case and both stay, while the second it's.txt
  // updates the first from size 4 to 5. The apostrophe matters because it would end a
  // single-quoted XPath string.
  SYNC_FILE_INFO files[] = {records.File(&upper, u"X.txt", 1, 0), records.File(&lower, u"x.txt", 2, 0),
                            records.File(&other, u"x.txt", 3, 0), records.File(&lower, u"it's.txt", 4, 0),
                            records.File(&upper, u"it's.txt", 5, 0)};
  for (SYNC_FILE_INFO& file : files) ASSERT_EQ(document.AddFile(&file), 0u);
  ASSERT_EQ(document.AddFolder(&lower), 0u);
  EXPECT_EQ(Count(u"//folder-listing"), 2u);
  EXPECT_EQ(Count(u"//folder-listing[@folder-name='B']/file"), 3u);
  EXPECT_EQ(Count(u"//folder-listing[@folder-name='C']/file"), 1u);
  IXMLDOMNode* listing = nullptr;
  ASSERT_EQ(document.FindOrAddFolderListing(u"\\a\\", u"b", &listing), 0u);
  const transfer::NodeRef held(listing);
  IXMLDOMNode* found = nullptr;
  ASSERT_EQ(document.FindFile(listing, u"it's.txt", &found), 0u);
  const transfer::NodeRef heldFile(found);
  EXPECT_EQ(transfer::AttributeText(document, found, u"size").value(), u"5");
  // found may be overwritten here, because heldFile already keeps the node from the successful
  // search.
  EXPECT_EQ(document.FindFile(listing, u"IT'S.TXT", &found), ErrorNotFound);
}

TEST_F(StateDocument, TheRootRecordHasTheListingWithAnEmptyName) {
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  ASSERT_EQ(document.AddFolder(&root), 0u);
  EXPECT_EQ(Attribute(u"//folder-listing", u"folder-location"), "\\");
  EXPECT_EQ(Attribute(u"//folder-listing", u"folder-name"), "");
}

TEST_F(StateDocument, ListingsStandInTheOrderTheyWereFirstTouched) {
  SYNC_FOLDER_INFO b = records.Folder(u"\\", u"B");
  SYNC_FOLDER_INFO a = records.Folder(u"\\", u"A");
  SYNC_FILE_INFO inA = records.File(&a, u"f", 1, 0);
  ASSERT_EQ(document.AddFolder(&b), 0u);
  ASSERT_EQ(document.AddFile(&inA), 0u);
  // Both folders already have listings, so these two calls must neither add nor move one.
  ASSERT_EQ(document.AddFolder(&a), 0u);
  ASSERT_EQ(document.AddFolder(&b), 0u);
  const std::string xml = Xml(document);
  // If A were missing, find would return npos and this comparison would still pass; the count
  // below rules that out.
  EXPECT_LT(xml.find("folder-name=\"B\""), xml.find("folder-name=\"A\""));
  EXPECT_EQ(Count(u"//folder-listing"), 2u);
}

TEST_F(StateDocument, ASecondSkeletonChangesNothing) {
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  ASSERT_EQ(document.AddFolder(&root), 0u);
  const std::string before = Xml(document);
  // Repeating the call succeeds and keeps the listing already added, so it does not start the
  // document anew.
  ASSERT_EQ(document.CreateSkeleton(), 0u);
  EXPECT_EQ(Xml(document), before);
  EXPECT_EQ(before.rfind("<?xml", 0), 0u) << before;
}

TEST_F(StateDocument, RecordsAreRefusedAsTheirArgumentsSay) {
  SYNC_FOLDER_INFO root = records.Folder(u"\\", nullptr);
  SYNC_FILE_INFO orphan = records.File(nullptr, u"x", 1, 0);
  EXPECT_EQ(document.AddFile(nullptr), ErrorBadPointer);
  // A file without a parent is a bad argument here, whereas CLogSyncItem::AddFile answers
  // ErrorBadPointer for such a record.
  EXPECT_EQ(document.AddFile(&orphan), ErrorBadArgument);
  EXPECT_EQ(document.AddFolder(nullptr), ErrorBadPointer);
  IXMLDOMNode* out = nullptr;
  EXPECT_EQ(document.FindOrAddFolderListing(nullptr, nullptr, &out), ErrorBadArgument);
  EXPECT_EQ(document.FindOrAddFolderListing(u"\\", nullptr, nullptr), ErrorBadArgument);
  EXPECT_EQ(document.FindFile(nullptr, u"x", &out), ErrorBadArgument);
  CFolderSyncLogDoc empty(&owner);
  // The document exists but has no skeleton, so there is no place for the listing to go.
  ASSERT_EQ(empty.CreateDocument(), 0u);
  EXPECT_EQ(empty.AddFolder(&root), ErrorUnexpected);
}

}  // namespace
