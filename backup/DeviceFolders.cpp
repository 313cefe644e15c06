/*
 * Creates a path's folders on the phone from the top down, one call for each folder.
 */
#include "backup/DeviceFolders.h"

#include "RuvResultCodes.h"
#include "outside/Ostrum.h"

namespace backup {

uint32_t CreateDeviceFolders(HANDLE session, std::u16string parent, std::u16string_view rest) {
  for (size_t start = 0, separator = 0; (separator = rest.find(u'\\', start)) != std::u16string_view::npos;
       start = separator + 1) {
    const std::u16string piece(rest.substr(start, separator - start));
    const uint32_t created = OstrumCreateFolder(session, piece.c_str(), parent.c_str());
    if (created != ResultOk && created != ErrorFolderExists) return created;
    // A parent such as "C:\" already ends in a backslash; others need one before the next name.
    if (!parent.ends_with(u'\\')) parent += u'\\';
    parent += piece;
  }
  return ResultOk;
}

}  // namespace backup
