// Feeds arbitrary bytes to the backup container reader, as a damaged or
// hostile backup file on the PC could hold them: open, file information,
// then every listed section's sub-items, values, strings and item records.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "fuzz/FuzzTemporaryFile.h"
#include "platform/Files.h"
#include "platform/Memory.h"
#include "platform/Sync.h"
#include "platform/Text.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"xrb");
  return input;
}

void FreeFileInfo(DE_FILE_INFO& info) {
  OstrumFreeString(info.deviceIdentity);
  OstrumFreeString(info.string3);
  OstrumFreeString(info.string4);
  OstrumFreeString(info.string5);
  CoTaskMemFree(info.sections);
}

// Reads a sub-item's payload the ways the section readers do.
void ReadPayload(CFileAccess& access) {
  SysFreeString(access.ReadString());
  const uint32_t count = access.ReadDWord();
  for (uint32_t i = 0; i < count && i < 4; ++i) {
    BSTR folder = nullptr;
    OSTRUM_FILE_INFO info{};
    void* content = nullptr;
    const uint32_t result = access.ReadItemRecord(&folder, &info, &content);
    SysFreeString(folder);
    SysFreeString(info.name);
    SysFreeString(info.mimeType);
    CoTaskMemFree(content);
    if (result != 0 || folder == nullptr) break;
  }
  uint8_t bytes[64];
  access.ReadByte();
  access.ReadWord();
  access.ReadBytes(sizeof(bytes), bytes);
  access.ReadAt(access.GetPosition() - 8, 16, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Input().Write(data, size)) return 0;
  CFileAccess access;
  if (access.Open(Input().Path(), FileAccessRead) == 0) {
    DE_FILE_INFO info{};
    info.cbSize = sizeof(info);
    if (access.GetFileInfo(&info) == 0) FreeFileInfo(info);
  }
  // The table lists the sections; the reader reaches them by GUID.
  const GUID known[] = {backup::XrbSectionFull,       backup::XrbSectionContacts,    backup::XrbSectionCalendar,
                        backup::XrbSectionSettings,   backup::XrbSectionMessages,    backup::XrbSectionBookmarks,
                        backup::XrbSectionVCard,      backup::XrbSectionVCalendar,   backup::XrbSectionNotes,
                        backup::XrbSectionVMsg,       backup::XrbSectionMms,         backup::XrbSectionCtBookmarks,
                        backup::XrbSectionPhoneFiles, backup::XrbSectionCardFiles,   backup::XrbSectionDiskFiles};
  for (const GUID& guid : known) {
    if (access.OpenSection(guid) != 0) continue;
    access.GetSectionLength();
    std::vector<uint32_t> ids;
    access.GetSubItemIds(guid, ids);
    if (ids.empty()) ReadPayload(access);
    for (uint32_t id : ids) {
      if (access.FindSubItem(id) == 0) ReadPayload(access);
      access.EndSubItem();
    }
    access.CloseSection();
  }
  access.Close();
  return 0;
}
