// The text-message store's replies as a hostile phone could send them: the
// folder list made into the folder tree, and the read parts of one message
// made into its record (the first part's other party, date and flags, every
// part's text), as the content-access class and the PIM handler read them.
//
// Input: the folder list (count, then each folder's code and name), then read
// parts up to the end of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "RuvContentAccess.h"
#include "content/qel/QelVeskSmsContent.h"
#include "content/qel/SmsExchange.h"
#include "content/qel/SmsRecords.h"
#include "content/sms/SmsTime.h"
#include "fuzz/VeskReplyBytes.h"

namespace {

void ReadFolderTree(fuzz::FuzzBytes& input) {
  SMS_FOLDER_LIST_MSG list{};
  const FolderListRelease<SMS_FOLDER_LIST_MSG> release{list};
  fuzz::ReadSmsFolderList(input, list);
  std::vector<MessageFolderOfTree> folders = CQelVeskSMSContent::FoldersOfList(list);
  CA_FOLDER_INFO root{};
  root.size = sizeof(CA_FOLDER_INFO);
  CItemIdMap folderMap;
  try {
    FillMessageFolderTree(&root, folders, folderMap, CItemIdMap::FolderIdIsDeviceFolder);
  } catch (uint32_t) {
  }
  CAFreeFolderInfoStructure(&root);
}

void ReadMessage(fuzz::FuzzBytes& input) {
  CA_SMS_DATA record = NewSmsRecord();
  std::vector<uint8_t> text;
  try {
    for (bool first = true; !input.AtEnd(); first = false) {
      fuzz::SmsReadPart part;
      fuzz::ReadSmsPart(input, part.message);
      if (first) CQelVeskSMSContent::TakeFirstPart(part.message, record);
      // The PIM handler reads the time stamp as it was written.
      SMS_TIME_FIELDS written{};
      DecodeServiceCentreTimeStamp(part.message.timeStampLength, part.message.timeStamp, &written);
      content::sms::AppendSmsPartText(part.message, text);
    }
  } catch (uint32_t) {
  }
  FreeSmsRecord(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzBytes input(data, size);
  ReadFolderTree(input);
  ReadMessage(input);
  return 0;
}
