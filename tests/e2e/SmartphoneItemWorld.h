// A smartphone of one of the four types in a fresh world, filled with every
// content the item-level backup carries, and what the content-access
// exports read of each content, item by item.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/ItemLevelWorld.h"
#include "e2e/VorContentPhone.h"
#include "outside/PimServer.h"
#include "sim/phone/PimStore.h"
#include "sim/servers/pim/ServerControl.h"
#include "testsupport/MmsPdus.h"

namespace e2e {

// Puts a simulated smartphone into a test world, fills six kinds of content on it, and reads them
// back through the content-access exports as one comparable value. AddSmartphone comes first,
// since it builds the device and then the PIM server control. Fill writes fixed entries straight
// into the phone's stores, and Take reads the contents by serial number. The small text builders
// give the entries the form the stores hold, so a test can compare snapshots taken before and
// after an action.
inline std::string TextMessage(const std::string& box, const std::string& number, const std::string& text) {
  return "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:READ\r\nX-IRMC-BOX:" + box +
         "\r\nBEGIN:VCARD\r\nVERSION:2.1\r\nTEL:" + number +
         "\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nDATE:20261224T183000\r\nTEXT:" + text +
         "\r\nEND:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
}

inline std::string Bookmark(const std::string& title, const std::string& url) {
  return "BEGIN:VBOOKMARK\r\nVERSION:1.0\r\nTITLE:" + title + "\r\nURL:" + url + "\r\nEND:VBOOKMARK\r\n";
}

// An entry and a to-do in the form the phone keeps what is written to it:
// the first type keeps its dates with their offsets.
inline std::vector<std::string> CalendarEntries(uint32_t deviceType) {
  // For this type the dates carry two offset parameters, so DTSTART becomes
  // "DTSTART;X-CRANDEL-UTC-OFFSET=65535;X-CRANDEL-PERIOD-OFFSET=65535:20261224T180000"; for other
  // types it is plain "DTSTART:20261224T180000". The separating colon is part of the string, which
  // is why the property names below have none.
  const bool first = deviceType == 0x2000010;
  const std::string dated = first ? ";X-CRANDEL-UTC-OFFSET=65535;X-CRANDEL-PERIOD-OFFSET=65535:" : ":";
  // The entry type line goes into the event alone; the to-do has none for either kind of phone.
  const std::string entryType = first ? "X-CRANDEL-ENTRYTYPE:1\r\n" : "";
  return {"BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VEVENT\r\n" + entryType + "DTSTART" + dated +
              "20261224T180000\r\nDTEND" + dated +
              "20261224T193000\r\nSUMMARY:Dinner\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
          "BEGIN:VCALENDAR\r\nVERSION:1.0\r\nBEGIN:VTODO\r\nDUE" + dated +
              "20261223T200000\r\nSUMMARY:Wrap presents\r\nEND:VTODO\r\nEND:VCALENDAR\r\n"};
}

// Copies by iterator range and not as a C string, so zero bytes inside the PDU are kept.
inline std::string Pdu(const mms_test::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class SmartphoneItemWorld : public ItemLevelWorld, public testing::WithParamInterface<uint32_t> {
 protected:
  static constexpr const char* kSerial = "VORX-ITEM";
  static constexpr uint32_t kSmartphoneMedia = 4;

  // The defaulted comparison goes member by member, so two snapshots are equal only when the six
  // contents agree.
  struct Snapshot {
    ItemTexts contacts, calendar, notes, sms, mms, bookmarks;
    bool operator==(const Snapshot&) const = default;
  };

  // The base world is torn down while the server control still exists; the control goes last.
  void TearDown() override {
    ItemLevelWorld::TearDown();
    control_.reset();
  }

  // A smartphone of the test's type; `contentMask` is what its PIM server offers.
  sim::Device AddSmartphone(const char* contentMask = nullptr) {
    sim::DeviceBuilder builder(kSerial, GetParam());
    builder.Connection({0, kSmartphoneMedia, "USB", kSerial, 0});
    // Without a mask the capability is left unset, which differs from setting an empty one.
    if (contentMask != nullptr) builder.Capability("PimServer_ContentMask", contentMask);
    const sim::Device phone = builder.Build();
    // The server's module is known once a smartphone is.
    control_.emplace();
    return phone;
  }

  // Writes through the simulator's stores and not through the library, so what Take reads later
  // was not produced by the code under test. The device type must be the one the phone was built
  // with, because the calendar entries depend on it.
  static void Fill(const sim::Device& phone, uint32_t deviceType) {
    sim::PimStore contacts(phone, PimServerContacts);
    contacts.Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL;CELL:+4930111\r\nEND:VCARD\r\n");
    contacts.Add(u"", "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Rick\r\nEMAIL:rick@example.org\r\nEND:VCARD\r\n");
    sim::PimStore calendar(phone, PimServerCalendar);
    for (const std::string& entry : CalendarEntries(deviceType)) calendar.Add(u"", entry);
    sim::PimStore notes(phone, PimServerNotes);
    notes.Add(u"", "buy milk");
    notes.Add(u"", "call the plumber");
    sim::PimStore sms(phone, PimServerSms);
    sms.Add(u"Inbox", TextMessage("INBOX", "+4911", "hello there"));
    sms.Add(u"Inbox", TextMessage("INBOX", "+4912", "second text"));
    sms.Add(u"Sent", TextMessage("SENT", "+4913", "on my way"));
    sms.Add(u"Drafts", TextMessage("DRAFT", "+4914", "not yet"));
    sim::PimStore mms(phone, PimServerMms);
    mms.Add(u"Inbox", Pdu(mms_test::RetrievedHeader(1000)));
    mms.Add(u"Sent", Pdu(mms_test::RetrievedHeader(2000)));
    sim::PimStore bookmarks(phone, PimServerBookmarks);
    // The user folder is declared before the two bookmarks that are filed under it are added.
    bookmarks.Edit([](sim::PimStoreContents& contents) {
      contents.ownFolders = {u"Work"};
      return true;
    });
    bookmarks.Add(u"\\", Bookmark("Root", "http://root.example/"));
    bookmarks.Add(u"Work", Bookmark("Wiki", "http://wiki.example/"));
    bookmarks.Add(u"Work", Bookmark("Timesheet", "https://intranet.example/time"));
  }

  // Keeps no state of its own: it finds the phone by the serial constant, so it can be called
  // repeatedly and the results compared.
  static Snapshot Take() {
    const std::u16string serial = U(kSerial);
    Snapshot snapshot;
    snapshot.contacts = ContentItems(serial, ContentContacts, kSmartphoneMedia);
    snapshot.calendar = ContentItems(serial, ContentCalendar, kSmartphoneMedia);
    snapshot.notes = ContentItems(serial, ContentNotes, kSmartphoneMedia);
    snapshot.sms = ContentItems(serial, ContentSms, kSmartphoneMedia);
    snapshot.mms = ContentItems(serial, ContentMms, kSmartphoneMedia);
    snapshot.bookmarks = ContentItems(serial, ContentBookmarks, kSmartphoneMedia);
    return snapshot;
  }

  std::optional<sim::PimServerControl> control_;
};

}  // namespace e2e
