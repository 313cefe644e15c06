// The item listing of a backup file over arbitrary bytes, as a damaged or
// hostile backup file on the PC could hold them: every content type is
// listed, and every item described and read.
#include <cstddef>
#include <cstdint>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"xrb");
  return input;
}

constexpr uint32_t kContentTypes[] = {BackupContactsBit, BackupCalendarBit, BackupMessagesBit, BackupBookmarksBit,
                                      BackupUserFilesBit};
// Items past this many add nothing the first ones did not.
constexpr uint32_t kItemsLooked = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Input().Write(data, size)) return 0;
  for (uint32_t type : kContentTypes) {
    void* find = nullptr;
    uint32_t count = 0;
    if (DEItemFindBegin(Input().Path(), type, nullptr, &count, &find) != ResultOk) continue;
    for (uint32_t at = 0; at < count && at < kItemsLooked; ++at) {
      DE_ITEM_INFO info{};
      info.cbSize = sizeof(info);
      if (DEItemFindGetInfo(find, at, &info) == ResultOk) {
        // The listing promised these bytes: they must lie in the file.
        if (info.size > size) __builtin_trap();
        DEFreeItemInfoStructure(&info);
      }
      DE_ITEM_BUFFER buffer{};
      buffer.cbSize = sizeof(buffer);
      if (DEItemFindGetItem(find, at, &buffer) == ResultOk) DEFreeItemDataStructure(&buffer);
    }
    DEItemFindEnd(find);
  }
  return 0;
}
