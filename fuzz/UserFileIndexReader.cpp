// Feeds arbitrary bytes to the user-file index reader as the payload of a
// phone-memory section's index sub-item, behind file data of a length the
// input also chooses, as a damaged or hostile backup file could hold them:
// the index read, the listing of every section, and the file manager's
// searches and its copy of an entry's bytes to a PC file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "backup/DEHandlerUF.h"
#include "backup/XrbSections.h"
#include "fuzz/FuzzContainer.h"
#include "fuzz/FuzzTemporaryFile.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace {

const FuzzTemporaryFile& Input() {
  static const FuzzTemporaryFile input(u"uf");
  return input;
}

const FuzzTemporaryFile& Output() {
  static const FuzzTemporaryFile output(u"uf");
  return output;
}

// One phone-memory section with the two sub-items.
std::vector<uint8_t> Container(const uint8_t* data, size_t dataSize, const uint8_t* index, size_t indexSize) {
  return fuzz::OneSectionContainer(backup::XrbSectionPhoneFiles, 1, 0x2000010,
                                   {{0x1001, data, dataSize}, {0x1002, index, indexSize}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first two bytes give the length of the file data; the rest is the index.
  if (size < 2) return 0;
  const size_t dataSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
  const std::vector<uint8_t> container = Container(data + 2, dataSize, data + 2 + dataSize, size - 2 - dataSize);
  if (!Input().Write(container.data(), container.size())) return 0;
  CDEHandlerUF handler;
  if (static_cast<CFileAccess&>(handler).Open(Input().Path(), FileAccessRead) != 0) return 0;
  handler.ReadFileIndex(&backup::XrbSectionPhoneFiles);
  handler.ListUserFileSections();
  for (const auto& entry : handler.AccumulatedIndex()) {
    const std::u16string path = backup::EntryPath(*entry);
    BSTR text = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    handler.FindByName(&text, entry->size);
    text = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
    BSTR pcPath = SysAllocString(Output().Path());
    handler.OpenFileForName(&text, &pcPath);
    handler.FindFile(nullptr);
  }
  static_cast<CFileAccess&>(handler).Close();
  return 0;
}
