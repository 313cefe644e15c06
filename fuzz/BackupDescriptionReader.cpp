// Feeds arbitrary bytes to the reader of a smartphone's backup description as
// a lying or damaged "backup.xml" could hold them, and asks for the rules of
// every content the description-driven handler reads. Every path handed out
// must be a plain phone path, whatever the document says.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/families/DEContentFileWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  CDEContentFileWrapper reader;
  if (reader.Parse(data, static_cast<uint32_t>(size)) != 0) return 0;
  for (const char16_t* content : {u"/BACKUP/CONTACTS", u"/BACKUP/CALENDAR", u"/BACKUP/SETTINGS", u"/BACKUP/USER_DATA",
                                  u"/BACKUP/MESSAGES", u"/BACKUP/BOOKMARKS", u"/BACKUP/FULL"}) {
    backup::DevicePathList lists[6];
    reader.GetContentRules(content, &lists[0], &lists[1], &lists[2], &lists[3], &lists[4], &lists[5]);
    for (const backup::DevicePathList& list : lists) {
      for (const platform::BstrOwner& path : list) {
        if (!backup::IsPlainPhonePath(std::u16string_view(path.get(), SysStringLen(path.get())))) __builtin_trap();
      }
    }
  }
  return 0;
}
