/*
 * Writes the section table into a new container file, one section per GUID in table order. Create
 * must run before WriteXrbFile, which opens the file, lets WriteSections fill it and deletes it
 * again when that reports a failure. Messages are grouped by folder, phone files are written as a
 * block of contents followed by an index, and other sections become a counted run of versit
 * records. Each content's offset is stored in its element while the data is written, and the index
 * is built from those offsets afterwards.
 */
#include "backup/qvb/XrbWriter.h"

#include <algorithm>
#include <cctype>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "RuvBackup.h"
#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/FileIndex.h"
#include "backup/XrbSections.h"
#include "backup/qvb/QvbConverter.h"
#include "core/Guarded.h"
#include "platform/Files.h"

namespace {

// The second field of a record that came through the converter library.
constexpr uint32_t kConvertedRecordMark = 1;
constexpr uint32_t kConvertedFileAttributes = 0x700;
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600;
constexpr uint64_t kFileTimeUnitsPerSecond = 10000000;

// The message folders of the phone's folder tree, by the box a vMessage
// text names; a text that names none, or one the phone does not know, goes
// to the inbox.
struct MessageFolder {
  std::string_view box;
  uint32_t id;
  const WCHAR* name;
};
// Boxes are compared in upper case, so they must be spelled that way here. The first entry doubles
// as the fallback in FolderOf and has to stay the inbox. Spellings that share an id end up in the
// same sub-item.
constexpr MessageFolder kMessageFolders[] = {
    {"INBOX", 1, u"Inbox"},   {"OUTBOX", 2, u"Outbox"}, {"SENTBOX", 3, u"Sent"},
    {"SENT", 3, u"Sent"},     {"DRAFT", 5, u"Drafts"},  {"DRAFTS", 5, u"Drafts"},
};

// Scans line by line and returns the first box property in upper case, without trailing carriage
// returns and spaces: "x-irmc-box:Sent\r\n" gives "SENT". Returns an empty string when there is no
// such line. The content has no terminator, so the view is bounded by the element's length.
std::string UpperBoxOf(const QVBElement& element) {
  const std::string_view text(reinterpret_cast<const char*>(element.data), element.length);
  constexpr std::string_view kBoxProperty = "X-IRMC-BOX:";
  for (size_t line = 0; line < text.size();) {
    // A last line without a line feed makes find return npos, which the minimum turns into the end
    // of the text. Stepping to end + 1 then stops the loop.
    const size_t end = std::min(text.find('\n', line), text.size());
    std::string_view current = text.substr(line, end - line);
    if (current.size() >= kBoxProperty.size()) {
      std::string head(current.substr(0, kBoxProperty.size()));
      // toupper is defined only for unsigned char values and EOF, so a byte above 0x7F has to be
      // cast first.
      for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (head == kBoxProperty) {
        std::string box(current.substr(kBoxProperty.size()));
        while (!box.empty() && (box.back() == '\r' || box.back() == ' ')) box.pop_back();
        for (char& c : box) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return box;
      }
    }
    line = end + 1;
  }
  return {};
}

const MessageFolder& FolderOf(const QVBElement& element) {
  const std::string box = UpperBoxOf(element);
  for (const MessageFolder& folder : kMessageFolders) {
    if (folder.box == box) return folder;
  }
  return kMessageFolders[0];
}

// A versit text as the converter library hands it out.
uint32_t WriteConvertedText(CFileAccess& file, const QVBElement& element) {
  // The record borrows the element's data, so the element must live until the write returns.
  const VERSIT_DATA record{backup::XrbVersitSize, kConvertedRecordMark, element.length, element.data};
  return backup::WriteVersitRecord(file, record);
}

// FILETIME counts 100-nanosecond units from 1601. The constants make the sum 64-bit, so even the
// largest 32-bit time does not overflow; time 0 becomes 116444736000000000, the start of 1970.
FILETIME FileTimeOf(uint32_t seconds) {
  const uint64_t units = (seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond;
  return FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
}

// Keeps the first failure of a run of writes.
class FirstFailure {
 public:
  // The argument is evaluated before the call, so later writes and the closing calls still run
  // after a failure. Only the code of the first one is reported.
  void Keep(uint32_t result) {
    if (result_ == ResultOk) result_ = result;
  }
  uint32_t Result() const { return result_; }

 private:
  uint32_t result_ = ResultOk;
};

}  // namespace

uint32_t CXrbWriter::Create() {
  file_.reset(new (std::nothrow) CFileAccess);
  return file_ == nullptr ? ErrorOutOfMemory : ResultOk;
}

uint32_t CXrbWriter::SetNotifyTarget(CQvbConverter* converter) {
  if (converter == nullptr) return ErrorBadPointer;
  // Held as a plain pointer, so the converter must outlive its use here. Leaving it unset just
  // means no progress is posted.
  target_ = converter;
  return ResultOk;
}

uint32_t CXrbWriter::WriteXrbFile(const WCHAR* path, CSectionVector* sections, const QVBConvertInfo* info, BSTR serial,
                                  BSTR fourthString) {
  return core::Guarded([&]() -> uint32_t {
    if (sections == nullptr || path == nullptr || info == nullptr || file_ == nullptr) return ErrorBadPointer;
    // A failed open returns before the delete below, so whatever already stood at that path is not
    // removed by this method.
    if (const uint32_t opened = file_->Open(path, FileAccessCreate); opened != ResultOk) return opened;
    const uint32_t result = WriteSections(*info, *sections, serial, fourthString);
    // WriteSections closes the file itself only on success. After a failure this call does it, and
    // it must come before the delete.
    file_->Close();
    // The path the file was opened with: a prefixed form would name another
    // file on this platform.
    if (result != ResultOk) DeleteFileW(path);
    return result;
  });
}

uint32_t CXrbWriter::WriteSections(const QVBConvertInfo& info, CSectionVector& sections, BSTR serial,
                                   BSTR fourthString) {
  // The second argument becomes header string 3 and the third string 2: the
  // old file's first device string is the one a restore compares.
  uint32_t result = file_->SetHeaderStrings(serial, info.secondDeviceString, info.firstDeviceString, fourthString,
                                            info.language, 0);
  const uint32_t count = sections.GetCount();
  for (uint32_t i = 0; result == ResultOk && i < count; ++i) {
    CSubItemVector* elements = sections.GetValueAt(i);
    if (elements == nullptr) continue;
    result = WriteSection(sections.GetKeyAt(i), *elements);
    // Reports the index of the section just written, not the number done: four sections give 0,
    // 25, 50 and 75 percent. The end is announced by the separate phase below.
    if (result == ResultOk) PostProgress(DEPhaseConvertProgress, i, count);
  }
  // The result of closing counts as part of the write, so a failure there also leads to the file
  // being deleted.
  if (result == ResultOk) result = file_->Close();
  // Posted after a failure too, so a listener is told of the end either way.
  PostProgress(DEPhaseConvertEnd, 0, 0);
  return result;
}

// The section's GUID chooses the layout of its payload. Once begun, the section is closed whatever
// the payload returned, and a payload failure takes precedence over one from closing.
uint32_t CXrbWriter::WriteSection(const GUID& section, CSubItemVector& elements) {
  if (const uint32_t begun = file_->BeginSection(section); begun != ResultOk) return begun;
  uint32_t result = ResultOk;
  if (section == backup::XrbSectionVMsg) {
    result = WriteMessageFolders(elements);
  } else if (section == backup::XrbSectionPhoneFiles) {
    FirstFailure writes;
    // The element count goes out twice for phone files: as the first value of the payload and as
    // the section's item count.
    writes.Keep(file_->WriteDWord(elements.GetCount()));
    writes.Keep(file_->SetSectionItemCount(elements.GetCount()));
    writes.Keep(WriteFileData(elements));
    result = writes.Result();
  } else {
    FirstFailure writes;
    writes.Keep(file_->WriteDWord(elements.GetCount()));
    writes.Keep(WriteVersitRecords(elements));
    result = writes.Result();
  }
  const uint32_t closed = file_->CloseSection();
  return result != ResultOk ? result : closed;
}

uint32_t CXrbWriter::WriteVersitRecords(CSubItemVector& elements) {
  FirstFailure writes;
  const uint32_t count = elements.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    writes.Keep(WriteConvertedText(*file_, *elements.GetValueAt(i)));
  }
  return writes.Result();
}

// One sub-item per message folder, in the order of each folder's first
// message, as the item-level restore reads text messages.
uint32_t CXrbWriter::WriteMessageFolders(CSubItemVector& elements) {
  // Holds borrowed pointers only; the elements stay owned by the section's vector.
  struct Folder {
    const MessageFolder* folder;
    std::vector<const QVBElement*> messages;
  };
  std::vector<Folder> folders;
  const uint32_t count = elements.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    const QVBElement* element = elements.GetValueAt(i);
    const MessageFolder* folder = &FolderOf(*element);
    // Compares ids, not table entries, so SENT and SENTBOX meet in one folder. Messages for INBOX,
    // SENT and INBOX give two sub-items: the inbox with two messages, then Sent with one.
    auto found = std::find_if(folders.begin(), folders.end(), [&](const Folder& f) { return f.folder->id == folder->id; });
    if (found == folders.end()) found = folders.insert(folders.end(), Folder{folder, {}});
    found->messages.push_back(element);
  }
  FirstFailure writes;
  for (const Folder& folder : folders) {
    if (const uint32_t begun = file_->BeginSubItem(folder.folder->id); begun != ResultOk) return begun;
    writes.Keep(file_->WriteString(folder.folder->name));
    // The reader of a sub-item gets the name, then the number of messages, then the messages, so
    // the grouping has to be complete before writing starts.
    writes.Keep(file_->WriteDWord(static_cast<uint32_t>(folder.messages.size())));
    for (const QVBElement* message : folder.messages) writes.Keep(WriteConvertedText(*file_, *message));
    writes.Keep(file_->EndSubItem());
  }
  return writes.Result();
}

uint32_t CXrbWriter::WriteFileData(CSubItemVector& elements) {
  if (file_->BeginSubItem(backup::XrbSubItemFileData) != ResultOk) return ErrorUnexpected;
  FirstFailure writes;
  const uint32_t count = elements.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    QVBElement* element = elements.GetValueAt(i);
    // Must be taken before the bytes are written, as the index needs the position where the
    // content begins.
    element->offset = file_->GetPosition();
    writes.Keep(file_->WriteBytes(element->length, element->data));
  }
  writes.Keep(file_->EndSubItem());
  // The index is written only when all contents went out, because it would otherwise describe data
  // that is not there.
  if (writes.Result() != ResultOk) return writes.Result();
  return WriteFileIndex(elements);
}

uint32_t CXrbWriter::WriteFileIndex(CSubItemVector& elements) {
  if (const uint32_t begun = file_->BeginSubItem(backup::XrbSubItemFileIndex); begun != ResultOk) {
    file_->CloseSubItem();
    return begun;
  }
  backup::FileIndex index;
  const uint32_t count = elements.GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    const QVBElement* element = elements.GetValueAt(i);
    auto entry = std::make_unique<XrbFileIndexEntry>();
    // The entry owns its strings, so it gets copies and the element keeps its own. A null folder
    // or name stays null, which is why the check below treats a null copy as out of memory only
    // when there was something to copy.
    if (element->folder != nullptr) entry->folder.reset(SysAllocStringLen(element->folder, SysStringLen(element->folder)));
    if (element->name != nullptr) entry->name.reset(SysAllocStringLen(element->name, SysStringLen(element->name)));
    if ((element->folder != nullptr && entry->folder == nullptr) || (element->name != nullptr && entry->name == nullptr)) {
      return ErrorOutOfMemory;
    }
    entry->attributes = kConvertedFileAttributes;
    entry->size = element->length;
    entry->modified = FileTimeOf(element->time);
    // Computed over the same bytes and length that WriteFileData wrote at this offset.
    entry->checkWord = backup::CheckWordOf(element->data, element->length);
    entry->offset = element->offset;
    index.push_back(std::move(entry));
  }
  FirstFailure writes;
  writes.Keep(backup::WriteFileIndexPayload(*file_, index));
  writes.Keep(file_->EndSubItem());
  return writes.Result();
}

void CXrbWriter::PostProgress(uint32_t phase, uint32_t count, uint32_t total) {
  if (target_ != nullptr) target_->PostConvertProgress(phase, backup::ConvertPercent(count, total), kQvbStageWriting);
}
