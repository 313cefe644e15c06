// The item listing of a backup file through its exports, on hand-made
// files: what is numbered, what each item says of itself, its bytes, and
// the listing handle's life.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/XrbSections.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "tests/backup/UserFileTestSupport.h"

namespace {

using backuptest::Bytes;

// Lists the items of hand-made backup files through the exported DEItemFind calls and checks
// numbering, properties, bytes and error codes. The fixture's helpers write sections with
// CFileAccess, or whole files from stored entries, and the Listing class then begins a listing,
// asks for items by index and ends the handle when it goes out of scope. Numbering starts at 0 and
// runs on from one section to the next. Damaged records and misused handles get tests of their
// own.
VERSIT_DATA Versit(const std::string& text) {
  // The record points straight at the string's bytes without a copy, so the text must outlive it.
  // The const_cast only satisfies the field's type.
  return VERSIT_DATA{24, 0, static_cast<uint32_t>(text.size()),
                     reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
}

// A listing ended at the end of the test unless the test ended it.
class Listing {
 public:
  // A test that ends the listing itself must also set find to null, or this ends the same handle a
  // second time.
  ~Listing() {
    if (find != nullptr) DEItemFindEnd(find);
  }
  // The handle variable is read as well as written: a live listing in it is refused, so it starts
  // out null.
  uint32_t Begin(const std::u16string& path, uint32_t contentType) {
    return DEItemFindBegin(path.c_str(), contentType, nullptr, &count, &find);
  }
  struct Item {
    uint32_t result;
    uint32_t subKind;
    uint32_t index;
    uint64_t size;
    std::string name;
    std::string folder;
    FILETIME time;
  };
  // Copies what the call returned into an Item that owns its strings and frees the record before
  // returning. The code is kept in the item and not asserted, so failures can be checked too.
  Item Info(uint32_t index) {
    DE_ITEM_INFO info{};
    info.cbSize = sizeof(info);
    Item item{};
    item.result = DEItemFindGetInfo(find, index, &info);
    item.subKind = info.subKind;
    item.index = info.index;
    item.size = info.size;
    // A null name is told apart from an empty one, and several tests expect exactly this marker.
    item.name = info.name != nullptr ? platform::ToUtf8(info.name) : "<null>";
    item.folder = info.folder != nullptr ? platform::ToUtf8(info.folder) : "<null>";
    item.time = info.time;
    DEFreeItemInfoStructure(&info);
    return item;
  }
  // The item's bytes; empty when the read fails (its code in *result).
  std::string Bytes(uint32_t index, uint32_t* result = nullptr) {
    DE_ITEM_BUFFER buffer{};
    buffer.cbSize = sizeof(buffer);
    const uint32_t read = DEItemFindGetItem(find, index, &buffer);
    if (result != nullptr) *result = read;
    std::string bytes;
    if (read == ResultOk) bytes.assign(reinterpret_cast<const char*>(buffer.bytes), buffer.size);
    // Success and a buffer that is not null must go together, for an item of no bytes as well.
    EXPECT_EQ(read == ResultOk, buffer.bytes != nullptr);
    DEFreeItemDataStructure(&buffer);
    return bytes;
  }

  void* find = nullptr;
  // A value no test expects, so a count of 0 after a failed Begin proves that the call set it.
  uint32_t count = 0xFFFF;
};

class ItemFind : public backuptest::ContainerTest {
 protected:
  // A file whose sections `write` fills, one by one.
  std::u16string Made(const std::function<void(CFileAccess&)>& write) {
    CFileAccess file;
    EXPECT_EQ(file.Open(Container().c_str(), FileAccessCreate), 0u);
    // The strings have to be set before Close, which writes the header. The listing tests do not
    // look at them.
    file.SetHeaderStrings(u"SN", u"ID", u"S3", u"S4", u"S5", 0x1000001);
    write(file);
    EXPECT_EQ(file.Close(), 0u);
    return Container();
  }
  static void VersitSection(CFileAccess& file, const GUID& section, const std::vector<std::string>& texts) {
    ASSERT_EQ(file.BeginSection(section), 0u);
    // The number of records comes before the records themselves, empty texts included.
    file.WriteDWord(static_cast<uint32_t>(texts.size()));
    for (const std::string& text : texts) backup::WriteVersitRecord(file, Versit(text));
    ASSERT_EQ(file.CloseSection(), 0u);
  }
  // Each note as a file may hold it: the size field, then the text with
  // every unit of it, zero units too.
  static void NoteSection(CFileAccess& file, const std::vector<std::u16string>& notes) {
    ASSERT_EQ(file.BeginSection(backup::XrbSectionNotes), 0u);
    file.WriteDWord(static_cast<uint32_t>(notes.size()));
    for (const std::u16string& note : notes) {
      file.WriteDWord(backup::XrbNoteSize);
      file.WriteWord(static_cast<uint16_t>(note.size()));
      // The text is written as raw bytes, 2 for each unit, because WriteString takes a zero-ended
      // string and would stop at a zero unit. The count above covers all units, so a reader can
      // find the next note.
      if (!note.empty()) file.WriteBytes(static_cast<uint32_t>(note.size() * sizeof(char16_t)), note.data());
    }
    ASSERT_EQ(file.CloseSection(), 0u);
  }
  struct Folder {
    uint32_t id;
    const char16_t* name;
    std::vector<std::string> texts;
  };
  // Each folder becomes one sub-item that holds the folder's name, the number of texts and the
  // texts.
  static void FolderSection(CFileAccess& file, const GUID& section, const std::vector<Folder>& folders) {
    ASSERT_EQ(file.BeginSection(section), 0u);
    for (const Folder& folder : folders) {
      file.BeginSubItem(folder.id);
      file.WriteString(folder.name);
      file.WriteDWord(static_cast<uint32_t>(folder.texts.size()));
      for (const std::string& text : folder.texts) backup::WriteVersitRecord(file, Versit(text));
      file.EndSubItem();
    }
    ASSERT_EQ(file.CloseSection(), 0u);
  }
};

TEST_F(ItemFind, AContentTypeWithoutItemsInTheFileListsNothing) {
  // Contacts has an item and the calendar section is there but empty, so the loop covers both an
  // empty section and missing ones.
  const std::u16string path = Made([](CFileAccess& file) {
    VersitSection(file, backup::XrbSectionVCard, {"BEGIN:VCARD"});
    VersitSection(file, backup::XrbSectionVCalendar, {});
  });
  for (uint32_t type : {BackupCalendarBit, BackupMessagesBit, BackupBookmarksBit, BackupUserFilesBit}) {
    SCOPED_TRACE(type);
    Listing listing;
    EXPECT_EQ(listing.Begin(path, type), ErrorNotFound);
    EXPECT_EQ(listing.count, 0u);
    // With nothing to list no handle is made, so there is nothing to end.
    EXPECT_EQ(listing.find, nullptr);
  }
}

TEST_F(ItemFind, CalendarEntriesThenNotesAreNumberedOnAndRecordsWithoutTextLeftOut) {
  const std::u16string path = Made([](CFileAccess& file) {
    VersitSection(file, backup::XrbSectionVCalendar, {"EVENT 0", "", "EVENT 1", "EVENT 2"});
    // The explicit lengths 5 and 2 keep the zero units inside the strings; without them each text
    // would stop at its first zero.
    NoteSection(file, {u"Milk", u"", std::u16string(u"ab\0cd", 5), std::u16string(u"\0x", 2), u"End"});
  });
  Listing listing;
  ASSERT_EQ(listing.Begin(path, BackupCalendarBit), ResultOk);
  // Three events have text and four notes have units. The empty event and the empty note get no
  // number, but the note that starts with a zero unit does, with a size of 0.
  EXPECT_EQ(listing.count, 7u);
  struct Expected {
    uint32_t subKind;
    std::string bytes;
  } expected[] = {
      {0x800, "EVENT 0"}, {0x800, "EVENT 1"}, {0x800, "EVENT 2"}, {0x400, std::string("M\0i\0l\0k\0", 8)},
      // A note's bytes end before its first zero unit, and the next note
      // follows all of its units.
      {0x400, std::string("a\0b\0", 4)}, {0x400, ""}, {0x400, std::string("E\0n\0d\0", 6)}};
  for (uint32_t at = 0; at < 7; ++at) {
    SCOPED_TRACE(at);
    const Listing::Item item = listing.Info(at);
    EXPECT_EQ(item.result, ResultOk);
    EXPECT_EQ(item.index, at);
    EXPECT_EQ(item.subKind, expected[at].subKind);
    EXPECT_EQ(item.size, expected[at].bytes.size());
    EXPECT_EQ(item.name, "<null>");
    EXPECT_EQ(item.folder, "<null>");
    EXPECT_EQ(listing.Bytes(at), expected[at].bytes);
  }
  // The indexes run from 0 to 6, so 7 is the first one outside the listing.
  EXPECT_EQ(listing.Info(7).result, ErrorNotFound);
  uint32_t read = 0;
  listing.Bytes(7, &read);
  EXPECT_EQ(read, ErrorNotFound);
}

TEST_F(ItemFind, MessagesCarryTheirFolderNames) {
  const std::u16string path = Made([](CFileAccess& file) {
    FolderSection(file, backup::XrbSectionVMsg,
                  {{0x2001, u"predefinbox", {"in 0", "in 1"}}, {0x2004, u"Work", {"w 0", "w 1", "w 2"}}});
  });
  Listing listing;
  ASSERT_EQ(listing.Begin(path, BackupMessagesBit), ResultOk);
  ASSERT_EQ(listing.count, 5u);
  // Two messages in the first folder and three in the second make items 0 to 4. Item 3 is
  // therefore the second text of the second folder, "w 1".
  const char* folders[] = {"predefinbox", "predefinbox", "Work", "Work", "Work"};
  for (uint32_t at = 0; at < 5; ++at) {
    EXPECT_EQ(listing.Info(at).folder, folders[at]);
    EXPECT_EQ(listing.Info(at).subKind, BackupSubSms);
  }
  EXPECT_EQ(listing.Bytes(3), "w 1");
}

TEST_F(ItemFind, MultimediaMessagesCarryTheirTime) {
  const std::u16string path = Made([](CFileAccess& file) {
    ASSERT_EQ(file.BeginSection(backup::XrbSectionMms), 0u);
    file.BeginSubItem(7);
    file.WriteString(u"predefoutbox");
    file.WriteDWord(2);
    uint8_t pdu[] = {0x8C, 0x80};
    // The date and time are repeated in the SYSTEMTIME below, which has the day of the week
    // between month and day. The expected FILETIME is made from them without a shift.
    ITEM_DATE_TIME dated{20, 2024, 3, 9, 14, 5, 59, 0, 60, 0};
    backup::WriteMmsRecord(file, CA_MMS_DATA{56, 0x1200, 0, nullptr, dated, 2, pdu});
    ITEM_DATE_TIME undated{20, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    backup::WriteMmsRecord(file, CA_MMS_DATA{56, 0x1200, 0, nullptr, undated, 2, pdu});
    file.EndSubItem();
    ASSERT_EQ(file.CloseSection(), 0u);
  });
  Listing listing;
  ASSERT_EQ(listing.Begin(path, BackupMessagesBit), ResultOk);
  ASSERT_EQ(listing.count, 2u);
  SYSTEMTIME system{2024, 3, 0, 9, 14, 5, 59, 0};
  FILETIME expected{};
  ASSERT_TRUE(SystemTimeToFileTime(&system, &expected));
  const Listing::Item dated = listing.Info(0);
  EXPECT_EQ(dated.subKind, BackupSubMms);
  EXPECT_EQ(dated.time.dwLowDateTime, expected.dwLowDateTime);
  EXPECT_EQ(dated.time.dwHighDateTime, expected.dwHighDateTime);
  const Listing::Item undated = listing.Info(1);
  // A date of zeros gives a FILETIME of 0 and not an error; the OR tests both halves at once.
  EXPECT_EQ(undated.time.dwLowDateTime | undated.time.dwHighDateTime, 0u);
  EXPECT_EQ(listing.Bytes(1), "\x8C\x80");
}

TEST_F(ItemFind, UserFilesOfTwoMemories) {
  using backuptest::StoredEntry;
  backuptest::WriteBytesTo(
      HostFile(), backuptest::UserFileContainer(
                      {{backup::XrbSectionPhoneFiles,
                        {{u"", u"a.jpg", "aaaa"}, {u"p\\", u"b.jpg", "bb"}, {u"p\\", u"zero.txt", ""}, {u"", u"c", "c"}}},
                       {backup::XrbSectionCardFiles, {{u"Images\\", u"d.jpg", "ddd"}, {u"", u"e.jpg", "eeeee"}}}}));
  Listing listing;
  ASSERT_EQ(listing.Begin(Container(), BackupUserFilesBit), ResultOk);
  ASSERT_EQ(listing.count, 6u);
  // Phone files come first as items 0 to 3, the card's two files follow as 4 and 5, and subKind
  // says which memory an item belongs to.
  for (uint32_t at = 0; at < 6; ++at) EXPECT_EQ(listing.Info(at).subKind, at < 4 ? MemoryPhoneBit : MemoryCardBit);
  EXPECT_EQ(listing.Info(1).name, "b.jpg");
  EXPECT_EQ(listing.Info(1).folder, "p\\");
  // An empty folder string in the file comes back as null.
  EXPECT_EQ(listing.Info(0).folder, "<null>");
  // Item 5 is read before item 4, which shows that items can be fetched in any order.
  EXPECT_EQ(listing.Bytes(5), "eeeee");
  EXPECT_EQ(listing.Bytes(4), "ddd");
  uint32_t read = 0;
  EXPECT_EQ(listing.Info(2).size, 0u);
  listing.Bytes(2, &read);
  // A file without content is listed with size 0, but asking for its bytes is an error and gives
  // no buffer.
  EXPECT_EQ(read, ErrorBadSection);
}

TEST_F(ItemFind, AUserFileClaimingBytesBeyondItsSectionEndsTheListingOfThatSection) {
  using backuptest::StoredEntry;
  backuptest::WriteBytesTo(
      HostFile(),
      backuptest::UserFileContainer({{backup::XrbSectionPhoneFiles,
                                      {{u"", u"a.jpg", "aaaa"}, StoredEntry(u"", u"b.jpg", "bb").Sized(7'340'037),
                                       {u"", u"c.jpg", "c"}}},
                                     {backup::XrbSectionCardFiles, {{u"", u"d.jpg", "ddd"}}}}));
  Listing listing;
  ASSERT_EQ(listing.Begin(Container(), BackupUserFilesBit), ResultOk);
  // The second phone file claims 7,340,037 bytes, so it and c.jpg behind it are left out. The card
  // section is read on its own and still adds d.jpg as item 1.
  ASSERT_EQ(listing.count, 2u);
  EXPECT_EQ(listing.Info(0).name, "a.jpg");
  EXPECT_EQ(listing.Info(1).name, "d.jpg");
  EXPECT_EQ(listing.Bytes(1), "ddd");
}

TEST_F(ItemFind, TheRecordSizesThatGetInfoTakes) {
  const std::u16string path = Made([](CFileAccess& file) { VersitSection(file, backup::XrbSectionVCard, {"A"}); });
  Listing listing;
  ASSERT_EQ(listing.Begin(path, BackupContactsBit), ResultOk);
  struct Case {
    uint32_t cbSize;
    uint32_t result;
    uint32_t after;
  } cases[] = {{0, ErrorBadArgument, 0}, {12, ResultOk, 48}, {48, ResultOk, 48}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cbSize);
    DE_ITEM_INFO info{};
    info.cbSize = c.cbSize;
    EXPECT_EQ(DEItemFindGetInfo(listing.find, 0, &info), c.result);
    EXPECT_EQ(info.cbSize, c.after);
    DEFreeItemInfoStructure(&info);
  }
  DE_ITEM_BUFFER buffer{};
  // The zeroed buffer has a cbSize of 0, which is a bad argument; a null record has a code of its
  // own.
  EXPECT_EQ(DEItemFindGetItem(listing.find, 0, &buffer), ErrorBadArgument);
  EXPECT_EQ(DEItemFindGetInfo(listing.find, 0, nullptr), ErrorBadPointer);
  EXPECT_EQ(DEItemFindGetItem(listing.find, 0, nullptr), ErrorBadPointer);
}

TEST_F(ItemFind, ADamagedRecordEndsItsSectionAndKeepsWhatCameBefore) {
  const std::u16string path = Made([](CFileAccess& file) {
    ASSERT_EQ(file.BeginSection(backup::XrbSectionVCalendar), 0u);
    // The count claims 1000 records although two whole ones follow, so the listing must stop at
    // the damage and not at the count.
    file.WriteDWord(1000);
    backup::WriteVersitRecord(file, Versit("first"));
    backup::WriteVersitRecord(file, Versit("second"));
    // A length far beyond the section.
    file.WriteDWord(24);
    file.WriteDWord(0);
    file.WriteDWord(0x7FFFFFFF);
    ASSERT_EQ(file.CloseSection(), 0u);
    NoteSection(file, {u"kept"});
  });
  Listing listing;
  ASSERT_EQ(listing.Begin(path, BackupCalendarBit), ResultOk);
  // Two events from before the damage and one note: the broken record ends its own section, and
  // the next section goes on with index 2.
  EXPECT_EQ(listing.count, 3u);
  EXPECT_EQ(listing.Bytes(1), "second");
  EXPECT_EQ(listing.Info(2).subKind, BackupSubNotes);
}

TEST_F(ItemFind, TheLifeOfAListingHandle) {
  const std::u16string path = Made([](CFileAccess& file) { VersitSection(file, backup::XrbSectionVCard, {"A"}); });
  Listing first;
  ASSERT_EQ(first.Begin(path, BackupContactsBit), ResultOk);
  // A variable that still holds a live listing is refused.
  void* held = first.find;
  uint32_t count = 0;
  EXPECT_EQ(DEItemFindBegin(path.c_str(), BackupContactsBit, nullptr, &count, &held), ErrorBadHandle);
  EXPECT_EQ(held, first.find);
  ASSERT_EQ(DEItemFindEnd(first.find), ResultOk);
  // The ended handle is told from a live one.
  Listing::Item item = first.Info(0);
  EXPECT_EQ(item.result, ErrorBadHandle);
  EXPECT_EQ(DEItemFindEnd(first.find), ErrorBadHandle);
  // A variable that keeps the ended handle may begin anew.
  Listing second;
  second.find = first.find;
  // The new listing could be given the same handle value. Clearing it here keeps first's
  // destructor from ending a listing that second owns.
  first.find = nullptr;
  EXPECT_EQ(second.Begin(path, BackupContactsBit), ResultOk);
  EXPECT_EQ(second.count, 1u);

  struct Case {
    const char* what;
    const char16_t* path;
    uint32_t type;
    bool withCount;
    bool withFind;
    // A result of 0 stands for any failure code: the case of the missing file only requires that
    // the call does not succeed.
    uint32_t result;
  } cases[] = {
      {"no path", nullptr, 1, true, true, ErrorBadPointer},
      {"no count", path.c_str(), 1, false, true, ErrorBadPointer},
      {"no find", path.c_str(), 1, true, false, ErrorBadPointer},
      {"content type 4", path.c_str(), 4, true, true, ErrorBadArgument},
      {"a file that is not there", u"/nonexistent/none.xrb", 1, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    void* find = nullptr;
    uint32_t listed = 0;
    const uint32_t result =
        DEItemFindBegin(c.path, c.type, nullptr, c.withCount ? &listed : nullptr, c.withFind ? &find : nullptr);
    if (c.result != 0) {
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_NE(result, ResultOk);
    }
    // A failed Begin leaves the handle variable null, so there is nothing for the caller to end.
    EXPECT_EQ(find, nullptr);
  }
  EXPECT_EQ(DEFreeItemInfoStructure(nullptr), ErrorBadPointer);
  EXPECT_EQ(DEFreeItemDataStructure(nullptr), ErrorBadPointer);
}

}  // namespace
