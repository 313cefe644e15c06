/*
 * Erases the user content of one phone by running a separate step for each family of stores. The
 * steps share only the device, and each opens the stores it needs. Bookmarks, PIM stores and
 * public files are passed over when the phone has no folder or file for them. WipeContents holds
 * no lock across the whole run.
 */
#include "sim/phone/Wipe.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "outside/VeskCalendar.h"
#include "outside/VeskPhonebook.h"
#include "sim/phone/BackupDescription.h"
#include "sim/phone/BookmarkFiles.h"
#include "sim/phone/CalendarStore.h"
#include "sim/phone/DataOwnerStore.h"
#include "sim/phone/MessageFiles.h"
#include "sim/phone/OwnerArchives.h"
#include "sim/phone/PhonebookStore.h"
#include "sim/phone/PhoneFileSystem.h"
#include "sim/phone/PimStore.h"
#include "sim/phone/PublicFiles.h"
#include "sim/phone/SmsStore.h"

namespace sim {

namespace {

void WipeFeaturePhoneStores(const Device& device) {
  PhonebookStore phonebook(device);
  phonebook.Clear(PhonebookMemoryPhone);
  phonebook.Clear(PhonebookMemorySim);
  CalendarStore calendar(device);
  // Takes both ends of the range, so a kind is cleared only while its code lies between these two
  // constants.
  for (uint8_t kind = CalendarListFirst; kind <= NotesEntryKind; ++kind) calendar.Clear(kind);
  SmsStore sms(device);
  std::vector<SmsFolderEntry> folders;
  if (sms.Folders(folders) == 0) {
    for (const SmsFolderEntry& folder : folders) {
      // The locations are collected before the first delete, so the list being walked doesn't
      // change underneath the loop.
      std::vector<uint16_t> locations;
      // A folder that cannot be listed is skipped; the folders after it are still emptied.
      if (sms.List(folder.code, locations) != 0) continue;
      for (uint16_t location : locations) sms.Delete(folder.code, location);
    }
  }
  MessageFiles files(device);
  std::vector<MessageFolder> fileFolders;
  if (files.Present() && files.Folders(fileFolders) == 0) {
    for (const MessageFolder& folder : fileFolders) {
      for (const MessageFile& file : files.Files(folder.code)) files.Delete(file.messageId);
    }
  }
}

void WipeBookmarkFiles(const Device& device) {
  WorldLock lock(device.World());
  const std::filesystem::path root = BookmarkHostFolder(device);
  std::error_code ignored;
  // Called with an error code, the test answers false instead of throwing, so a phone without this
  // folder ends the step here. Below, only the entries go and the folder itself stays.
  if (!std::filesystem::is_directory(root, ignored)) return;
  for (const auto& entry : std::filesystem::directory_iterator(root, ignored)) {
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

void WipePimStores(const Device& device) {
  for (uint32_t bit : PimStoreContentBits) {
    const PimStore store(device, bit);
    if (!std::filesystem::exists(store.File())) continue;
    store.Edit([](PimStoreContents& contents) {
      contents.Clear();
      return true;
    });
  }
}

// The task-protocol phone's owners keep their data; the files they declare go.
void WipePublicFiles(const Device& device) {
  // Tested first, so that a phone without this file needs neither its description read nor a file
  // system built.
  if (!std::filesystem::exists(device.Folder() / DataOwnerStore::kFileName)) return;
  PhoneFileSystem files(device, device.Description());
  for (const PhoneDataOwner& owner : DataOwnerStore(device).Contents().owners) {
    DeletePublicFiles(files, owner.publicFiles);
  }
}

}  // namespace

void WipeContents(const Device& device) {
  WipeFeaturePhoneStores(device);
  WipeBookmarkFiles(device);
  WipePimStores(device);
  WipeDescribedFiles(device);
  WipePublicFiles(device);
  EraseOwnerData(device);
}

}  // namespace sim
