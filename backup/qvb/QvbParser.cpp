/*
 * Reads an old content file item by item and sorts the items into the section table. Folder items
 * set the folder for the files after them; file items are classified by name, and those without a
 * special name by their content through the filters. The info index is held back until the items
 * are read, because it renames phone files that are already in the table. At the end the header's
 * strings and the sections present are summed up for the caller. Init must come before a parse,
 * since it makes the reader and sets the filters.
 */
#include "backup/qvb/QvbParser.h"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RuvResultCodes.h"
#include "backup/XrbSections.h"
#include "backup/qvb/PhonebookConversion.h"
#include "backup/qvb/QvbConverter.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "platform/Text.h"

using platform::BstrText;

namespace {

// Content-transfer bits of the sections the parse can fill.
constexpr uint32_t kContactsBit = 1;
constexpr uint32_t kCalendarBit = 2;
constexpr uint32_t kMessagesBit = 8;
constexpr uint32_t kDeItemsSize = 24;
// The index item's first bytes are not text.
constexpr uint32_t kInfoIndexSkippedBytes = 5;
constexpr uint32_t kInfoIndexLinesPerRecord = 10;

BSTR CopyOf(BSTR text) {
  if (text == nullptr) return nullptr;
  BSTR copy = SysAllocStringLen(text, SysStringLen(text));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

// Takes over the value and frees the old text. In calls such as Replace(x, CopyOf(y)) the copy is
// made first, so a failed allocation leaves the target as it was.
void Replace(BSTR& target, BSTR value) { SysFreeString(std::exchange(target, value)); }

// The match is on a prefix and heeds case: "PHONEBOOK2" matches PHONEBOOK, "Phonebook" does not. A
// null name matches nothing.
bool StartsWith(const WCHAR* name, std::u16string_view keyword) {
  return name != nullptr && BstrText(const_cast<BSTR>(name)).substr(0, keyword.size()) == keyword;
}

// The index gives folders as "\vImages\": every "v" after a "\" goes, and
// the folder becomes relative with a closing "\".
std::u16string NormalisedFolder(std::u16string_view folder) {
  if (folder.empty() || folder.front() != u'\\') return std::u16string(folder);
  // "\vImages\vIcons" becomes "Images\Icons\". The character before is looked up in the source
  // text, so just one "v" goes per folder: "\vvideo" gives "video\". A lone "\" ends up empty and
  // gets no closing "\".
  std::u16string normalised;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (folder[i] == u'v' && i > 0 && folder[i - 1] == u'\\') continue;
    normalised.push_back(folder[i]);
  }
  normalised.erase(0, 1);
  if (!normalised.empty() && normalised.back() != u'\\') normalised.push_back(u'\\');
  return normalised;
}

std::u16string_view StrippedName(std::u16string_view name) {
  if (!name.empty() && name.front() == u'v') name.remove_prefix(1);
  return name;
}

}  // namespace

// What one parse carries from item to item; it is made anew for each file, so numbering and the
// current folder start over.
struct CQvbParser::ParseState {
  platform::BstrOwner currentFolder;
  QvbElementOwner infoIndex;
  bool indexItemSeen = false;
  uint32_t itemsRead = 0;
  unsigned long int runningNumber = 0;
};

uint32_t CQvbParser::Init() {
  return core::Guarded([&] {
    reader_.reset(new (std::nothrow) CQvbReader);
    if (reader_ == nullptr) throw uint32_t{ErrorOutOfMemory};
    // FindSection tries the filters in this order and takes the first match.
    filters_ = {&calendarFilter_, &cardFilter_, &messageFilter_};
    Replace(header_.firstDeviceString, nullptr);
    Replace(header_.secondDeviceString, nullptr);
    Replace(header_.language, nullptr);
  });
}

// The converter is only pointed to, not owned, so it must outlive the parser's use of it.
uint32_t CQvbParser::SetNotifyTarget(CQvbConverter* converter) {
  if (converter == nullptr) return ErrorBadPointer;
  target_ = converter;
  return ResultOk;
}

void CQvbParser::Uninit() {
  Replace(header_.firstDeviceString, nullptr);
  Replace(header_.secondDeviceString, nullptr);
  Replace(header_.language, nullptr);
  reader_.reset();
  filters_ = {};
}

CQvbParser::ItemClass CQvbParser::ClassifyItemName(const WCHAR* name) {
  struct Keyword {
    std::u16string_view prefix;
    ItemClass itemClass;
  };
  static constexpr Keyword kKeywords[] = {
      {u"InfoIndex", {2, 0}}, {u"FolderIndex", {3, 0}}, {u"Language", {4, 0}},
      {u"Zintra", {5, 0}},    {u"PHONEBOOK", {1, 1}},   {u"CALENDAR", {1, 2}},
  };
  for (const Keyword& keyword : kKeywords) {
    if (StartsWith(name, keyword.prefix)) return keyword.itemClass;
  }
  // Names without a keyword, and null names, count as ordinary content whose section is found from
  // the bytes.
  return {1, 0};
}

uint32_t CQvbParser::FindSection(const QVBElement& element, GUID* out) {
  for (ISectionFilter* filter : filters_) {
    if (filter != nullptr && filter->Match(element.data, element.length, out) == 0) return ResultOk;
  }
  return ErrorNotFound;
}

uint32_t CQvbParser::ParseQvbFile(const WCHAR* path, QVBConvertInfo* out, CSectionVector* sections) {
  return core::Guarded([&]() -> uint32_t {
    if (path == nullptr || out == nullptr || sections == nullptr) return ErrorBadPointer;
    PostProgress(DEPhaseConvertBegin, 0, 0);
    Replace(header_.firstDeviceString, nullptr);
    Replace(header_.secondDeviceString, nullptr);
    if (reader_ == nullptr) return ErrorBadPointer;
    if (const uint32_t opened = reader_->Open(path); opened != ResultOk) {
      PostProgress(DEPhaseConvertEnd, 0, 0);
      return opened;
    }
    uint32_t result = reader_->GetHeaderInfo(&header_);
    ParseState state;
    // The guard turns a throw into a result, so that the reader is still closed and the end still
    // posted below.
    if (result == ResultOk) result = core::Guarded([&] { ParseItems(state, *sections); });
    if (result == ResultOk) {
      // The result is ignored: when the index cannot be applied, the parse still succeeds and the
      // files not yet renamed keep their own names.
      core::Guarded([&] { ApplyInfoIndex(state.infoIndex.get(), *sections); });
      result = FillConvertInfo(out, *sections);
    }
    reader_->Close();
    // The caller is told of the end whatever the parse came to; a file that
    // parses is told of it by the writing.
    if (result != ResultOk) PostProgress(DEPhaseConvertEnd, 0, 0);
    return result;
  });
}

void CQvbParser::ParseItems(ParseState& state, CSectionVector& sections) {
  for (;;) {
    QvbElementOwner element(NewQvbElement());
    if (element == nullptr) throw uint32_t{ErrorOutOfMemory};
    const uint32_t read = reader_->ReadNextItem(element.get());
    if (read == ErrorNoMoreItems) return;
    if (read != ResultOk) throw read;
    ++state.itemsRead;
    uint32_t result = ResultOk;
    if (element->kind == QvbItemFolder) {
      state.currentFolder.reset(CopyOf(element->folder));
    } else {
      // Guarded so that progress is also posted for an item that fails; its error is thrown again
      // after that and ends the parse.
      result = core::Guarded([&] { TakeFileItem(state, std::move(element), sections); });
    }
    PostProgress(DEPhaseConvertProgress, state.itemsRead, header_.itemCount);
    if (result != ResultOk) throw result;
  }
}

void CQvbParser::TakeFileItem(ParseState& state, QvbElementOwner element, CSectionVector& sections) {
  // CopyOf keeps null as null, so a folder item without a text also counts as no folder here.
  if (state.currentFolder == nullptr) throw uint32_t{ErrorOutOfMemory};
  element->folder = CopyOf(state.currentFolder.get());
  const ItemClass itemClass = ClassifyItemName(element->name);
  switch (itemClass.itemClass) {
    case 1:
      break;
    case 2:
      state.indexItemSeen = true;
      // Kept for ApplyInfoIndex, which runs after the last item. A second index would replace the
      // first.
      state.infoIndex = std::move(element);
      return;
    case 4:
      state.indexItemSeen = true;
      SetLanguage(*element);
      return;
    default:
      state.indexItemSeen = true;
      return;
  }
  // The contacts go into the table as elements of their own, and the phonebook item itself is
  // freed on return. An error answered here, as for an empty item, ends the whole parse.
  if (itemClass.subClass == 1) {
    if (const uint32_t result = ParsePhonebookItem(CrandelKindContact, &sections, element.get()); result != ResultOk) {
      throw result;
    }
    return;
  }
  // Calendar items known by their name are read past and add nothing to the table.
  if (itemClass.subClass == 2) return;
  GUID section{};
  if (FindSection(*element, &section) != ResultOk) {
    // The index items describe only the files that came before them.
    if (state.indexItemSeen) return;
    section = backup::XrbSectionPhoneFiles;
    // The number at the start of the name becomes the key, by which ApplyInfoIndex finds the
    // record: a name starting with 12 gets index record 12.
    const unsigned long int number = backup::LeadingNumberOf(BstrText(element->name)).value;
    AddToSection(sections, section, number, element);
    return;
  }
  // One running number serves the sections found by the filters together, so the keys within one
  // of them can have gaps.
  AddToSection(sections, section, state.runningNumber++, element);
}

void CQvbParser::SetLanguage(const QVBElement& element) {
  // Counts whole characters only, so an odd last byte is left out.
  std::u16string text(element.length / sizeof(WCHAR), u'\0');
  std::memcpy(text.data(), element.data, text.size() * sizeof(WCHAR));
  BSTR language = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (language == nullptr) throw uint32_t{ErrorOutOfMemory};
  Replace(header_.language, language);
}

uint32_t CQvbParser::ParseInfoIndex(const QVBElement& element, CInfoIndexVector* records) {
  return core::Guarded([&] {
    if (records == nullptr) throw uint32_t{ErrorBadPointer};
    // An index too short to hold text gives no records and is not an error.
    if (element.data == nullptr || element.length < kInfoIndexSkippedBytes) return;
    std::u16string text((element.length - kInfoIndexSkippedBytes) / sizeof(WCHAR), u'\0');
    std::memcpy(text.data(), element.data + kInfoIndexSkippedBytes, text.size() * sizeof(WCHAR));
    std::u16string_view rest(text);
    uint32_t lineInRecord = 0;
    unsigned long int recordNumber = 0;
    // Text after the last LF is no line.
    for (size_t end = rest.find(u'\n'); end != std::u16string_view::npos; end = rest.find(u'\n')) {
      const std::u16string_view line = rest.substr(0, end);
      rest.remove_prefix(end + 1);
      if (line.empty()) continue;
      if (lineInRecord == kInfoIndexLinesPerRecord) {
        lineInRecord = 0;
        ++recordNumber;
      }
      // Only the first line of a record is used, as the file's path; the other nine are just
      // counted.
      if (lineInRecord++ != 0) continue;
      const backup::WindowsPathParts parts = backup::SplitWindowsPath(line);
      std::u16string name(parts.name.substr(0, kQvbMaxNameLength));
      name.append(parts.extension.substr(0, kQvbMaxNameLength));
      auto item = std::make_unique<QVBInfoIndexItem>();
      item->name = backup::AllocQvbName(StrippedName(name));
      item->folder = backup::AllocQvbName(NormalisedFolder(parts.folder.substr(0, kQvbMaxNameLength)));
      // On success the table owns the item, hence the release below. On failure it is still owned
      // here, and its two texts are freed by hand before the throw.
      if (const uint32_t added = records->Add(&recordNumber, item.get()); added != ResultOk) {
        SysFreeString(item->name);
        SysFreeString(item->folder);
        throw added;
      }
      item.release();
    }
  });
}

// A file whose name does not begin with a number has no index record: were it
// given record 0's, every such file would take one name and overwrite the
// others on the phone.
void CQvbParser::ApplyInfoIndex(const QVBElement* index, CSectionVector& sections) {
  if (index == nullptr) return;
  CInfoIndexVector records;
  // The result is not looked at: records read before a failure are still applied.
  ParseInfoIndex(*index, &records);
  CSubItemVector* files = sections.FindByGuid(backup::XrbSectionPhoneFiles);
  if (files == nullptr) return;
  const uint32_t count = files->GetCount();
  for (uint32_t i = 0; i < count; ++i) {
    QVBElement* file = files->GetValueAt(i);
    const unsigned long int key = files->GetKeyAt(i);
    if (file == nullptr || !backup::LeadingNumberOf(BstrText(file->name)).present) continue;
    const QVBInfoIndexItem* record = records.FindByKey(&key);
    // A file whose number has no record keeps its name and folder.
    if (record == nullptr) continue;
    BSTR name = CopyOf(record->name);
    BSTR folder = CopyOf(record->folder);
    Replace(file->name, name);
    Replace(file->folder, folder);
  }
}

uint32_t CQvbParser::FillConvertInfo(QVBConvertInfo* out, CSectionVector& sections) {
  return core::Guarded([&] {
    if (out == nullptr) throw uint32_t{ErrorBadPointer};
    Replace(out->firstDeviceString, CopyOf(header_.firstDeviceString));
    Replace(out->secondDeviceString, CopyOf(header_.secondDeviceString));
    Replace(out->language, CopyOf(header_.language));
    // The bits follow from which sections exist in the table: contacts and calendar alone give 1 |
    // 2 = 3. Phone files set a bit in both masks.
    uint32_t bits = 0;
    uint32_t memoryBits = 0;
    if (sections.FindByGuid(backup::XrbSectionVCard) != nullptr) bits |= kContactsBit;
    if (sections.FindByGuid(backup::XrbSectionVCalendar) != nullptr) bits |= kCalendarBit;
    if (sections.FindByGuid(backup::XrbSectionVMsg) != nullptr) bits |= kMessagesBit;
    if (sections.FindByGuid(backup::XrbSectionPhoneFiles) != nullptr) {
      bits |= BackupUserFilesBit;
      memoryBits |= MemoryPhoneBit;
    }
    out->contents = DE_ITEMS{{kDeItemsSize, 0, 0, bits, memoryBits, 0}};
  });
}

void CQvbParser::PostProgress(uint32_t phase, uint32_t count, uint32_t total) {
  // Without a target the progress is dropped and the parse runs on unchanged.
  if (target_ != nullptr) target_->PostConvertProgress(phase, backup::ConvertPercent(count, total), kQvbStageReading);
}
