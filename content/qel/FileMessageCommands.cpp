/*
 * Sends message folder and message commands to a phone over a connection the caller supplies. The
 * folder functions ask for the list anew on each call, and a guard releases it on every way out.
 * Listing turns the phone's entries into folders with ids, options and owned names and then fills
 * the caller's tree, while RequirePhoneMessageFolder only looks for a code. Deleting reports a
 * reduced result, and the last two commands report none.
 */
#include "content/qel/FileMessageCommands.h"

#include <vector>

#include "RuvResultCodes.h"
#include "content/qel/MessageFolderTree.h"
#include "core/vesk/VeskCatalogue.h"
#include "outside/VeskMessageFiles.h"
#include "platform/Memory.h"

namespace {

constexpr uint32_t kFolderOptionsMessages = 0x701;
constexpr uint32_t kFolderOptionsOutbox = 8;
// Combined with the phone's code to form the id of a folder that is not predefined: code 0x12
// gives 0xFF12, well away from the predefined ids 1 to 6.
constexpr uint32_t kPhoneFolderBase = 0xFF00;

struct PredefinedFolder {
  uint8_t code;
  const char16_t* name;
  uint32_t options;
};
const PredefinedFolder kPredefinedFolders[] = {
    {1, u"predefinbox", kFolderOptionsMessages},     {2, u"predefoutbox", kFolderOptionsOutbox},
    {3, u"predefsent", kFolderOptionsMessages},      {4, u"predefarchive", kFolderOptionsMessages},
    {5, u"predefdrafts", kFolderOptionsMessages},    {6, u"predeftemplates", kFolderOptionsMessages},
};

platform::BstrOwner CopyName(const WCHAR* name) {
  if (name == nullptr) return nullptr;
  // SysStringLen reads the length stored in front of a BSTR, so the name must be a real BSTR and
  // not just a zero-terminated string. Characters after an embedded zero are kept.
  platform::BstrOwner copy(SysAllocStringLen(name, SysStringLen(const_cast<BSTR>(name))));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

platform::BstrOwner NewName(const char16_t* name) {
  platform::BstrOwner copy(SysAllocString(name));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

// The phone's folder list into `list`: a lost or busy phone as such, any
// other failure as ErrorUnexpected.
uint32_t AskMessageFolders(VeskConnection connection, MESSAGE_FOLDER_LIST_MSG& list) {
  const uint32_t answer = VeskSendMessage(connection, VeskMsgMessageFolderList, &list);
  if (answer == ResultOk || answer == ErrorConnectionLost || answer == ErrorDeviceBusy) return answer;
  return ErrorUnexpected;
}

}  // namespace

uint32_t ListDeviceMessageFolders(VeskConnection connection, CA_FOLDER_INFO* root, CItemIdMap& folders) {
  MESSAGE_FOLDER_LIST_MSG list{};
  // Set up before the phone is asked, so the list is also released when the request fails or a
  // name cannot be copied.
  const FolderListRelease<MESSAGE_FOLDER_LIST_MSG> release{list};
  if (const uint32_t asked = AskMessageFolders(connection, list); asked != ResultOk) return asked;
  std::vector<MessageFolderOfTree> listed;
  // A null array ends the loop at once, whatever the count says.
  for (uint8_t i = 0; list.entries != nullptr && i < list.count; ++i) {
    const MESSAGE_FOLDER_ENTRY& entry = list.entries[i];
    MessageFolderOfTree folder{kPhoneFolderBase | entry.code, kFolderOptionsMessages, nullptr};
    bool predefined = false;
    for (const PredefinedFolder& known : kPredefinedFolders) {
      if (known.code != entry.code) continue;
      // Replaces id, options and name together and ignores the phone's own name: code 2 becomes id
      // 2 with options 8 and the name predefoutbox.
      folder = {known.code, known.options, NewName(known.name)};
      predefined = true;
    }
    if (!predefined) folder.name = CopyName(entry.name);
    listed.push_back(std::move(folder));
  }
  // Reached only when all entries are converted, so a failed request or name copy leaves the tree
  // and the map as they were.
  FillMessageFolderTree(root, listed, folders, std::nullopt);
  return ResultOk;
}

uint32_t RequirePhoneMessageFolder(VeskConnection connection, uint32_t code) {
  MESSAGE_FOLDER_LIST_MSG list{};
  const FolderListRelease<MESSAGE_FOLDER_LIST_MSG> release{list};
  if (const uint32_t asked = AskMessageFolders(connection, list); asked != ResultOk) return asked;
  for (uint8_t i = 0; list.entries != nullptr && i < list.count; ++i) {
    // Compares the phone's own code, without the 0xFF00 that ListDeviceMessageFolders adds to ids.
    if (list.entries[i].code == code) return ResultOk;
  }
  return ErrorBadArgument;
}

uint32_t DeleteMessageById(VeskConnection connection, uint32_t messageId) {
  MESSAGE_DELETE_MSG request{0, messageId};
  // Any failure, a lost connection included, is returned as ErrorBadArgument, unlike the folder
  // requests, which pass on a lost or busy phone.
  return VeskSendMessage(connection, VeskMsgMessageDelete, &request) == ResultOk ? ResultOk : ErrorBadArgument;
}

void MarkMessageRead(VeskConnection connection, uint32_t messageId) {
  MESSAGE_STATUS_MSG request{MessageStatusMsgSize, messageId, MessageStatusMsgFive, 0, MessageStatusMsgSixteen, 0};
  // The result is dropped, so the caller does not learn whether the status was set.
  VeskSendMessage(connection, VeskMsgMessageSetStatus, &request);
}

void ImportExchangeFolder(VeskConnection connection) {
  // The message takes a pointer, so a single zero byte is passed; here too the result is dropped.
  uint8_t payload = 0;
  VeskSendMessage(connection, VeskMsgMessageImport, &payload);
}
