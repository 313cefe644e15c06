// Feature phones filled with every content the item-level backup carries,
// and what the content-access exports read of each content, item by item,
// so that a phone can be compared before a backup and after its restore.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/BackupWorld.h"
#include "e2e/ContactsPhone.h"
#include "e2e/SmsCallers.h"
#include "outside/VeskCalendar.h"
#include "outside/VeskPhonebook.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/MessageFileFixtures.h"
#include "sim/phone/MessageFiles.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/SmsStore.h"
#include "sim/phone/World.h"

namespace e2e {

inline constexpr uint32_t kAllContents = BackupContactsBit | BackupCalendarBit | BackupMessagesBit | BackupBookmarksBit;
inline constexpr uint32_t kAllSubBits = BackupSubCalendar | BackupSubNotes | BackupSubSms | BackupSubMms;

// One item as the content-access family reads it: the path of its folder,
// then every field the read gives, in one text.
using ItemTexts = std::vector<std::string>;

class ItemLevelWorld : public BackupWorld {
 protected:
  void SetUp() override {
    BackupWorld::SetUp();
    ASSERT_EQ(CAAPI_Initialize(30), 1u);
  }
  void TearDown() override {
    CAAPI_Terminate();
    BackupWorld::TearDown();
  }

  // A feature phone whose messages are files (with multimedia messages and
  // bookmarks), or, with `messageServer` false, kept by the phone's message
  // store and reached over the layer.
  static sim::Device AddFeaturePhone(const std::string& serial, bool messageServer = true) {
    sim::DeviceBuilder builder(serial, 0x1000001);
    builder.Capability("Zintra_MSGServer", messageServer ? "1" : "0");
    builder.Memory("DEV", 'C', 64ull << 20);
    builder.Folder("C:\\predefmessages", 0x210);
    for (const char* folder : {"1", "2", "3", "4", "5", "6", "exchange"}) {
      builder.Folder(std::string("C:\\predefmessages\\") + folder);
    }
    if (messageServer) {
      builder.Bookmark("", "bm.bmk", "Quenor", "http://www.quenor.example/");
      builder.Bookmark("", "bm000.bmk", "Weather", "http://weather.example/today");
      builder.Bookmark("Work", "bm.bmk", "Timesheet", "https://intranet.example/time");
      builder.Bookmark("Work\\Old", "bm.bmk", "Old wiki", "http://wiki.example/");
      builder.Bookmark("Home", "bm.bmk", "Recipes", "http://food.example/");
    }
    return builder.Build();
  }

  static void AddContacts(const sim::Device& phone, uint32_t count) {
    sim::PhonebookStore store(phone);
    for (uint32_t i = 0; i < count; ++i) {
      std::vector<sim::PhonebookValue> fields = {
          PhoneText(PhonebookTypeName, platform::Utf8ToUtf16("Person " + std::to_string(i))),
          PhoneText(PhonebookTypeNumber, platform::Utf8ToUtf16("+4930" + std::to_string(1000 + i)), 2)};
      for (size_t at = 0; at < fields.size(); ++at) fields[at].index = static_cast<uint8_t>(at + 1);
      store.Add({sim::PhonebookEntry{PhonebookMemoryPhone, 0, 0, fields}});
    }
  }

  // Entries of the first list, to-dos of the second, and notes.
  static void AddCalendar(const sim::Device& phone, uint32_t entries, uint32_t todos, uint32_t notes) {
    sim::CalendarStore store(phone);
    const CALENDAR_DATE_TIME start{2026, 12, 24, 18, 0, 0, 0, 0, 0};
    const CALENDAR_DATE_TIME end{2026, 12, 24, 19, 30, 0, 0, 0, 0};
    for (uint32_t i = 0; i < entries; ++i) {
      store.Add(sim::CalendarEntry{0, CalendarListFirst,
                                   {{CalendarIdEntryType, 4, {}, {}},
                                    {CalendarIdDateTime1, 0, {}, start},
                                    {CalendarIdDateTime2, 0, {}, end},
                                    {CalendarIdText1, 0, platform::Utf8ToUtf16("meeting " + std::to_string(i)), {}}}});
    }
    for (uint32_t i = 0; i < todos; ++i) {
      // In the form and order the phone keeps a to-do written to it.
      store.Add(sim::CalendarEntry{0, CalendarListSecond,
                                   {{CalendarIdDateTime1, 0, {}, start},
                                    {CalendarIdDateTime2, 0, {}, start},
                                    {CalendarIdDateTime3Second, 0, {}, start},
                                    {CalendarIdText1, 0, platform::Utf8ToUtf16("to-do " + std::to_string(i)), {}},
                                    {CalendarIdKind2First, 3, {}, {}},
                                    {CalendarIdKind2Second, 2, {}, {}}}});
    }
    for (uint32_t i = 0; i < notes; ++i) {
      store.Add(sim::CalendarEntry{
          0, NotesEntryKind, {{CalendarIdText1, 0, platform::Utf8ToUtf16("note " + std::to_string(i)), {}}}});
    }
  }

  // Text messages in the inbox and a folder of the user's, multimedia
  // messages in the inbox and the outbox.
  static void AddMessageFiles(const sim::Device& phone) {
    sim::MessageFiles files(phone);
    files.AddFolder({10, u"Work"});
    files.Add(sim::TextMessageFile(1, "hello there", "+4911", 5, 1000));
    files.Add(sim::TextMessageFile(1, "second text", "+4912", 5, 2000));
    files.Add(sim::TextMessageFile(10, "a kept one", "+4913", 5, 3000));
    files.Add(sim::MultimediaMessageFile(1, {0x8C, 0x84, 0x98, 0x41}, "+4914", 5, 4000));
    files.Add(sim::MultimediaMessageFile(2, {0x8C, 0x80, 0x98, 0x42}, "+4915", 5, 5000));
  }

  // Two received texts and one the phone's user sent.
  static void AddStoredTexts(const sim::Device& phone) {
    sim::SmsPart sent = ReceivedPart(0, 0, 0, 0, 'c');
    sent.folder = SmsFolderSent;
    sent.kind = SmsKindOutgoing;
    sim::SmsStore(phone).Add(
        std::vector<sim::SmsPart>{ReceivedPart(0, 0, 0, 0, 'a'), ReceivedPart(0, 0, 0, 0, 'b'), sent});
  }

  // Every item of one content: its folder's path and every field of the read.
  static ItemTexts ContentItems(const std::u16string& serial, uint32_t contentType, uint32_t media = 1) {
    void* connection = nullptr;
    EXPECT_EQ(RuvOpenCA(serial.c_str(), &media, contentType, &connection), ResultOk) << contentType;
    if (connection == nullptr) return {};
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    EXPECT_EQ(CAGetFolderInfo(connection, &root), ResultOk);
    void* operation = nullptr;
    EXPECT_EQ(CABeginOperation(connection, 0, &operation), ResultOk);
    ItemTexts texts;
    // Contacts, calendar and notes keep their items in the root; the message
    // folders are the root's sub-folders; bookmarks fill the whole tree.
    if (contentType == ContentSms || contentType == ContentMms) {
      for (uint32_t at = 0; at < root.subFolderCount; ++at) {
        CollectFolder(connection, operation, contentType, root.subFolders[at], false, texts);
      }
    } else {
      CollectFolder(connection, operation, contentType, root, contentType == ContentBookmarks, texts);
    }
    CAEndOperation(operation);
    CAFreeFolderInfoStructure(&root);
    EXPECT_EQ(RuvCloseCA(connection), ResultOk);
    std::sort(texts.begin(), texts.end());
    return texts;
  }

 private:
  static void CollectFolder(void* connection, void* operation, uint32_t contentType, const CA_FOLDER_INFO& folder,
                            bool deep, ItemTexts& texts) {
    const std::string path = folder.path != nullptr ? platform::ToUtf8(folder.path) : "";
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    if (CAGetIDList(connection, folder.folderId, 0, &list) == ResultOk) {
      for (uint32_t at = 0; at < list.count; ++at) {
        texts.push_back(path + "|" + ReadOne(connection, operation, contentType, list.items[at]));
      }
      CAFreeIdListStructure(&list);
    }
    for (uint32_t at = 0; deep && at < folder.subFolderCount; ++at) {
      CollectFolder(connection, operation, contentType, folder.subFolders[at], true, texts);
    }
  }

  static std::string ReadOne(void* connection, void* operation, uint32_t contentType, CA_ITEM_ID id) {
    if (contentType == ContentNotes) {
      CA_NOTE_DATA note{};
      note.size = sizeof(note);
      EXPECT_EQ(CAReadItem(operation, &id, 0, ItemDataNative, &note), ResultOk);
      std::string text = note.text != nullptr ? platform::ToUtf8(note.text) : "<none>";
      CAFreeItemData(connection, ItemDataNative, &note);
      return text;
    }
    if (contentType == ContentMms) {
      CA_MMS_DATA mms{};
      mms.size = sizeof(mms);
      EXPECT_EQ(CAReadItem(operation, &id, 0, ItemDataNative, &mms), ResultOk);
      std::string text = std::to_string(mms.flags) + ";";
      for (uint32_t at = 0; at < mms.addressCount; ++at) {
        text += std::to_string(mms.addresses[at].kind) + ":" + platform::ToUtf8(mms.addresses[at].address) + ";";
      }
      text += std::to_string(mms.date.year) + "-" + std::to_string(mms.date.month) + "-" +
              std::to_string(mms.date.day) + " " + std::to_string(mms.date.hour) + ":" +
              std::to_string(mms.date.minute) + ":" + std::to_string(mms.date.second) + ";";
      text += std::string(reinterpret_cast<const char*>(mms.data), mms.dataSize);
      CAFreeItemData(connection, ItemDataNative, &mms);
      return text;
    }
    VERSIT_DATA versit{};
    versit.size = sizeof(versit);
    EXPECT_EQ(CAReadItem(operation, &id, 0, ItemDataVersit, &versit), ResultOk);
    std::string text(reinterpret_cast<const char*>(versit.text), versit.length);
    CAFreeItemData(connection, ItemDataVersit, &versit);
    return text;
  }
};

}  // namespace e2e
