// The records of an old content file (".qvb") as the reader and parser hand
// them on: one element per item, the header copy, the index records and the
// parse result the converter keeps.
//
// Layout of the file, little-endian: u32 version (1 or 2: UTF-8 strings; 3:
// UTF-16LE strings), two counted strings (u32 count, then the characters),
// u32 item count, then the items: u32 kind, then for a folder (2) its path
// string, for a file (1) its path string, u32 length, the content and u32
// time in seconds since 1970.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "RuvBackup.h"
#include "platform/Types.h"

inline constexpr uint32_t QvbItemFile = 1;
inline constexpr uint32_t QvbItemFolder = 2;

inline constexpr uint32_t kQvbWideVersion = 3;
inline constexpr uint32_t kQvbLastVersion = 3;
// Names and folders taken from the file are cut to this many characters.
inline constexpr size_t kQvbMaxNameLength = 255;
// The size field of an element made from a phonebook entry.
inline constexpr uint32_t kQvbPhonebookElementSize = 56;

// Allocated zero-filled on the process heap; freed with FreeQvbElement.
struct QVBElement {
  uint32_t size;
  uint32_t kind;
  BSTR name;
  BSTR folder;
  uint8_t* data;  // process heap, `length` bytes
  uint32_t length;
  uint32_t time;
  uint64_t offset;  // of the content in the container being written
};
static_assert(sizeof(QVBElement) == 48);
static_assert(offsetof(QVBElement, name) == 8);
static_assert(offsetof(QVBElement, data) == 24);
static_assert(offsetof(QVBElement, offset) == 40);

struct QVBHeaderInfo {
  uint32_t version;
  BSTR firstDeviceString;
  BSTR secondDeviceString;
  BSTR language;
  uint32_t itemCount;
};

struct QVBInfoIndexItem {
  BSTR name;
  BSTR folder;
};

// Zero-initialised by its owner; the strings are released with FreeConvertInfo.
struct QVBConvertInfo {
  BSTR firstDeviceString;
  BSTR secondDeviceString;
  BSTR thirdString;  // always left null
  BSTR language;
  DE_ITEMS contents;
};

// A zeroed element, or null when the heap cannot supply one.
QVBElement* NewQvbElement();
// Releases the strings and the data, then the record; null is ignored.
void FreeQvbElement(QVBElement* element);
// Releases the strings and the data and zeroes the record, which stays.
void ClearQvbElement(QVBElement& element);
void FreeConvertInfo(QVBConvertInfo& info);

struct QvbElementFree {
  void operator()(QVBElement* element) const { FreeQvbElement(element); }
};
using QvbElementOwner = std::unique_ptr<QVBElement, QvbElementFree>;

namespace backup {

// A path split the way the old file's writer split Windows paths: "\" and
// "/" separate, a leading "X:" is the drive, the extension runs from the
// last dot of the last component (dot included).
struct WindowsPathParts {
  std::u16string_view drive;
  std::u16string_view folder;  // separator included
  std::u16string_view name;
  std::u16string_view extension;
};
WindowsPathParts SplitWindowsPath(std::u16string_view path);

// A BSTR of at most kQvbMaxNameLength characters of `text`; throws
// ErrorOutOfMemory when it cannot be had.
BSTR AllocQvbName(std::u16string_view text);

// The number at the start of a phone-memory file's name, read as an integer
// literal with base prefixes (decimal, 0x or 0X hexadecimal, leading 0
// octal; leading white space and a sign allowed), or nothing when the name
// does not begin with one.
struct LeadingNumber {
  bool present;
  uint32_t value;
};
LeadingNumber LeadingNumberOf(std::u16string_view name);

// (count × 10000) ÷ (total × 100), 0 for a total of 0; in 64 bits so that no
// item count of a hostile file can make the divisor 0.
uint32_t ConvertPercent(uint32_t count, uint32_t total);

}  // namespace backup
