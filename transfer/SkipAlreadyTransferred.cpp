#include "RuvResultCodes.h"
#include "core/Guarded.h"
#include "core/TimeHelpers.h"
#include "transfer/FindFilters.h"
#include "transfer/IEFileFinder.h"
#include "transfer/LogWriter.h"

namespace transfer {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;

// True when the logged time stamp reads as a moment before `modified`. The
// log keeps whole seconds, so the file's time is compared at that precision:
// otherwise a file modified within a second would never count as unchanged.
bool LoggedEarlier(const std::u16string& logged, const FILETIME& modified) {
  SYSTEMTIME time{};
  if (TimestampToFileTime(logged.c_str(), &time) != ResultOk) return false;
  const uint64_t loggedTime = SystemTimeToU64(&time);
  const uint64_t fileTime = FileTimeToU64(&modified);
  return loggedTime != 0 && loggedTime < fileTime - fileTime % kTicksPerSecond;
}

}  // namespace

bool ListedUnchanged(CLogWriter& log, const char16_t* folder, const OSTRUM_FILE_INFO& file) {
  bool unchanged = false;
  core::Guarded([&] {
    const NodeRef element(log.FindFileElement(folder, file.name));
    if (!element) return;
    const std::optional<std::u16string> size = AttributeText(log, element.get(), u"size");
    if (size.has_value() && ParseSize(*size) != file.size) return;
    const std::optional<std::u16string> modified = AttributeText(log, element.get(), u"modified");
    if (modified.has_value() && LoggedEarlier(*modified, file.modified)) return;
    unchanged = true;
  });
  return unchanged;
}

uint32_t SkipAlreadyTransferred(void* find, const char16_t* folder, const OSTRUM_FILE_INFO* file,
                                const IE_OPTIONS* options) {
  if (find == nullptr || options == nullptr || (options->options & IEOptionSkipTransferred) == 0) return 0;
  if (file == nullptr) return 0;
  CLogWriter* log = static_cast<CIEFileFinder*>(static_cast<CHandleBaseIE*>(find))->LocalLog();
  if (log == nullptr) return 1;
  return ListedUnchanged(*log, folder, *file) ? 1 : 0;
}

}  // namespace transfer
