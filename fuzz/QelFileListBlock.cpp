// The feature phone's file list block read back from a hostile sub-item: a
// u32 count, then item records, each read as a restore reads it, confined to
// one phone folder. No record may be read from beyond the section, hand out
// content it did not allocate, or be taken with a folder outside the root.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DevicePaths.h"
#include "RuvResultCodes.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

constexpr const WCHAR* kRoot = u"\\\\C:\\predefmessages";
// The least an item record takes.
constexpr uint64_t kRecordBytes = 22;

const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"flb");
  return container;
}

std::u16string_view TextOf(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

bool WriteContainer(const uint8_t* data, size_t size) {
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != 0) return false;
  file.BeginSection(backup::XrbSectionMessages);
  file.BeginSubItem(1);
  if (size > 0) file.WriteBytes(static_cast<uint32_t>(size), data);
  file.EndSubItem();
  file.CloseSection();
  return file.Close() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!WriteContainer(data, size)) return 0;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessRead) != 0) return 0;
  if (file.OpenSection(backup::XrbSectionMessages) == 0 && file.FindSubItem(1) == 0) {
    const uint64_t end = file.GetSectionEnd();
    const uint32_t count = file.ReadDWord();
    if (file.CountFits(count, kRecordBytes)) {
      for (uint32_t at = 0; at < count; ++at) {
        backup::qel::StoredRecord record;
        const uint32_t read = backup::qel::ReadConfinedRecord(file, kRoot, record);
        if (file.GetPosition() > end) __builtin_trap();
        if (read == 0 && !backup::qel::LiesWithin(kRoot, TextOf(record.folder))) __builtin_trap();
        if (read == 0 && record.info.size != 0 && record.content == nullptr) __builtin_trap();
        if (read == ErrorBadSection) break;
      }
    }
    file.CloseSection();
  }
  file.Close();
  return 0;
}
