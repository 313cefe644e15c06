// CQvbParser: drives the reader over one old content file, classes every
// item by its name and its content, converts phonebook items, applies the
// index of the phone-memory files, and leaves the surviving items in the
// converter's section table.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "backup/qvb/QvbReader.h"
#include "backup/qvb/QvbRecords.h"
#include "backup/qvb/SectionFilters.h"
#include "backup/qvb/SectionVectors.h"

class CQvbConverter;

class CQvbParser {
 public:
  CQvbParser() = default;
  CQvbParser(const CQvbParser&) = delete;
  CQvbParser& operator=(const CQvbParser&) = delete;
  ~CQvbParser() { Uninit(); }

  uint32_t Init();
  uint32_t SetNotifyTarget(CQvbConverter* converter);
  // Fills `sections` and `out`; the elements added before a failure stay in
  // `sections`. Called once per parser.
  uint32_t ParseQvbFile(const WCHAR* path, QVBConvertInfo* out, CSectionVector* sections);
  void Uninit();

  // What an item's name makes of it: class 1 with sub-class 0 (classed by
  // content), 1 ("PHONEBOOK") or 2 ("CALENDAR"); class 2 "InfoIndex", 3
  // "FolderIndex", 4 "Language", 5 "Zintra".
  struct ItemClass {
    uint32_t itemClass;
    uint32_t subClass;
  };
  static ItemClass ClassifyItemName(const WCHAR* name);
  // The section of a content; ErrorNotFound when no filter matches.
  uint32_t FindSection(const QVBElement& element, GUID* out);
  // The records of an index item, numbered from 0, added to `records`.
  static uint32_t ParseInfoIndex(const QVBElement& element, CInfoIndexVector* records);

 private:
  struct ParseState;

  void ParseItems(ParseState& state, CSectionVector& sections);
  void TakeFileItem(ParseState& state, QvbElementOwner element, CSectionVector& sections);
  void SetLanguage(const QVBElement& element);
  static void ApplyInfoIndex(const QVBElement* index, CSectionVector& sections);
  uint32_t FillConvertInfo(QVBConvertInfo* out, CSectionVector& sections);
  void PostProgress(uint32_t phase, uint32_t count, uint32_t total);

  CQvbConverter* target_ = nullptr;
  std::unique_ptr<CQvbReader> reader_;
  QVBHeaderInfo header_{};
  CVCalendarFilter calendarFilter_;
  CVCardFilter cardFilter_;
  CVMsgFilter messageFilter_;
  std::array<ISectionFilter*, 3> filters_{};
};
