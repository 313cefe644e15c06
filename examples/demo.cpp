// A short session of a desktop program with the library, against the default
// world of simulated phones, through the public headers only: initialise and
// register, then open the feature phone's calendar through the content-access
// exports, list and read the entries, add one through an operation, commit it
// and read it back; then list and read the same calendar through the PIM
// exports; add and read a smartphone's contacts; fetch a picture; back up the
// gallery and restore it; synchronise a PC folder with a folder of the phone
// twice; back up the feature phone's contacts and calendar item by item, list
// them from the backup file and restore them; add and read a smartphone's
// text messages; back up a description-driven smartphone's own contents and
// the task-protocol smartphone whole, with its gallery, and restore them.
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "RuvAPI64.h"

namespace {

// The same serial in two encodings, narrow for printing and UTF-16 for the exports, so a change to
// one has to be made in the other.
constexpr const char* kFeaturePhone = "QEL-0001";
constexpr const char16_t* kFeaturePhoneSerial = u"QEL-0001";

// UTF-16 text as UTF-8, for the terminal.
std::string Utf8(std::u16string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    // A surrogate pair becomes one code point, and the ++i inside the sum steps over its second
    // half. For 0xD83D 0xDE00 that is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The test of i + 1
    // comes before the read of the second unit, so a high half at the very end does not read past
    // the text.
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    // The size of the code point picks one to four bytes, the first carrying the top bits and the
    // others six bits apiece. U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give 0xC3
    // 0xA9.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += {static_cast<char>(0xC0 | (code >> 6)), static_cast<char>(0x80 | (code & 0x3F))};
    } else if (code < 0x10000) {
      out += {static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
              static_cast<char>(0x80 | (code & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (code >> 18)), static_cast<char>(0x80 | ((code >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((code >> 6) & 0x3F)), static_cast<char>(0x80 | (code & 0x3F))};
    }
  }
  return out;
}

// The length comes from the BSTR itself rather than from a search for a terminator, so a U+0000
// inside the text does not shorten it. A null BSTR gives an empty string.
std::string Utf8(BSTR text) { return text == nullptr ? "" : Utf8(std::u16string_view(text, SysStringLen(text))); }

// Returns a copy in the terminal's encoding, so the result stays usable after the record's own
// strings are freed. The first field of the text type wins, and a record without one gives an
// empty string.
std::string FirstText(const CA_CALENDAR_DATA& record) {
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    if (record.fields[i].type == CalendarFieldText) return Utf8(record.fields[i].value.text);
  }
  return "";
}

std::vector<CA_ITEM_ID> ListEntries(void* calendar, uint32_t folder) {
  // The list starts with no entries and a null array, so a failed call that leaves it alone yields
  // an empty vector instead of a read through a bad pointer.
  CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
  const uint32_t listed = CAGetIDList(calendar, folder, 0, &list);
  std::printf("  CAGetIDList: 0x%08X, %u entries\n", listed, list.count);
  // The identifiers are copied because the library's array is given back before the function
  // returns, while the callers go on reading entries with them.
  std::vector<CA_ITEM_ID> ids(list.items, list.items + list.count);
  for (CA_ITEM_ID& id : ids) id.key = nullptr;  // the calendar's identifiers carry no key
  CAFreeIdListStructure(&list);
  return ids;
}

// The record starts zeroed with its size filled in, so the line printed after a failed read still
// has defined values to show. Reading goes through the operation handle but freeing through the
// calendar handle, and the record is freed just when the read succeeded.
void ReadNative(void* calendar, void* operation, CA_ITEM_ID id) {
  CA_CALENDAR_DATA record{};
  record.size = sizeof(record);
  const uint32_t read = CAReadItem(operation, &id, 0, ItemDataNative, &record);
  std::printf("  entry %u: 0x%08X, type %u, %04u-%02u-%02u %02u:%02u, \"%s\"\n", id.index, read, record.entryType,
              record.dateTime1.year, record.dateTime1.month, record.dateTime1.day, record.dateTime1.hour,
              record.dateTime1.minute, FirstText(record).c_str());
  if (read == ResultOk) CAFreeItemData(calendar, ItemDataNative, &record);
}

void ReadVersit(void* calendar, void* operation, CA_ITEM_ID id) {
  VERSIT_DATA versit{};
  versit.size = sizeof(versit);
  const uint32_t read = CAReadItem(operation, &id, 0, ItemDataVersit, &versit);
  std::printf("  entry %u as vCalendar text: 0x%08X\n", id.index, read);
  if (read != ResultOk) return;
  // The text is printed by its stated length, so it needs no terminator. It has to be printed
  // before the next call gives the memory back.
  std::printf("%.*s", static_cast<int>(versit.length), reinterpret_cast<const char*>(versit.text));
  CAFreeItemData(calendar, ItemDataVersit, &versit);
}

// The index counts from zero and is printed one higher: index 0 of 1 reads as "record 1 of 1". Its
// address is passed to the library as a plain pointer, so the compiler does not check this
// signature against what the library calls.
uint32_t ReportProgress(void*, uint32_t kind, uint32_t index, uint32_t count, uint32_t, void*) {
  std::printf("    progress: kind %u, record %u of %u\n", kind, index + 1, count);
  return ResultOk;
}

// Queues one new entry on the operation and then commits it. The progress callback is registered
// between the two steps, in time for the commit, and is taken off again with the same function
// pointer before the function returns.
void AddEntry(uint32_t folder, void* operation) {
  BSTR text = SysAllocString(u"Demo: dinner with the team");
  // The entry points at this field and the field at the BSTR, all owned here. None of them goes
  // away before the commit has returned, so the chain stays valid whether the library copies at
  // the write or reads at the commit.
  CA_CALENDAR_FIELD field{0, 0, 16, CalendarFieldText, {}};
  field.value.text = text;
  CA_CALENDAR_DATA entry{};
  entry.size = sizeof(entry);
  entry.entryType = 4;
  // The first two times are 19:00 and 22:30 on 31 December 2026. The third and fourth carry their
  // structure size and are otherwise zero.
  entry.dateTime1 = {sizeof(ITEM_DATE_TIME), 2026, 12, 31, 19, 0, 0, 0, 0, 0};
  entry.dateTime2 = {sizeof(ITEM_DATE_TIME), 2026, 12, 31, 22, 30, 0, 0, 0, 0};
  entry.dateTime3.size = sizeof(ITEM_DATE_TIME);
  entry.dateTime4.size = sizeof(ITEM_DATE_TIME);
  entry.fieldCount = 1;
  entry.fields = &field;
  CA_ITEM_ID id{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
  const uint32_t queued = CAWriteItem(operation, &id, 0, ItemDataNative, &entry);
  // Printed in a statement of its own, because id.index has to be read after the write has
  // returned; C++ does not fix the order in which the arguments of one call are evaluated.
  std::printf("  CAWriteItem: 0x%08X, temporary index 0x%08X\n", queued, id.index);
  CARegisterOperationCallback(operation, CaRegister, reinterpret_cast<void*>(&ReportProgress));
  CA_COMMIT_RESULTS results{};
  const uint32_t committed = CACommitOperations(operation, &results);
  std::printf("  CACommitOperations: 0x%08X, %u record(s)\n", committed, results.count);
  for (uint32_t i = 0; i < results.count; ++i) {
    std::printf("    record index 0x%08X: 0x%08X\n", results.entries[i].index, results.entries[i].result);
  }
  // The array of results belongs to the caller and comes from the process heap, so it goes back
  // there and not through one of the CAFree exports. It stays null when the commit hands none out.
  if (results.entries != nullptr) HeapFree(GetProcessHeap(), 0, results.entries);
  CARegisterOperationCallback(operation, CaUnregister, reinterpret_cast<void*>(&ReportProgress));
  SysFreeString(text);
}

// The calls nest, and each level is undone in reverse: initialise, open, begin the operation, then
// end it, close and terminate. A failed open skips the inner levels, but the terminate call still
// balances the initialise call.
void CalendarSession() {
  std::printf("\nCalendar of %s\n", kFeaturePhone);
  std::printf("  CAAPI_Initialize: %u\n", CAAPI_Initialize(CAGetAPIVersion()));
  // Passed by address: the request to probe goes in, and the line after the open prints whatever
  // value the call left there.
  uint32_t media = MediaAutoProbe;
  void* calendar = nullptr;
  const uint32_t opened = RuvOpenCA(kFeaturePhoneSerial, &media, ContentCalendar, &calendar);
  std::printf("  RuvOpenCA: 0x%08X on media 0x%X\n", opened, media);
  if (opened == ResultOk) {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    const uint32_t described = CAGetFolderInfo(calendar, &root);
    std::printf("  CAGetFolderInfo: 0x%08X, folder %u \"%s\"\n", described, root.folderId,
                Utf8(root.name).c_str());
    // The identifier is kept in a local because the structure is freed on the next line, while the
    // listing and the new entry still need the folder.
    const uint32_t folder = root.folderId;
    CAFreeFolderInfoStructure(&root);
    void* operation = nullptr;
    const uint32_t begun = CABeginOperation(calendar, 0, &operation);
    std::printf("  CABeginOperation: 0x%08X\n", begun);
    // One operation serves the reads, the write with its commit, and the reading back, so it is
    // ended last, just before the calendar is closed.
    std::vector<CA_ITEM_ID> ids = ListEntries(calendar, folder);
    for (const CA_ITEM_ID& id : ids) ReadNative(calendar, operation, id);
    if (!ids.empty()) ReadVersit(calendar, operation, ids.front());
    AddEntry(folder, operation);
    // The write gave a temporary index, so the calendar is listed afresh to find the committed
    // entry. Taking ids.back() as that entry relies on the list putting the newest one last.
    ids = ListEntries(calendar, folder);
    if (!ids.empty()) {
      std::printf("  read back:\n");
      ReadNative(calendar, operation, ids.back());
      ReadVersit(calendar, operation, ids.back());
    }
    std::printf("  CAEndOperation: 0x%08X\n", CAEndOperation(operation));
    std::printf("  RuvCloseCA: 0x%08X\n", RuvCloseCA(calendar));
  }
  std::printf("  CAAPI_Terminate: %u\n", CAAPI_Terminate());
}

// The counterpart of FirstText for the PIM exports, whose records have a structure and a field
// constant of their own. It too returns a copy that outlives the record.
std::string FirstPimText(const PIM_CALENDAR_DATA& record) {
  for (uint8_t i = 0; i < record.fieldCount; ++i) {
    if (record.fields[i].type == PimCalendarFieldText) return Utf8(record.fields[i].value.text);
  }
  return "";
}

// A calendar through the PIM exports: its one folder, the identifiers of its
// entries, each entry as its native record and the first as vCalendar text.
// The feature phone's is reached over the connectivity layer, a smartphone's
// through its PIM server.
void PimCalendarSession(const char* phone, const char16_t* serial) {
  std::printf("\nCalendar of %s through the PIM exports\n", phone);
  uint32_t media = MediaAutoProbe;
  void* calendar = nullptr;
  const uint32_t opened = RuvOpenPIM(serial, &media, ContentCalendar, &calendar);
  std::printf("  RuvOpenPIM: 0x%08X on media 0x%X\n", opened, media);
  // Nothing has been opened at this point, so there is no handle to close on the way out.
  if (opened != ResultOk) return;
  uint16_t pathCount = 0;
  TARGET_PATH* paths = nullptr;
  const uint32_t described = RuvGetTargetPaths(calendar, &pathCount, &paths);
  // The result is tested in the loop condition, so after a failure the array is not touched. The
  // path is set before the identifiers are fetched; with several paths, the last one set would be
  // in force for the listing below.
  for (uint16_t i = 0; described == ResultOk && i < pathCount; ++i) {
    std::printf("  target path %u: \"%s\"\n", paths[i].id, Utf8(paths[i].name).c_str());
    std::printf("  RuvSetTargetPath: 0x%08X\n", RuvSetTargetPath(calendar, paths[i]));
    // Ownership has two levels: each name is a BSTR freed by itself, after the path holding it has
    // been passed on, and the array around them is task memory. CoTaskMemFree accepts null, so the
    // failure case needs no test.
    SysFreeString(paths[i].name);
  }
  CoTaskMemFree(paths);
  uint32_t count = 0;
  PIM_UID* uids = nullptr;
  const uint32_t listed = RuvGetUIDList(calendar, &count, &uids);
  std::printf("  RuvGetUIDList: 0x%08X, %u entries\n", listed, count);
  // The count starts at zero, so a listing that fails without setting it reads no entries. The
  // identifiers are used in place, which is why the array is freed after the last read, the
  // vCalendar one included.
  for (uint32_t i = 0; i < count; ++i) {
    PIM_CALENDAR_DATA record{};
    record.size = sizeof(record);
    const uint32_t read = RuvReadItem(calendar, &uids[i], ItemDataNative, &record);
    std::printf("  entry %u: 0x%08X, type %u, %04u-%02u-%02u %02u:%02u, \"%s\"\n", i + 1, read, record.entryType,
                record.dateTime1.year, record.dateTime1.month, record.dateTime1.day, record.dateTime1.hour,
                record.dateTime1.minute, FirstPimText(record).c_str());
    if (read == ResultOk) RuvFreeItemData(calendar, ItemDataNative, &record);
  }
  if (count != 0) {
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
    const uint32_t read = RuvReadItem(calendar, &uids[0], ItemDataVersit, &versit);
    std::printf("  entry 1 as vCalendar text: 0x%08X\n", read);
    if (read == ResultOk) std::printf("%.*s", static_cast<int>(versit.length), reinterpret_cast<const char*>(versit.text));
    RuvFreeItemData(calendar, ItemDataVersit, &versit);
  }
  CoTaskMemFree(uids);
  std::printf("  RuvClosePIM: 0x%08X\n", RuvClosePIM(calendar));
}

// A smartphone's contacts through the content-access exports: one contact
// added through an operation and committed, then every contact listed and
// read as its native record and as vCard text.
void SmartphoneContactsSession(const char* phone, const char16_t* serial) {
  std::printf("\nContacts of %s through the content-access exports\n", phone);
  std::printf("  CAAPI_Initialize: %u\n", CAAPI_Initialize(CAGetAPIVersion()));
  uint32_t media = MediaAutoProbe;
  void* contacts = nullptr;
  const uint32_t opened = RuvOpenCA(serial, &media, ContentContacts, &contacts);
  std::printf("  RuvOpenCA: 0x%08X on media 0x%X\n", opened, media);
  if (opened == ResultOk) {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    const uint32_t described = CAGetFolderInfo(contacts, &root);
    std::printf("  CAGetFolderInfo: 0x%08X, root %u \"%s\"\n", described, root.folderId, Utf8(root.name).c_str());
    const uint32_t folder = root.folderId;
    CAFreeFolderInfoStructure(&root);
    void* operation = nullptr;
    std::printf("  CABeginOperation: 0x%08X\n", CABeginOperation(contacts, 0, &operation));
    BSTR name = SysAllocString(u"Demo Contact");
    BSTR number = SysAllocString(u"+44 7700 900123");
    // One array holds both fields, and the contact's two lists point into it: fields1 at the name
    // and fields2 at the number, with a count of one each. The array and both strings have to last
    // until the commit below has returned.
    CA_CONTACT_FIELD fields[2] = {{sizeof(CA_CONTACT_FIELD), 1, 1, 1, name}, {sizeof(CA_CONTACT_FIELD), 2, 2, 0x40, number}};
    CA_CONTACT_DATA contact{};
    contact.size = sizeof(contact);
    contact.count1 = 1;
    contact.fields1 = &fields[0];
    contact.count2 = 1;
    contact.fields2 = &fields[1];
    CA_ITEM_ID added{sizeof(CA_ITEM_ID), folder, 0, 0, nullptr, 0};
    std::printf("  CAWriteItem: 0x%08X\n", CAWriteItem(operation, &added, 0, ItemDataNative, &contact));
    // Passing null asks for no per-record results, so unlike AddEntry there is no array to give
    // back here.
    std::printf("  CACommitOperations: 0x%08X\n", CACommitOperations(operation, nullptr));
    SysFreeString(name);
    SysFreeString(number);
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    const uint32_t listed = CAGetIDList(contacts, folder, 0, &list);
    std::printf("  CAGetIDList: 0x%08X, %u contacts\n", listed, list.count);
    // The entries are read straight from the library's list, with any keys their identifiers
    // carry. That is why the list is freed after the last read, where ListEntries copies the
    // identifiers and drops the keys.
    for (uint32_t i = 0; i < list.count; ++i) {
      CA_CONTACT_DATA record{};
      record.size = sizeof(record);
      const uint32_t read = CAReadItem(operation, &list.items[i], 0, ItemDataNative, &record);
      // The tests run from left to right, so the first field is touched just when the read
      // succeeded and the list has one. Its value is an untyped pointer, and the cast to BSTR
      // holds because this field list is taken to carry strings.
      const std::string first =
          read == ResultOk && record.count1 != 0 ? Utf8(static_cast<BSTR>(record.fields1[0].value)) : "";
      std::printf("  contact %u: 0x%08X, \"%s\", %u number(s)\n", list.items[i].index, read, first.c_str(),
                  record.count2);
      if (read == ResultOk) CAFreeItemData(contacts, ItemDataNative, &record);
    }
    if (list.count != 0) {
      VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, 0, nullptr};
      const uint32_t read = CAReadItem(operation, &list.items[0], 0, ItemDataVersit, &versit);
      std::printf("  contact 1 as vCard text: 0x%08X\n", read);
      if (read == ResultOk) std::printf("%.*s", static_cast<int>(versit.length), reinterpret_cast<const char*>(versit.text));
      CAFreeItemData(contacts, ItemDataVersit, &versit);
    }
    CAFreeIdListStructure(&list);
    std::printf("  CAEndOperation: 0x%08X\n", CAEndOperation(operation));
    std::printf("  RuvCloseCA: 0x%08X\n", RuvCloseCA(contacts));
  }
  std::printf("  CAAPI_Terminate: %u\n", CAAPI_Terminate());
}

// Finds the feature phone's pictures through the file-finding exports and
// fetches the first one into a folder of the PC's temporary folder.
void FetchAPicture() {
  std::printf("\nPictures of %s\n", kFeaturePhone);
  std::printf("  IEAPI_Initialize: %u\n", IEAPI_Initialize(IEAPI_GetAPIVersion()));
  uint32_t media = MediaAutoProbe;
  void* session = nullptr;
  const uint32_t opened = RuvOpenIE(kFeaturePhoneSerial, &media, u"demo", &session, nullptr);
  std::printf("  RuvOpenIE: 0x%08X on media 0x%X\n", opened, media);
  if (opened == ResultOk) {
    IE_OPTIONS options{};
    options.options = IEOptionSubfolders | IEOptionMimeTypes;
    options.mimeTypes = u"image/";
    // Starts as null so that a search that could not begin is told apart by the handle alone: both
    // the loop and the closing call test it.
    void* find = nullptr;
    std::printf("  IEFindFileBegin: 0x%08X\n", IEFindFileBegin(session, u"\\\\C:\\", &options, &find));
    const std::filesystem::path target = std::filesystem::temp_directory_path() / "ruv-demo-pictures";
    std::filesystem::create_directories(target);
    const std::u16string targetText = target.u16string();
    bool fetched = false;
    // The one structure is reused for each file found, so what the library attached to it is given
    // back at the end of every pass, before the next file is written into it.
    IE_FILE_INFO info{};
    while (find != nullptr && IEFindFileNext(find, &info) == ResultOk) {
      std::printf("  found %s%s, %u bytes, %s\n", Utf8(info.deviceFolderPath).c_str(),
                  Utf8(info.fileName).c_str(), info.size, Utf8(info.mimeType).c_str());
      if (!fetched) {
        // The copy adds no terminator and stops one element short of the array's end. The path
        // therefore ends properly because the elements behind it are still zero, as the structure
        // was at the start; a longer path would be cut to fit.
        targetText.copy(info.targetFolder, std::size(info.targetFolder) - 1);
        // The name the file was stored under is printed by a second call, so that newName is read
        // after the fetch has returned.
        std::printf("  IEFetchFile: 0x%08X", IEFetchFile(find, &info, 0));
        std::printf(" as %s in %s\n", Utf8(std::u16string_view(info.newName)).c_str(), target.string().c_str());
        // Set after the first attempt whatever it answered, so a failed fetch is not tried again
        // with the next picture. The loop goes on to list the remaining files.
        fetched = true;
      }
      IEFreeIEFileInfoStructure(find, &info);
    }
    if (find != nullptr) std::printf("  IEFindFileEnd: 0x%08X\n", IEFindFileEnd(&find));
    std::printf("  RuvCloseIE: 0x%08X\n", RuvCloseIE(session));
  }
  std::printf("  IEAPI_Terminate: %u\n", IEAPI_Terminate());
}

// The notifications of a backup handle, kept as they come from the
// library's thread and printed once the handle is closed.
std::mutex notificationsLock;
// Touched by the library's thread and by the printing code, so both take notificationsLock first.
std::vector<std::string> notifications;

uint32_t KeepNotification(void*, uint32_t status, uint32_t content, uint32_t detail, uint32_t value,
                          const char16_t*) {
  // The longest possible line is 75 characters, with three numbers at eight hexadecimal digits and
  // one at ten decimal digits, so 96 leaves room for the terminator. Formatting happens before the
  // lock is taken, which keeps the library's thread from holding it longer than the append needs.
  char line[96];
  std::snprintf(line, sizeof line, "    status 0x%04X content 0x%X detail %u value 0x%X", status, content, detail,
                value);
  std::lock_guard hold(notificationsLock);
  notifications.emplace_back(line);
  return 0;
}

// The list is emptied after printing, so the next backup session shows its own notifications and
// not these again.
void PrintNotifications() {
  std::lock_guard hold(notificationsLock);
  if (notifications.empty()) return;
  std::printf("  notifications:\n");
  for (const std::string& line : notifications) std::printf("%s\n", line.c_str());
  notifications.clear();
}

// Backs up a phone's `items` into a backup file on the PC, shows what the
// file holds, and writes it back onto the phone with `restoreBits` added to
// the device word (a whole-phone section is restored only when asked for).
void BackupShowAndRestore(const char* title, const char* phone, const char16_t* serial, const DE_ITEMS& items,
                          uint32_t restoreBits, const char* fileName) {
  std::printf("\n%s of %s\n", title, phone);
  std::printf("  DEAPI_Initialize: %u\n", DEAPI_Initialize(DEGetAPIVersion()));
  uint32_t media = MediaAutoProbe;
  void* backup = nullptr;
  const uint32_t opened = RuvOpenDE(serial, &media, nullptr, &backup);
  std::printf("  RuvOpenDE: 0x%08X on media 0x%X\n", opened, media);
  if (opened == ResultOk) {
    // Registered before the backup starts, so that the notifications of both the backup and the
    // restore are collected.
    DERegisterNotifyCallback(backup, DERegister, &KeepNotification);
    const std::filesystem::path file = std::filesystem::temp_directory_path() / fileName;
    const std::u16string path = file.u16string();
    std::printf("  DEBackup: 0x%08X into %s\n", DEBackup(backup, DEOptionBackup, &items, path.c_str()),
                file.string().c_str());
    DE_FILE_INFO info{};
    info.cbSize = sizeof(info);
    const uint32_t described = DEGetFileInfo(backup, path.c_str(), &info);
    // A missing identity is replaced by an empty text, because a string view must not be built
    // from a null pointer. The structure began zeroed, so if the description fails without filling
    // it, this line shows zeros and the section loop does not run.
    std::printf("  DEGetFileInfo: 0x%08X, device \"%s\", type 0x%X, content 0x%X, sub 0x%X, %u section(s)\n",
                described, Utf8(info.deviceIdentity == nullptr ? u"" : info.deviceIdentity).c_str(), info.deviceType,
                info.deviceContentMask, info.deviceSubMask, info.sectionCount);
    for (uint32_t i = 0; i < info.sectionCount; ++i) {
      std::printf("    section %u: content 0x%X, sub 0x%X, %u item(s), %llu bytes\n", i, info.sections[i].contentBits,
                  info.sections[i].subBits, info.sections[i].itemCount,
                  static_cast<unsigned long long>(info.sections[i].length));
    }
    if (described == ResultOk) DEFreeFileInfoStructure(&info);
    // The restore works on a copy, since the extra bits belong to it alone and the caller's
    // selection is constant. With restoreBits 0 it asks for exactly what was backed up.
    DE_ITEMS restored = items;
    restored.words[1] |= restoreBits;
    std::printf("  DERestore: 0x%08X\n", DERestore(backup, DEOptionRestore, &restored, path.c_str()));
    // The file has to stay until the restore has read it. If the backup never produced one, remove
    // just returns false.
    std::filesystem::remove(file);
    std::printf("  RuvCloseDE: 0x%08X\n", RuvCloseDE(backup));
    PrintNotifications();
  }
  std::printf("  DEAPI_Terminate: %u\n", DEAPI_Terminate());
}

void GalleryBackup() {
  // The selection goes into words 1 and 2 of the request, counted from 0. Word 1 is also the one
  // that restoreBits is merged into, and the zero passed here leaves it as it was for the backup.
  BackupShowAndRestore("Gallery backup", kFeaturePhone, kFeaturePhoneSerial,
                       DE_ITEMS{{0, BackupUserFilesBit, MemoryPhoneBit, 0, 0, 0}}, 0, "ruv-demo-gallery.xrb");
}

// The whole feature phone through the device-family step: every content the
// phone has (its settings and personal folders among them) in one file.
void WholePhoneBackup() {
  BackupShowAndRestore("Whole-phone backup", kFeaturePhone, kFeaturePhoneSerial, DE_ITEMS{{0, 0x1F, 0, 0, 0, 0}},
                       0, "ruv-demo-phone.xrb");
}

// A description-driven smartphone's five contents (its own backup
// description names the files), with its whole-phone section; the phone
// restarts after the restore.
void DescribedSmartphoneBackup() {
  const uint32_t five = BackupContactsBit | BackupCalendarBit | BackupSettingsBit | BackupMessagesBit |
                        BackupBookmarksBit;
  // BackupFullBit is not in the selection but in the bits added for the restore: the backup is
  // requested with the five contents, and the restore with those five plus the whole-phone
  // section.
  BackupShowAndRestore("Full backup", "VORA-0001", u"VORA-0001", DE_ITEMS{{0, five, 0, 0, 0, 0}}, BackupFullBit,
                       "ruv-demo-smartphone.xrb");
}

// The task-protocol smartphone whole (its owners' data and public files)
// with its gallery, in one file.
void TaskProtocolSmartphoneBackup() {
  // Here BackupFullBit is already part of the selection, so the restore inherits it from the copy
  // and needs no extra bits.
  BackupShowAndRestore("Whole-phone backup", "VORB-0001", u"VORB-0001",
                       DE_ITEMS{{0, BackupFullBit | BackupUserFilesBit, MemoryPhoneBit, 0, 0, 0}}, 0,
                       "ruv-demo-whole.xrb");
}

// A contact written as vCard text, as a desktop address book would.
void AddContact() {
  CAAPI_Initialize(CAGetAPIVersion());
  uint32_t media = MediaAutoProbe;
  void* contacts = nullptr;
  std::printf("  RuvOpenCA (contacts): 0x%08X\n", RuvOpenCA(kFeaturePhoneSerial, &media, ContentContacts, &contacts));
  // The handle itself decides whether to go on, since the result code was printed and not kept.
  // The session is opened and closed entirely within this function, so the caller can start its
  // backup session afterwards.
  if (contacts != nullptr) {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    CAGetFolderInfo(contacts, &root);
    void* operation = nullptr;
    CABeginOperation(contacts, 0, &operation);
    // Not const, because the structure takes a pointer to writable bytes. The length passed is the
    // size of the string without its terminator, and the string has to live until the commit has
    // returned.
    std::string card = "BEGIN:VCARD\r\nVERSION:2.1\r\nN:Lovelace;Ada\r\nTEL;CELL:+4930123456\r\nEND:VCARD\r\n";
    VERSIT_DATA versit{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(card.size()),
                       reinterpret_cast<uint8_t*>(card.data())};
    CA_ITEM_ID id{sizeof(CA_ITEM_ID), root.folderId, 0, 0, nullptr, 0};
    std::printf("  CAWriteItem: 0x%08X\n", CAWriteItem(operation, &id, 0, ItemDataVersit, &versit));
    std::printf("  CACommitOperations: 0x%08X\n", CACommitOperations(operation, nullptr));
    CAEndOperation(operation);
    CAFreeFolderInfoStructure(&root);
    RuvCloseCA(contacts);
  }
  CAAPI_Terminate();
}

// The items of one content type in a backup file, with the first line of
// each item's text that names it.
void ListItems(const std::u16string& path, uint32_t contentType, const char* label) {
  void* find = nullptr;
  uint32_t count = 0;
  const uint32_t begun = DEItemFindBegin(path.c_str(), contentType, nullptr, &count, &find);
  // The count is shown as zero after a failure instead of whatever the call may have left in it.
  std::printf("  DEItemFindBegin (%s): 0x%08X, %u item(s)\n", label, begun, begun == ResultOk ? count : 0);
  if (begun != ResultOk) return;
  for (uint32_t i = 0; i < count; ++i) {
    DE_ITEM_INFO info{};
    info.cbSize = sizeof(info);
    DE_ITEM_BUFFER buffer{};
    buffer.cbSize = sizeof(buffer);
    if (DEItemFindGetInfo(find, i, &info) != ResultOk || DEItemFindGetItem(find, i, &buffer) != ResultOk) continue;
    std::string text(reinterpret_cast<const char*>(buffer.bytes), buffer.size);
    // Notes are held as UTF-16, and the buffer's size is in bytes, so half of it is the number of
    // units: 20 bytes make 10 characters to convert. The other items are taken as bytes ready to
    // print.
    if (info.subKind == BackupSubNotes) text = Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.bytes), buffer.size / 2));
    // The value of the name or summary line.
    std::string name = text;
    // The line feed in front of each key makes it match just at the start of a line, so "FN:" is
    // not mistaken for "N:". The first line of a text can never match for the same reason. When
    // several keys are found, the last in this order wins; when none is, as in a plain note, the
    // name remains the whole text.
    for (const char* key : {"\nN;", "\nN:", "\nSUMMARY:"}) {
      const size_t at = text.find(key);
      if (at == std::string::npos) continue;
      // For the card AddContact writes, the line feed is at 25 and the next carriage return at 40,
      // so 40 - 25 - 1 = 14 characters from 26 on give "N:Lovelace;Ada". Without a carriage return
      // the length becomes huge and substr stops at the end of the text.
      const std::string line = text.substr(at + 1, text.find('\r', at) - at - 1);
      // Cutting at the first colon also drops parameters: "N;CHARSET=UTF-8:Ada" leaves "Ada".
      name = line.substr(line.find(':') + 1);
    }
    std::printf("    item %u: sub kind 0x%X, %llu bytes, %s\n", info.index, info.subKind,
                static_cast<unsigned long long>(info.size), name.c_str());
    DEFreeItemDataStructure(&buffer);
    DEFreeItemInfoStructure(&info);
  }
  std::printf("  DEItemFindEnd: 0x%08X\n", DEItemFindEnd(find));
}

void ItemLevelBackup() {
  std::printf("\nItem-level backup of %s\n", kFeaturePhone);
  // Comes before the backup is made, so that the new contact is on the phone when its contacts are
  // saved.
  AddContact();
  DEAPI_Initialize(DEGetAPIVersion());
  uint32_t media = MediaAutoProbe;
  void* backup = nullptr;
  const uint32_t opened = RuvOpenDE(kFeaturePhoneSerial, &media, nullptr, &backup);
  std::printf("  RuvOpenDE: 0x%08X\n", opened);
  if (opened == ResultOk) {
    const std::filesystem::path file = std::filesystem::temp_directory_path() / "ruv-demo-items.xrb";
    const std::u16string path = file.u16string();
    // An item-level request uses other words than the section backups above: the content bits are
    // in word 3 and the sub kinds in word 4. It goes with the content options passed to DEBackup
    // and DERestore, and the same request serves both.
    DE_ITEMS items{{0, 0, 0, BackupContactsBit | BackupCalendarBit, BackupSubCalendar | BackupSubNotes, 0}};
    std::printf("  DEBackup: 0x%08X\n", DEBackup(backup, DEOptionContentBackup, &items, path.c_str()));
    // The listing works from the file's path and not from the backup handle, so it has to come
    // after the backup has written the file and before the file is removed.
    ListItems(path, BackupContactsBit, "contacts");
    ListItems(path, BackupCalendarBit, "calendar");
    // Written back beside what the phone still holds.
    std::printf("  DERestore: 0x%08X\n", DERestore(backup, DEOptionContentRestore, &items, path.c_str()));
    std::filesystem::remove(file);
    std::printf("  RuvCloseDE: 0x%08X\n", RuvCloseDE(backup));
  }
  std::printf("  DEAPI_Terminate: %u\n", DEAPI_Terminate());
}

// The summary is taken by reference on purpose: the caller runs the synchronisation inside the
// argument list, and the counts are read here, when that call has already filled them.
void PrintSummary(const char* label, uint32_t result, const SYNC_SUMMARY_INFO& summary) {
  std::printf("  FolderSyncSynchronize (%s): 0x%08X, %u unchanged, %u new, %u updated, %u conflict(s), %u deleted, "
              "%u folder(s) kept, %u created, %u deleted\n",
              label, result, summary.unchangedFiles, summary.newFiles, summary.updatedFiles, summary.conflicts,
              summary.deletedFiles, summary.keptFolders, summary.createdFolders, summary.deletedFolders);
}

// Synchronises a PC folder with the phone's tone folder: the first run copies
// each side's files into the other, the second finds nothing to do.
void FolderSynchronisation() {
  std::printf("\nFolder synchronisation with %s\n", kFeaturePhone);
  void* handle = nullptr;
  std::printf("  RuvOpenFolderSync: 0x%08X\n", RuvOpenFolderSync(RuvGetFolderSyncAPIVersion(), &handle));
  if (handle == nullptr) return;
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "ruv-demo-sync";
  std::filesystem::create_directories(folder);
  // Gives the PC side a file the phone can receive in the first run. If it cannot be opened, the
  // session goes on without it.
  std::FILE* note = std::fopen((folder / "note.txt").string().c_str(), "wb");
  if (note != nullptr) {
    std::fputs("written on the PC", note);
    std::fclose(note);
  }
  const std::u16string pcRoot = folder.u16string();
  void* pc = nullptr;
  void* phone = nullptr;
  std::printf("  FolderSyncItemCreate (PC): 0x%08X\n",
              FolderSyncItemCreate(handle, SyncItemComputer, nullptr, pcRoot.c_str(), &pc));
  std::printf("  FolderSyncItemCreate (phone): 0x%08X\n",
              FolderSyncItemCreate(handle, SyncItemDevice, kFeaturePhoneSerial, u"C:\\predefgallery\\predeftones",
                                   &phone));
  // Both runs use the same two items, so the second compares the state the first one left. A fresh
  // summary in each pass keeps the counts of one run out of the other.
  for (const char* label : {"first", "second"}) {
    SYNC_SUMMARY_INFO summary{};
    PrintSummary(label, FolderSyncSynchronize(handle, pc, phone, 0, nullptr, &summary), summary);
  }
  // The two items may be closed in either order, as both calls are arguments of one printf. What
  // matters is that both are closed before the handle they were created from.
  std::printf("  FolderSyncItemClose: 0x%08X, 0x%08X\n", FolderSyncItemClose(pc), FolderSyncItemClose(phone));
  std::printf("  RuvCloseFolderSync: 0x%08X\n", RuvCloseFolderSync(handle));
  // Takes away the note together with whatever the first run copied over from the phone.
  std::filesystem::remove_all(folder);
}

// A smartphone's text messages through the content-access exports: the
// message folders, a draft added through an operation and committed, then
// the drafts listed and read as message text.
void SmartphoneMessagesSession(const char* phone, const char16_t* serial) {
  std::printf("\nText messages of %s through the content-access exports\n", phone);
  std::printf("  CAAPI_Initialize: %u\n", CAAPI_Initialize(CAGetAPIVersion()));
  uint32_t media = MediaAutoProbe;
  void* messages = nullptr;
  const uint32_t opened = RuvOpenCA(serial, &media, ContentSms, &messages);
  std::printf("  RuvOpenCA: 0x%08X on media 0x%X\n", opened, media);
  if (opened == ResultOk) {
    CA_FOLDER_INFO root{};
    root.size = sizeof(root);
    std::printf("  CAGetFolderInfo: 0x%08X\n", CAGetFolderInfo(messages, &root));
    // The names belong to the folder structure, so they are printed before it is freed. If the
    // call failed without filling the zeroed structure, the loop has nothing to print.
    for (uint32_t i = 0; i < root.subFolderCount; ++i) {
      std::printf("    folder %u \"%s\", options 0x%X\n", root.subFolders[i].folderId,
                  Utf8(root.subFolders[i].name).c_str(), root.subFolders[i].options);
    }
    CAFreeFolderInfoStructure(&root);
    // A fixed identifier, not one looked up in the folders printed above. The write and the
    // listing both depend on the phone numbering its drafts folder 5.
    constexpr uint32_t kDrafts = 5;
    void* operation = nullptr;
    std::printf("  CABeginOperation: 0x%08X\n", CABeginOperation(messages, 0, &operation));
    // The parts are nested: the outer message holds a card with the recipient's number, then an
    // envelope whose body carries the text. The box line says DRAFT, in keeping with the folder
    // the message is written to, and the lines end in CR LF.
    std::string draft =
        "BEGIN:VMSG\r\nVERSION:1.1\r\nX-IRMC-STATUS:READ\r\nX-IRMC-BOX:DRAFT\r\nBEGIN:VCARD\r\nVERSION:2.1\r\n"
        "TEL:+44 7700 900123\r\nEND:VCARD\r\nBEGIN:VENV\r\nBEGIN:VBODY\r\nTEXT:See you at eight\r\n"
        "END:VBODY\r\nEND:VENV\r\nEND:VMSG\r\n";
    VERSIT_DATA text{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(draft.size()), reinterpret_cast<uint8_t*>(draft.data())};
    CA_ITEM_ID added{sizeof(CA_ITEM_ID), kDrafts, 0, 0, nullptr, 0};
    std::printf("  CAWriteItem: 0x%08X\n", CAWriteItem(operation, &added, 0, ItemDataVersit, &text));
    std::printf("  CACommitOperations: 0x%08X\n", CACommitOperations(operation, nullptr));
    CA_ID_LIST list{sizeof(CA_ID_LIST), 0, nullptr};
    // Listed after the commit, so that the new draft can appear. As with the contacts, the reads
    // below use the identifiers in place, and the list is freed after the last of them.
    const uint32_t listed = CAGetIDList(messages, kDrafts, 0, &list);
    std::printf("  CAGetIDList: 0x%08X, %u drafts\n", listed, list.count);
    for (uint32_t i = 0; i < list.count; ++i) {
      VERSIT_DATA read{sizeof(VERSIT_DATA), 0, 0, nullptr};
      const uint32_t answer = CAReadItem(operation, &list.items[i], 0, ItemDataVersit, &read);
      std::printf("  draft %u: 0x%08X\n", list.items[i].index, answer);
      if (answer == ResultOk) std::printf("%.*s", static_cast<int>(read.length), reinterpret_cast<const char*>(read.text));
      CAFreeItemData(messages, ItemDataVersit, &read);
    }
    CAFreeIdListStructure(&list);
    std::printf("  CAEndOperation: 0x%08X\n", CAEndOperation(operation));
    std::printf("  RuvCloseCA: 0x%08X\n", RuvCloseCA(messages));
  }
  std::printf("  CAAPI_Terminate: %u\n", CAAPI_Terminate());
}

}  // namespace

// Runs the sessions one after another and returns 0 whatever they answered; failures show in the
// printed codes. The order carries meaning, because the sessions share the simulated phones: the
// entry CalendarSession commits is on the calendar that PimCalendarSession then lists.
int main() {
  // COM is set up before the first library call and shut down after the last one, which keeps it
  // available for the whole life of the library's handles.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::printf("RuvAPI64 interface version %u, content access %u\n", RuvGetAPIVersion(), CAGetAPIVersion());
  std::printf("RuvInitialize: 0x%08X\n", RuvInitialize(10, 0));
  std::printf("DllRegisterServer: 0x%08X\n", DllRegisterServer());
  CalendarSession();
  PimCalendarSession(kFeaturePhone, kFeaturePhoneSerial);
  PimCalendarSession("VORA-0001", u"VORA-0001");
  SmartphoneContactsSession("VORB-0001", u"VORB-0001");
  FetchAPicture();
  GalleryBackup();
  FolderSynchronisation();
  ItemLevelBackup();
  WholePhoneBackup();
  SmartphoneMessagesSession("VORC-0001", u"VORC-0001");
  DescribedSmartphoneBackup();
  TaskProtocolSmartphoneBackup();
  // Every session has closed its own handles by now, so the library is shut down with nothing of
  // this program's still open in it.
  std::printf("\nRuvUnInitialize: 0x%08X\n", RuvUnInitialize(0));
  CoUninitialize();
  return 0;
}
