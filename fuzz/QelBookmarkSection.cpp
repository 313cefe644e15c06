// The feature phone's bookmarks restore reading a hostile bookmarks section,
// with a recorder in the phone's place: the input's first byte picks the
// form (odd: the stored bookmark list, even: the folder tree), the rest is
// the section after its format byte. No bookmark may go out with an id the
// phone did not ask for or strings read from beyond the section, and no
// folder or file may lie outside the bookmark root.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backup/FileAccess.h"
#include "backup/XrbSections.h"
#include "backup/families/BookmarkSection.h"
#include "backup/families/DEHandlerQel.h"
#include "backup/families/DevicePaths.h"
#include "fuzz/FuzzTemporaryFile.h"

namespace {

const FuzzTemporaryFile& Container() {
  static const FuzzTemporaryFile container(u"bmk");
  return container;
}

std::u16string_view TextOf(const WCHAR* text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, platform::WideLength(text));
}

class Recorder : public backup::qel::BookmarkPhone {
 public:
  explicit Recorder(CFileAccess& file) : file_(file), end_(file.GetSectionEnd()) {}

  bool Cancelled() const override { return false; }
  void BeginItems(uint32_t) override {}
  uint32_t AddBookmark(BOOKMARK_RECORD& record) override {
    if (record.size != BookmarkRecordSize || record.id != BookmarkNewId || record.flag > 1) __builtin_trap();
    if (file_.GetPosition() > end_) __builtin_trap();
    // Every third bookmark is refused, as a full list would.
    return ++calls_ % 3 == 0 ? 0x80100011 : 0;
  }
  uint32_t CreateFolder(const WCHAR* path) override {
    if (!backup::qel::LiesWithin(backup::qel::kBookmarkRoot, TextOf(path))) __builtin_trap();
    return 0;
  }
  uint32_t WriteFile() override {
    backup::qel::StoredRecord record;
    const uint32_t read = backup::qel::ReadConfinedRecord(file_, backup::qel::kBookmarkRoot, record);
    if (file_.GetPosition() > end_) __builtin_trap();
    if (read == 0) {
      if (!backup::qel::LiesWithin(backup::qel::kBookmarkRoot, TextOf(record.folder))) __builtin_trap();
      if (record.info.size != 0 && record.content == nullptr) __builtin_trap();
    }
    return read;
  }
  void Refused(uint32_t) override {}

 private:
  CFileAccess& file_;
  uint64_t end_;
  uint32_t calls_ = 0;
};

bool WriteContainer(const uint8_t* data, size_t size) {
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessCreate) != 0) return false;
  file.BeginSection(backup::XrbSectionBookmarks);
  if (size > 1) file.WriteBytes(static_cast<uint32_t>(size - 1), data + 1);
  file.CloseSection();
  return file.Close() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || !WriteContainer(data, size)) return 0;
  CFileAccess file;
  if (file.Open(Container().Path(), FileAccessRead) != 0) return 0;
  if (file.OpenSection(backup::XrbSectionBookmarks) == 0) {
    Recorder phone(file);
    if ((data[0] & 1) != 0) {
      backup::qel::RestoreStoredBookmarkList(file, phone);
    } else {
      backup::qel::RestoreStoredFolderTree(file, backup::qel::kBookmarkRoot, phone);
    }
    file.CloseSection();
  }
  file.Close();
  return 0;
}
