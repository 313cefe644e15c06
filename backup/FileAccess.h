// CFileAccess: reads and writes one backup container file. One object works
// on one file at a time, opened for reading or for writing (create or
// append); between Open and Close at most one section is open, and the value
// primitives move through the file from the current position while it is.
//
// Every operation catches what fails inside it and answers a result code;
// value reads outside an open section answer 0 or null. Not locked: one
// thread uses an object at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "RuvBackup.h"
#include "backup/ContainerFile.h"
#include "backup/XrbFile.h"
#include "outside/Ostrum.h"

// Open modes.
inline constexpr uint32_t FileAccessRead = 1;
inline constexpr uint32_t FileAccessCreate = 2;  // the file is truncated
inline constexpr uint32_t FileAccessAppend = 3;  // opened, or created when missing

class CFileAccess {
 public:
  CFileAccess() = default;
  CFileAccess(const CFileAccess&) = delete;
  CFileAccess& operator=(const CFileAccess&) = delete;
  // Closes the file without writing a header: a written file must be closed
  // with Close first.
  virtual ~CFileAccess() = default;

  uint32_t Open(const WCHAR* path, uint32_t mode);
  // Commits an open section and, after a write pass, writes the header and
  // points the signature block at it. Answers the first failure of that
  // commit; the file is closed in any case and the header strings, device
  // type and masks stay in the object.
  uint32_t Close();
  // The caller frees the strings with OstrumFreeString and the array with
  // CoTaskMemFree (DEFreeFileInfoStructure).
  uint32_t GetFileInfo(DE_FILE_INFO* info);
  // The second and third arguments cross: the second becomes header string 3,
  // the third string 2. A null string keeps the one held.
  uint32_t SetHeaderStrings(const WCHAR* string1, const WCHAR* string3, const WCHAR* string2, const WCHAR* string4,
                            const WCHAR* string5, uint32_t deviceType);

  // The first write of the last write pass that failed, in a section that
  // was then committed, cut off or aborted alike; 0 when none did. Kept
  // after Close until the next Open.
  uint32_t WriteFailure() const { return passFailure_; }
  // Whether the file's table lists the section.
  bool HasSection(const GUID& guid) const { return FindSection(guid) != nullptr; }

  uint32_t BeginSection(const GUID& guid);
  uint32_t OpenSection(const GUID& guid);
  uint32_t CloseSection();
  uint32_t AbortSection();
  // ErrorUnexpected as the value when no section is open; 0 for a section
  // being written.
  uint64_t GetSectionLength();
  uint32_t SetSectionItemCount(uint32_t count);
  uint64_t GetPosition();
  // Moves within the open section; ErrorBadSection when none is open or the
  // position lies beyond its end.
  uint32_t SetPosition(uint64_t position);
  // Where the open section's bytes end (the file's end while it is being
  // written); 0 when no section is open.
  uint64_t GetSectionEnd() { return sectionOpen_ ? SectionEnd() : 0; }

  uint32_t BeginSubItem(uint32_t id);
  uint32_t FindSubItem(uint32_t id);
  uint32_t EndSubItem();
  uint32_t CloseSubItem();
  // The bytes of the open section's sub-item `id` after its id field: up to
  // the next sub-item that begins after it, else to the section's end.
  // ErrorNotFound when the section lists no such sub-item.
  uint32_t GetSubItemExtent(uint32_t id, uint64_t* begin, uint64_t* end);
  bool IsSectionOpen() const { return sectionOpen_; }
  // Appends the ids of the listed section's sub-items; no section need be open.
  uint32_t GetSubItemIds(const GUID& guid, std::vector<uint32_t>& ids);

  uint8_t ReadByte();
  uint16_t ReadWord();
  uint32_t ReadDWord();
  uint32_t ReadBytes(uint32_t count, void* buffer);
  // A new BSTR the caller frees; null for an empty or absent string.
  BSTR ReadString();
  // The same, refusing with ErrorBadSection, before anything is allocated, a
  // string whose count would cross the open section's end.
  uint32_t ReadStringWithin(BSTR* text);
  // Whether `count` items of at least `itemBytes` each can still lie between
  // the current position and the open section's end.
  bool CountFits(uint64_t count, uint64_t itemBytes);
  // Reads an XrbFileRecord. The caller frees *folder, the record's name and
  // MIME type (SysFreeString) and *content (CoTaskMemFree).
  uint32_t ReadItemRecord(BSTR* folder, OSTRUM_FILE_INFO* info, void** content);
  uint32_t ReadAt(uint64_t offset, uint32_t count, void* buffer);
  uint32_t WriteByte(uint8_t value);
  uint32_t WriteWord(uint16_t value);
  uint32_t WriteDWord(uint32_t value);
  uint32_t WriteBytes(uint32_t count, const void* buffer);
  uint32_t WriteString(const WCHAR* text);
  // Writes an XrbFileRecord.
  uint32_t WriteItemRecord(const WCHAR* folder, const OSTRUM_FILE_INFO* info, const void* content);
  // Writes the fields of an XrbFileRecord before its content, for a content
  // that the caller then writes in pieces.
  uint32_t WriteItemRecordFields(const WCHAR* folder, const OSTRUM_FILE_INFO* info);
  uint32_t WriteAt(uint64_t offset, uint32_t count, const void* buffer);

 private:
  enum class Mode : uint32_t { None = 0, Read = 1, Write = 2 };

  uint32_t EmptyFile();
  uint32_t ReadHeader();
  uint32_t WriteHeader();
  uint32_t CommitSection();
  void CutOffSection();
  void ClearSection();
  backup::XrbSectionEntry* FindSection(const GUID& guid) const;
  // Keeps the first failure of a write inside a section being written, and
  // the pass's first.
  uint32_t Written(uint32_t result);
  template <class T>
  T ReadValue();
  template <class T>
  uint32_t WriteValue(T value);
  uint64_t SectionEnd();

  backup::ContainerFile file_;
  uint64_t dataPosition_ = 0;  // of the open section's length field
  backup::XrbHeader header_;
  GUID openGuid_{};
  bool sectionOpen_ = false;
  // The open section: the one being written (owned until it is committed)
  // or the table's own entry.
  backup::XrbSectionEntry* openSection_ = nullptr;
  std::unique_ptr<backup::XrbSectionEntry> writtenSection_;
  uint64_t openSectionEnd_ = 0;
  uint32_t sectionFailure_ = 0;
  uint32_t passFailure_ = 0;
  std::optional<backup::XrbSubItemEntry> currentSubItem_;
  bool currentSubItemBegun_ = false;
  Mode mode_ = Mode::None;
  // A write pass commits its header only over a file whose own header it read.
  bool headerReady_ = false;
};
