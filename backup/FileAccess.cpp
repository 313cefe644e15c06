/*
 * Reads and writes the backup container: a signature block at the start that points to a header,
 * and the sections that header lists, which may be split into sub-items. Open reads or starts the
 * header; then one section at a time is begun or opened, filled or read at the shared file
 * position, and closed. CloseSection completes a new section and lists it in memory, and Close
 * writes the header that makes it visible to a reader. Results of section writes pass through
 * Written, which keeps the first failure, so a section with a lost write is cut off instead of
 * listed.
 */
#include "backup/FileAccess.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "RuvResultCodes.h"
#include "backup/ContainerPath.h"
#include "backup/XrbHeaderCodec.h"
#include "backup/XrbSections.h"
#include "core/Guarded.h"
#include "platform/Memory.h"
#include "platform/Text.h"
#include "platform/Thread.h"
#include "platform/Time.h"

using backup::XrbSectionEntry;
using backup::XrbSubItemEntry;

namespace {

constexpr uint32_t kReadShort = static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_HANDLE_EOF));
constexpr DWORD kContentRetryDelayMs = 3000;
constexpr uint32_t kSkipChunk = 64 * 1024;

uint32_t MapOpenFailure(uint32_t result) {
  if (result == static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))) return ErrorFileNotFound;
  if (result == static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND))) return ErrorFolderNotFound;
  if (result == static_cast<uint32_t>(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))) return ErrorAccessDenied;
  return result;
}

// Tells an older backup from a foreign file by its first 4 bytes, so that ReadHeader can answer
// ErrorOldFormat. They are copied out, as the byte buffer need not be aligned.
bool IsOldFormatStart(const uint8_t* firstBytes) {
  uint32_t first = 0;
  std::memcpy(&first, firstBytes, sizeof(first));
  return first >= backup::kOldFormatFirstValue && first <= backup::kOldFormatLastValue;
}

// An XrbString's bytes: the count, then the units.
std::vector<uint8_t> StringBytes(const WCHAR* text, size_t units) {
  // No terminator is stored: "abc" takes 8 bytes, the count 3 and three 2-byte units.
  std::vector<uint8_t> bytes(sizeof(uint16_t) + units * sizeof(char16_t));
  const auto count = static_cast<uint16_t>(units);
  std::memcpy(bytes.data(), &count, sizeof(count));
  if (units != 0) std::memcpy(bytes.data() + sizeof(count), text, units * sizeof(char16_t));
  return bytes;
}

WCHAR* OstrumCopyOrNull(const platform::BstrOwner& text) {
  return text && SysStringLen(text.get()) != 0 ? OstrumAllocString(text.get()) : nullptr;
}

}  // namespace

// --- File ---------------------------------------------------------------------

uint32_t CFileAccess::Open(const WCHAR* path, uint32_t mode) {
  return core::Guarded([&]() -> uint32_t {
    if (path == nullptr) return ErrorBadArgument;
    // Another file would lose its pass, and this one its header.
    if (file_.IsOpen()) return ErrorBadArgument;
    passFailure_ = ResultOk;
    if (!backup::IsUsableContainerPath(path)) return ErrorBadFileName;
    uint32_t opened = ResultOk;
    switch (mode) {
      case FileAccessRead:
        mode_ = Mode::Read;
        opened = file_.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
        break;
      case FileAccessCreate:
        mode_ = Mode::Write;
        // Read access is needed as well, since WriteHeader reads the file GUID back.
        opened = file_.Open(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
        if (opened == ResultOk) opened = EmptyFile();
        break;
      case FileAccessAppend:
        mode_ = Mode::Write;
        opened = file_.Open(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS);
        break;
      default:
        return ErrorBadArgument;
    }
    if (opened != ResultOk) return MapOpenFailure(opened);
    return ReadHeader();
  });
}

// An empty file is left alone: cutting it would make the file system flush
// the whole container when it is closed.
uint32_t CFileAccess::EmptyFile() {
  uint64_t size = 0;
  uint32_t result = file_.Size(size);
  if (result == ResultOk && size != 0) result = file_.Seek(0);
  if (result == ResultOk && size != 0) result = file_.Truncate();
  return result;
}

uint32_t CFileAccess::ReadHeader() {
  // Stays false when anything below fails, and Close then writes no header into a file that was
  // not recognised.
  headerReady_ = false;
  const uint32_t result = core::Guarded([&]() -> uint32_t {
    uint64_t size = 0;
    core::ThrowIfFailed(file_.Seek(0));
    core::ThrowIfFailed(file_.Size(size));
    if (size < backup::kXrbMinimumFileSize) {
      // Too short to hold a header: a fault when reading, a new container when writing.
      if (mode_ == Mode::Read) return ErrorBadBackupFile;
      std::array<uint8_t, backup::kXrbSignatureBlockSize> fresh{};
      std::memcpy(fresh.data(), &backup::XrbFileGuid, sizeof(GUID));
      core::ThrowIfFailed(file_.Write(fresh.data(), fresh.size()));
      // With no section yet, the header will go right behind the signature block. The version and
      // header offset in that block stay zero until WriteHeader fills them in.
      header_.headerOffset = backup::kXrbSignatureBlockSize;
      return ResultOk;
    }
    // The version and header offset follow the GUID.
    std::array<uint8_t, sizeof(GUID) + sizeof(uint32_t) + sizeof(uint64_t)> start{};
    uint32_t done = 0;
    core::ThrowIfFailed(file_.Read(start.data(), start.size(), done));
    if (done < sizeof(GUID) || std::memcmp(start.data(), &backup::XrbFileGuid, sizeof(GUID)) != 0) {
      return IsOldFormatStart(start.data()) ? ErrorOldFormat : ErrorBadBackupFile;
    }
    uint32_t version = 0;
    std::memcpy(&version, start.data() + backup::kXrbVersionOffset, sizeof(version));
    // A short read could have left part of the header offset missing, so it is refused together
    // with a wrong version.
    if (done < start.size() || version != backup::kXrbVersion) return ErrorBadBackupFile;
    uint64_t headerOffset = 0;
    std::memcpy(&headerOffset, start.data() + backup::kXrbVersionOffset + sizeof(version), sizeof(headerOffset));
    header_.headerOffset = headerOffset;
    if (headerOffset > size) return ErrorBadBackupFile;
    core::ThrowIfFailed(file_.Seek(headerOffset));
    return backup::DecodeXrbHeader(file_, headerOffset, size, header_);
  });
  headerReady_ = result == ResultOk && mode_ == Mode::Write;
  return result;
}

uint32_t CFileAccess::Close() {
  return core::Guarded([&]() -> uint32_t {
    // Must come before the header is written: a committed section joins the list and moves the
    // header offset.
    uint32_t result = CloseSection();
    if (mode_ == Mode::Write && file_.IsOpen() && headerReady_) {
      const uint32_t written = WriteHeader();
      if (result == ResultOk) result = written;
    }
    mode_ = Mode::None;
    headerReady_ = false;
    header_.sections.clear();
    file_.Close();
    return result;
  });
}

uint32_t CFileAccess::WriteHeader() {
  uint64_t size = 0;
  core::ThrowIfFailed(file_.Seek(0));
  core::ThrowIfFailed(file_.Size(size));
  if (size < backup::kXrbMinimumFileSize) return ErrorBadSection;
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  header_.timeStamp = now;
  GUID fileGuid{};
  uint32_t done = 0;
  core::ThrowIfFailed(file_.Read(&fileGuid, sizeof(fileGuid), done));
  if (done != sizeof(fileGuid) || !(fileGuid == backup::XrbFileGuid)) return ErrorBadSection;

  // The header goes in first: until the signature block points at it, the
  // previous header stays the one in force.
  const std::vector<uint8_t> block = backup::EncodeXrbHeader(header_);
  core::ThrowIfFailed(file_.Seek(header_.headerOffset));
  core::ThrowIfFailed(file_.Write(block.data(), static_cast<uint32_t>(block.size())));

  // Version and offset lie side by side and go out in one write of 12 bytes, the step that puts
  // the new header in force.
  std::array<uint8_t, sizeof(uint32_t) + sizeof(uint64_t)> pointer{};
  std::memcpy(pointer.data(), &header_.version, sizeof(uint32_t));
  std::memcpy(pointer.data() + sizeof(uint32_t), &header_.headerOffset, sizeof(uint64_t));
  core::ThrowIfFailed(file_.Seek(backup::kXrbVersionOffset));
  return file_.Write(pointer.data(), pointer.size());
}

uint32_t CFileAccess::GetFileInfo(DE_FILE_INFO* info) {
  return core::Guarded([&]() -> uint32_t {
    if (info == nullptr || info->cbSize != sizeof(DE_FILE_INFO)) return ErrorBadArgument;
    // An empty header string leaves null, never what the caller had there,
    // so that the free function releases only what this call allocated.
    info->deviceIdentity = OstrumCopyOrNull(header_.strings[1]);
    info->string3 = OstrumCopyOrNull(header_.strings[2]);
    info->string4 = OstrumCopyOrNull(header_.strings[3]);
    info->string5 = OstrumCopyOrNull(header_.strings[4]);
    info->timeStamp = header_.timeStamp;
    info->deviceType = header_.deviceType;
    info->deviceContentMask = header_.masks.deviceContent;
    info->deviceSubMask = header_.masks.deviceSub;
    info->contentTransferMask = header_.masks.contentTransfer;
    info->contentTransferSubMask = header_.masks.contentTransferSub;
    const size_t count = header_.sections.size();
    // The array goes to the caller. With no sections a zero-length block is asked for, which
    // CoTaskMemAlloc can grant with a valid pointer.
    auto* sections = static_cast<DE_SECTION_INFO*>(CoTaskMemAlloc(count * sizeof(DE_SECTION_INFO)));
    if (sections == nullptr) {
      // Without memory the rest of the information is still answered, with a section count of 0.
      info->sectionCount = 0;
      info->sections = nullptr;
      return ResultOk;
    }
    std::memset(sections, 0, count * sizeof(DE_SECTION_INFO));
    for (size_t i = 0; i < count; ++i) {
      const XrbSectionEntry& entry = *header_.sections[i];
      const backup::XrbSectionKind kind = backup::SectionKindOf(entry.guid);
      sections[i] = {sizeof(DE_SECTION_INFO), kind.category, kind.contentBits, kind.subBits, entry.itemCount,
                     entry.length,           entry.length};
    }
    info->sectionCount = static_cast<uint32_t>(count);
    info->sections = sections;
    return ResultOk;
  });
}

uint32_t CFileAccess::SetHeaderStrings(const WCHAR* string1, const WCHAR* string3, const WCHAR* string2,
                                       const WCHAR* string4, const WCHAR* string5, uint32_t deviceType) {
  return core::Guarded([&]() -> uint32_t {
    // The parameters arrive in the order 1, 3, 2, 4, 5 and are put into stored order here.
    const std::array<const WCHAR*, backup::kXrbHeaderStrings> texts = {string1, string2, string3, string4, string5};
    // The header could not hold a longer one.
    for (const WCHAR* text : texts) {
      // All lengths are tested before any string is replaced, so a refusal here leaves the header
      // as it was.
      if (platform::WideLength(text) > backup::kXrbStringMaxUnits) return ErrorBadArgument;
    }
    for (size_t i = 0; i < texts.size(); ++i) {
      if (texts[i] == nullptr) continue;
      platform::BstrOwner copy(SysAllocString(texts[i]));
      if (!copy) throw uint32_t{ErrorUnexpected};
      header_.strings[i] = std::move(copy);
    }
    header_.deviceType = deviceType;
    return ResultOk;
  });
}

// --- Sections -----------------------------------------------------------------

XrbSectionEntry* CFileAccess::FindSection(const GUID& guid) const {
  // The entry belongs to header_. Entries are held by pointer, so the answer stays valid when
  // another section is appended.
  for (const auto& section : header_.sections) {
    if (section->guid == guid) return section.get();
  }
  return nullptr;
}

// Forgets the open section without touching the file or passFailure_. openSection_ may point to
// the entry writtenSection_ owns, so both are given up together.
void CFileAccess::ClearSection() {
  dataPosition_ = 0;
  sectionOpen_ = false;
  openGuid_ = GUID{};
  openSection_ = nullptr;
  writtenSection_.reset();
  openSectionEnd_ = 0;
  sectionFailure_ = ResultOk;
  currentSubItem_.reset();
  currentSubItemBegun_ = false;
}

// Passes a write result on and remembers the first failure, for the new section and for the whole
// pass. Writers may therefore ignore single results: CommitSection refuses the section in the end.
uint32_t CFileAccess::Written(uint32_t result) {
  if (result == ResultOk) return result;
  if (writtenSection_ && sectionFailure_ == ResultOk) sectionFailure_ = result;
  if (mode_ == Mode::Write && passFailure_ == ResultOk) passFailure_ = result;
  return result;
}

uint32_t CFileAccess::BeginSection(const GUID& guid) {
  return core::Guarded([&]() -> uint32_t {
    if (sectionOpen_) {
      ClearSection();
      return ErrorUnexpected;
    }
    if (FindSection(guid) != nullptr) return ErrorAlreadyExists;
    uint64_t offset = 0;
    // New sections go to the end of the file, behind an existing header. With that header at 5000
    // and the file ending at 6000, the section starts at 6000 and the old header is not
    // overwritten.
    const uint32_t reached = file_.SeekToEnd(offset);
    if (reached != ResultOk) return reached;
    openGuid_ = guid;
    sectionOpen_ = true;
    const uint32_t tagged = Written(file_.Write(&guid, sizeof(guid)));
    if (tagged != ResultOk) {
      ClearSection();
      return tagged;
    }
    writtenSection_ = std::make_unique<XrbSectionEntry>(XrbSectionEntry{guid, offset, 0, 0, {}});
    openSection_ = writtenSection_.get();
    // This is where the length field begins, not the payload, which follows kXrbSectionFieldsSize
    // bytes later. A section at 6000 has its data position at 6016.
    dataPosition_ = offset + backup::kXrbSectionGuidSize;
    // Zeros hold the place of the length and item count until CommitSection knows them. A failure
    // to write them surfaces there too.
    const std::array<uint8_t, backup::kXrbSectionFieldsSize> fields{};
    Written(file_.Write(fields.data(), fields.size()));
    return ResultOk;
  });
}

uint32_t CFileAccess::OpenSection(const GUID& guid) {
  return core::Guarded([&]() -> uint32_t {
    if (sectionOpen_) {
      ClearSection();
      return ErrorAlreadyExists;
    }
    // The inner guard catches what is thrown as well, so that every failure in it runs through
    // ClearSection below.
    const uint32_t result = core::Guarded([&]() -> uint32_t {
      XrbSectionEntry* entry = FindSection(guid);
      if (entry == nullptr || entry->offset == 0) return ErrorBadSection;
      uint64_t size = 0;
      core::ThrowIfFailed(file_.Size(size));
      if (entry->offset > size) return ErrorBadSection;
      openSection_ = entry;
      openGuid_ = guid;
      sectionOpen_ = true;
      core::ThrowIfFailed(file_.Seek(entry->offset));
      GUID stored{};
      uint32_t done = 0;
      core::ThrowIfFailed(file_.Read(&stored, sizeof(stored), done));
      if (done != sizeof(stored) || !(stored == guid)) return ErrorBadSection;
      dataPosition_ = entry->offset + backup::kXrbSectionGuidSize;
      uint64_t length = 0;
      core::ThrowIfFailed(file_.Read(&length, sizeof(length), done));
      // An end that wraps around lies beyond the file as well.
      if (done != sizeof(length) || length > size || dataPosition_ > size - length) return ErrorBadSection;
      // The length counts from its own field, as CommitSection stores it. In a file of 1000 bytes
      // a data position of 900 and a length of 200 are refused above, because 900 exceeds 1000 -
      // 200.
      openSectionEnd_ = dataPosition_ + length;
      std::array<uint8_t, backup::kXrbSectionFieldsSize - sizeof(uint64_t)> skipped{};
      core::ThrowIfFailed(file_.Read(skipped.data(), skipped.size(), done));
      return ResultOk;
    });
    if (result != ResultOk) ClearSection();
    return result;
  });
}

uint32_t CFileAccess::CloseSection() {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_) return ResultOk;
    const uint32_t result = writtenSection_ ? CommitSection() : ResultOk;
    ClearSection();
    return result;
  });
}

uint32_t CFileAccess::CommitSection() {
  // A section whose bytes are not what it was given is not committed.
  if (sectionFailure_ != ResultOk) {
    CutOffSection();
    return sectionFailure_;
  }
  uint64_t end = 0;
  // The section ends at the current position, not at the end of the file, so the position must
  // stand behind the last payload byte; this is why ReadAt and WriteAt have to put it back.
  uint32_t result = file_.Position(end);
  std::array<uint8_t, sizeof(uint64_t) + sizeof(uint32_t)> fields{};
  // Counted from the length field, fields included: data position 6016 and end 6416 give 400.
  const uint64_t length = end - dataPosition_;
  std::memcpy(fields.data(), &length, sizeof(length));
  std::memcpy(fields.data() + sizeof(length), &writtenSection_->itemCount, sizeof(uint32_t));
  if (result == ResultOk) result = file_.Seek(dataPosition_);
  if (result == ResultOk) result = Written(file_.Write(fields.data(), fields.size()));
  if (result != ResultOk) {
    CutOffSection();
    return result;
  }
  writtenSection_->length = length;
  backup::FoldSectionIntoMasks(writtenSection_->guid, header_.masks);
  header_.sections.push_back(std::move(writtenSection_));
  // The next header starts where the last committed section ends.
  header_.headerOffset = end;
  return ResultOk;
}

// Returns to the first byte of the section's GUID and ends the file there: data position 6016 cuts
// at 6000. If the seek fails nothing is cut, as Truncate would act on another position.
void CFileAccess::CutOffSection() {
  if (file_.Seek(dataPosition_ - backup::kXrbSectionGuidSize) == ResultOk) file_.Truncate();
}

// Gives up a new section with all its bytes; one opened for reading is merely closed. A write
// failure stays remembered for the pass.
uint32_t CFileAccess::AbortSection() {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_) return ErrorUnexpected;
    if (writtenSection_) CutOffSection();
    ClearSection();
    return ResultOk;
  });
}

// Counts the section's fields too. A new section answers 0, since its length is set only at
// commit.
uint64_t CFileAccess::GetSectionLength() {
  if (!sectionOpen_ || openSection_ == nullptr) return ErrorUnexpected;
  return openSection_->length;
}

uint32_t CFileAccess::SetSectionItemCount(uint32_t count) {
  if (!sectionOpen_) return ErrorUnexpected;
  // A section read back keeps the count its file holds.
  if (writtenSection_) writtenSection_->itemCount = count;
  return ResultOk;
}

uint64_t CFileAccess::GetPosition() {
  uint64_t position = 0;
  return file_.Position(position) == ResultOk ? position : 0;
}

uint32_t CFileAccess::SetPosition(uint64_t position) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_ || position > SectionEnd()) return ErrorBadSection;
    return file_.Seek(position);
  });
}

// --- Sub-items ----------------------------------------------------------------

uint32_t CFileAccess::BeginSubItem(uint32_t id) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_ || openSection_ == nullptr) return ErrorUnexpected;
    const auto& listed = openSection_->subItems;
    // An id may occur once in a section, since FindSubItem and GetSubItemExtent take the first
    // match.
    if (std::any_of(listed.begin(), listed.end(), [&](const XrbSubItemEntry& entry) { return entry.id == id; })) {
      return ErrorAlreadyExists;
    }
    uint64_t position = 0;
    const uint32_t located = file_.Position(position);
    if (located != ResultOk) return located;
    // The offset is that of the id, with the payload 4 bytes on. The entry stays out of the
    // section's list until EndSubItem.
    currentSubItem_ = XrbSubItemEntry{id, position};
    currentSubItemBegun_ = true;
    Written(file_.Write(&id, sizeof(id)));
    return ResultOk;
  });
}

uint32_t CFileAccess::FindSubItem(uint32_t id) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_ || openSection_ == nullptr) return ErrorUnexpected;
    uint64_t position = 0;
    core::ThrowIfFailed(file_.Position(position));
    const auto& listed = openSection_->subItems;
    const auto found =
        std::find_if(listed.begin(), listed.end(), [&](const XrbSubItemEntry& entry) { return entry.id == id; });
    if (found == listed.end()) return ErrorNotFound;
    uint32_t stored = 0;
    uint32_t done = 0;
    // The id is read back from the file; a match leaves the position at the payload's first byte.
    if (file_.Seek(found->offset) == ResultOk && file_.Read(&stored, sizeof(stored), done) == ResultOk &&
        done == sizeof(stored) && stored == id) {
      currentSubItem_ = *found;
      // Marks a sub-item that is listed already, so EndSubItem does not list it twice.
      currentSubItemBegun_ = false;
      return ResultOk;
    }
    file_.Seek(position);
    return ErrorNotFound;
  });
}

uint32_t CFileAccess::EndSubItem() {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_ || openSection_ == nullptr) return ErrorUnexpected;
    if (currentSubItem_ && currentSubItemBegun_ && writtenSection_) {
      writtenSection_->subItems.push_back(*currentSubItem_);
    }
    currentSubItem_.reset();
    return ResultOk;
  });
}

// Abandons a begun sub-item: it never enters the section's list, and its id can be used again.
uint32_t CFileAccess::CloseSubItem() {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_ || openSection_ == nullptr) return ErrorUnexpected;
    // What follows overwrites the abandoned bytes; they are not cut off.
    if (currentSubItem_ && currentSubItemBegun_ && writtenSection_) file_.Seek(currentSubItem_->offset);
    currentSubItem_.reset();
    return ResultOk;
  });
}

uint32_t CFileAccess::GetSubItemExtent(uint32_t id, uint64_t* begin, uint64_t* end) {
  return core::Guarded([&]() -> uint32_t {
    if (begin == nullptr || end == nullptr) return ErrorBadArgument;
    if (!sectionOpen_ || openSection_ == nullptr) return ErrorUnexpected;
    const auto& listed = openSection_->subItems;
    const auto found =
        std::find_if(listed.begin(), listed.end(), [&](const XrbSubItemEntry& entry) { return entry.id == id; });
    if (found == listed.end()) return ErrorNotFound;
    const uint64_t sectionEnd = SectionEnd();
    // Sub-items store no length, so one ends where the next by offset begins, or at the section's
    // end. With sub-items at 100 and 400 and the end at 900, the payloads are 104 to 400 and 404
    // to 900.
    uint64_t stop = sectionEnd;
    for (const XrbSubItemEntry& other : listed) {
      if (other.offset > found->offset && other.offset < stop) stop = other.offset;
    }
    const uint64_t first = found->offset + sizeof(uint32_t);
    const uint64_t payloadStart = dataPosition_ + backup::kXrbSectionFieldsSize;
    // Listed offsets may not fit the section: the id has to lie inside its payload and end no
    // later than the next sub-item begins. An empty payload, first equal to stop, passes.
    if (found->offset < payloadStart || found->offset >= sectionEnd || first > stop) return ErrorBadSection;
    *begin = first;
    *end = stop;
    return ResultOk;
  });
}

uint32_t CFileAccess::GetSubItemIds(const GUID& guid, std::vector<uint32_t>& ids) {
  // Works from the header alone, without an open section. The ids are appended to what the vector
  // holds, and an unknown section adds none.
  return core::Guarded([&] {
    const XrbSectionEntry* entry = FindSection(guid);
    if (entry == nullptr) return;
    for (const XrbSubItemEntry& subItem : entry->subItems) ids.push_back(subItem.id);
  });
}

// --- Values -------------------------------------------------------------------

template <class T>
T CFileAccess::ReadValue() {
  // No open section also reads as 0, so a caller that must tell a missing value from a zero tests
  // with CountFits first.
  if (!sectionOpen_) return 0;
  // Bytes that could not be read count as 0.
  T value = 0;
  uint32_t done = 0;
  file_.Read(&value, sizeof(value), done);
  return value;
}

template <class T>
uint32_t CFileAccess::WriteValue(T value) {
  if (!sectionOpen_) return ErrorBadSection;
  return Written(file_.Write(&value, sizeof(value)) == ResultOk ? ResultOk : ErrorUnexpected);
}

uint8_t CFileAccess::ReadByte() { return ReadValue<uint8_t>(); }
uint16_t CFileAccess::ReadWord() { return ReadValue<uint16_t>(); }
uint32_t CFileAccess::ReadDWord() { return ReadValue<uint32_t>(); }
uint32_t CFileAccess::WriteByte(uint8_t value) { return WriteValue(value); }
uint32_t CFileAccess::WriteWord(uint16_t value) { return WriteValue(value); }
uint32_t CFileAccess::WriteDWord(uint32_t value) { return WriteValue(value); }

uint32_t CFileAccess::ReadBytes(uint32_t count, void* buffer) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_) return ErrorBadSection;
    // A count of 0 is refused, so callers test for empty data themselves.
    if (buffer == nullptr || count == 0) return ErrorBadArgument;
    uint32_t done = 0;
    return file_.Read(buffer, count, done) == ResultOk && done == count ? ResultOk : ErrorUnexpected;
  });
}

BSTR CFileAccess::ReadString() {
  if (!sectionOpen_) return nullptr;
  const uint16_t units = ReadWord();
  // Null means an empty string, no open section or no memory alike; ReadStringWithin tells them
  // apart.
  if (units == 0) return nullptr;
  BSTR text = SysAllocStringLen(nullptr, units);
  if (text != nullptr) ReadBytes(units * sizeof(char16_t), text);
  return text;
}

uint32_t CFileAccess::ReadStringWithin(BSTR* text) {
  if (text == nullptr) return ErrorBadArgument;
  *text = nullptr;
  if (!sectionOpen_) return ErrorBadSection;
  uint16_t units = 0;
  if (!CountFits(1, sizeof units)) return ErrorBadSection;
  const uint64_t position = GetPosition();
  // Peeks at the count without moving; ReadString below reads it again. A count of 5 needs 2 + 10
  // = 12 bytes left in the section.
  if (ReadAt(position, sizeof units, &units) != ResultOk) return ErrorBadSection;
  if (!CountFits(1, sizeof units + uint64_t{units} * sizeof(char16_t))) return ErrorBadSection;
  *text = ReadString();
  return units != 0 && *text == nullptr ? ErrorOutOfMemory : ResultOk;
}

bool CFileAccess::CountFits(uint64_t count, uint64_t itemBytes) {
  if (!sectionOpen_) return false;
  const uint64_t position = GetPosition();
  const uint64_t end = SectionEnd();
  if (position > end) return false;
  // Dividing avoids an overflow of count times size. With 10 bytes left and 4-byte items, 2 fit
  // and 3 do not.
  return itemBytes == 0 || count <= (end - position) / itemBytes;
}

uint64_t CFileAccess::SectionEnd() {
  // An opened section has a fixed end; a new one grows with the file. A size that cannot be read
  // gives 0, which makes the bound checks fail.
  if (!writtenSection_) return openSectionEnd_;
  uint64_t size = 0;
  return file_.Size(size) == ResultOk ? size : 0;
}

// Reads the fields in the order WriteItemRecordFields stores them. Strings already read are left
// with the caller when a later step fails.
uint32_t CFileAccess::ReadItemRecord(BSTR* folder, OSTRUM_FILE_INFO* info, void** content) {
  return core::Guarded([&]() -> uint32_t {
    if (folder == nullptr || info == nullptr || content == nullptr) return ErrorBadArgument;
    if (!sectionOpen_) return ErrorBadSection;
    uint32_t read = ReadStringWithin(folder);
    // An empty folder name ends the reading with ResultOk and a null folder; the rest is left
    // unread, so the caller has to look at the folder first.
    if (read != ResultOk || *folder == nullptr) return read;
    read = ReadStringWithin(&info->name);
    if (read != ResultOk) return read;
    // Checks the next four values, 16 bytes, at once, as ReadDWord would turn missing ones into 0.
    if (!CountFits(4, sizeof(uint32_t))) return ErrorBadSection;
    info->attributes = ReadDWord();
    info->modified.dwHighDateTime = ReadDWord();
    info->modified.dwLowDateTime = ReadDWord();
    info->size = ReadDWord();
    read = ReadStringWithin(&info->mimeType);
    if (read != ResultOk) return read;
    *content = nullptr;
    // The content cannot run past its section: no block for what is not there.
    const uint64_t position = GetPosition();
    const uint64_t end = SectionEnd();
    if (position > end || info->size > end - position) return ErrorBadSection;
    void* block = CoTaskMemAlloc(info->size);
    if (block == nullptr) {
      // Waits once for 3 seconds, in case memory is short only for a moment.
      Sleep(kContentRetryDelayMs);
      block = CoTaskMemAlloc(info->size);
    }
    if (block == nullptr) {
      // Still no memory: the content is read away in pieces of at most 64 KB, so that the position
      // moves on to the next record.
      std::vector<uint8_t> skipped(std::min(info->size, kSkipChunk));
      for (uint32_t left = info->size; left > 0;) {
        const uint32_t step = std::min(left, kSkipChunk);
        if (ReadBytes(step, skipped.data()) != ResultOk) break;
        left -= step;
      }
      return ErrorOutOfMemory;
    }
    *content = block;
    // The block is already the caller's, also when this read fails. ReadBytes is not asked for 0
    // bytes, which it refuses.
    return info->size == 0 ? ResultOk : ReadBytes(info->size, block);
  });
}

uint32_t CFileAccess::ReadAt(uint64_t offset, uint32_t count, void* buffer) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_) return ErrorBadSection;
    if (buffer == nullptr || count == 0) return ErrorBadArgument;
    uint64_t position = 0;
    core::ThrowIfFailed(file_.Position(position));
    uint32_t done = 0;
    uint32_t result = file_.Seek(offset);
    if (result == ResultOk) result = file_.Read(buffer, count, done);
    // Put back even after a failure, so reading elsewhere does not disturb a sequential reader or
    // writer.
    file_.Seek(position);
    if (result != ResultOk) return result;
    return done == count ? ResultOk : kReadShort;
  });
}

uint32_t CFileAccess::WriteBytes(uint32_t count, const void* buffer) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_) return ErrorBadSection;
    return Written(file_.Write(buffer, count));
  });
}

uint32_t CFileAccess::WriteString(const WCHAR* text) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_) return ErrorBadSection;
    const size_t units = platform::WideLength(text);
    // The count field cannot hold it: nothing is written, and the section
    // that misses it is not committed.
    if (units > backup::kXrbStringMaxUnits) return Written(ErrorBadArgument);
    // Empty text is stored as a count of 0, which ReadString gives back as null.
    const std::vector<uint8_t> bytes = StringBytes(text, units);
    return Written(file_.Write(bytes.data(), static_cast<uint32_t>(bytes.size())));
  });
}

uint32_t CFileAccess::WriteItemRecord(const WCHAR* folder, const OSTRUM_FILE_INFO* info, const void* content) {
  if (content == nullptr) return ErrorBadArgument;
  const uint32_t fields = WriteItemRecordFields(folder, info);
  return fields != ResultOk ? fields : WriteBytes(info->size, content);
}

uint32_t CFileAccess::WriteItemRecordFields(const WCHAR* folder, const OSTRUM_FILE_INFO* info) {
  return core::Guarded([&]() -> uint32_t {
    if (folder == nullptr || info == nullptr) return ErrorBadArgument;
    if (!sectionOpen_) return ErrorBadSection;
    core::ThrowIfFailed(WriteString(folder));
    // Single results are dropped from here on; Written has them, and CommitSection refuses a
    // section that misses a field.
    WriteString(info->name);
    WriteDWord(info->attributes);
    WriteDWord(info->modified.dwHighDateTime);
    WriteDWord(info->modified.dwLowDateTime);
    WriteDWord(info->size);
    return WriteString(info->mimeType);
  });
}

uint32_t CFileAccess::WriteAt(uint64_t offset, uint32_t count, const void* buffer) {
  return core::Guarded([&]() -> uint32_t {
    if (!sectionOpen_) return ErrorBadSection;
    if (buffer == nullptr) return ErrorBadArgument;
    uint64_t position = 0;
    // The position is restored below, because CommitSection takes it as the section's end.
    core::ThrowIfFailed(file_.Position(position));
    uint32_t result = file_.Seek(offset);
    if (result == ResultOk) result = file_.Write(buffer, count);
    file_.Seek(position);
    return Written(result);
  });
}
