// The stored form of a feature phone's contacts section, apart from the
// messages that fill it and the phone files its file fields carry: sub-item
// 0x302 (u16 record count; per record its u16 id, u8 field count and fields)
// and sub-item 0x301 (u32 entry count; per entry its u8 field count and
// fields). Every stored field is its u8 type and a value whose form the type
// and the sub-item give. A file field is stored in one of three forms: the
// type and an item record; 0xFE, the type and the file's phone path; or the
// type and u16 0, a file that could not be read.
//
// The readers give each record and entry back as the field array of a
// request and hand it to whoever stands for the phone. Nothing read is
// trusted: counts are bounded by the sub-item that holds them, and a value
// that would cross its end ends the reading with ErrorBadSection before
// anything more is allocated or sent.
#pragma once

#include <cstdint>

#include "backup/FileAccess.h"
#include "outside/VeskPhonebook.h"

namespace backup::qel {

inline constexpr uint32_t kPhonebookRecordsSubItem = 0x302;
inline constexpr uint32_t kPhonebookEntriesSubItem = 0x301;
// The details of the two parts' notifications.
inline constexpr uint32_t kPhonebookRecordsDetail = 8;
inline constexpr uint32_t kPhonebookEntriesDetail = 1;
// The first byte of a file field stored as its phone path.
inline constexpr uint8_t kStoredPathMarker = 0xFE;
// A stored entry or record counts its fields in a u8.
inline constexpr uint32_t kMostStoredFields = 0xFF;

enum class ContactsValueForm : uint8_t { NotStored, Text, TypedText, Number, File, AddressPart, Date };

// The stored form of a type in each sub-item; types outside its column are
// not stored. The address field 0x4A itself is stored as its parts.
ContactsValueForm RecordFormOf(uint8_t type);
ContactsValueForm EntryFormOf(uint8_t type);

// Whether a field of this type carries a BSTR, in a reply or a request.
bool HoldsPhonebookText(uint8_t type);

// Releases the texts of a field array (the text types, the six address
// parts of 0x4A), then the array (task memory).
void FreePhonebookFieldArray(PHONEBOOK_FIELD* fields, uint32_t count);

// A field array in task memory with the texts it holds, as a reply hands it
// out and as a restore sends it.
class PhonebookFields {
 public:
  PhonebookFields() = default;
  PhonebookFields(PHONEBOOK_FIELD* fields, uint32_t count) : fields_(fields), count_(count) {}
  ~PhonebookFields() { FreePhonebookFieldArray(fields_, count_); }
  PhonebookFields(const PhonebookFields&) = delete;
  PhonebookFields& operator=(const PhonebookFields&) = delete;

  // `count` zeroed elements of size PhonebookFieldSize; false when they
  // cannot be allocated.
  bool Allocate(uint32_t count);
  PHONEBOOK_FIELD* Get() const { return fields_; }

 private:
  PHONEBOOK_FIELD* fields_ = nullptr;
  uint32_t count_ = 0;
};

// Stands for the phone while the section is restored. The send operations
// answer 0 or the mapped failure, which they have reported.
class ContactsPhone {
 public:
  virtual bool Cancelled() const = 0;
  virtual void BeginRecords(uint16_t count) = 0;
  // Before the first entry is read: a failure ends the reading with it.
  virtual uint32_t BeginEntries(uint32_t count) = 0;
  // Reads the item record that follows itself, writes it as a phone file
  // (emptying its folder first when `clear`) and answers the id the phone
  // registered it under.
  virtual uint32_t RestoreFile(uint8_t type, bool clear, uint32_t* id) = 0;
  // A stored phone path: the id the phone has registered it under.
  virtual uint32_t RegisterPath(const WCHAR* path, uint32_t* id) = 0;
  virtual uint32_t SendRecord(uint16_t id, PHONEBOOK_FIELD* fields, uint8_t count) = 0;
  virtual uint32_t SendEntry(PHONEBOOK_FIELD* fields, uint8_t count) = 0;

 protected:
  ~ContactsPhone() = default;
};

struct ContactsOutcome {
  uint32_t last = 0;     // the class of the last record's result, or what ended the reading
  uint32_t restored = 0;  // records the phone took
};

// Sub-item 0x302 from the current position of `file` up to `end`: while no
// cancel is asked and no result stops (CDEHandlerBase::MapError), each
// record with at least one field read is sent. The first file field of the
// sub-item is written with its folder emptied, until one is written.
ContactsOutcome RestoreStoredRecords(CFileAccess& file, uint64_t end, ContactsPhone& phone);

// Sub-item 0x301 from the current position of `file` up to `end`: an entry
// count of 0 answers ErrorNotFound; then each entry of at least one field
// goes out in one write, its address parts joined in one field 0x4A and its
// type 0x43 value bounded by the records restored (dropped with none). A
// refused entry is passed over; the answer is 0, ErrorUnexpected when an
// entry was refused, or the code that stopped the reading.
uint32_t RestoreStoredEntries(CFileAccess& file, uint64_t end, uint32_t recordsRestored, ContactsPhone& phone);

}  // namespace backup::qel
