// What the first family's text-message classes share about the records they
// hand out: the check of an output record, the freeing of a record they
// filled, and a working record freed on every way out.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "content/qel/QelVeskSmsMessages.h"

// Frees the texts and address array of a record such a class filled.
void FreeSmsRecord(CA_SMS_DATA& record);

// The FreeItemData of the text-message classes: a native record of size 64
// or a vMessage of size 24 (another size: ErrorBadArgument is thrown); other
// formats hold nothing.
void FreeSmsItemData(uint32_t format, void* item);

// Whether a read may fill the caller's record: the size of its format and
// every other field empty.
bool IsEmptyOutput(uint32_t format, const void* item);

// A working record of the class or the converter, freed on every way out.
class WorkingRecord {
 public:
  enum class Owner { Class, Converter };
  explicit WorkingRecord(Owner owner) : owner_(owner) { record_.size = SmsRecordSize; }
  WorkingRecord(const WorkingRecord&) = delete;
  WorkingRecord& operator=(const WorkingRecord&) = delete;
  ~WorkingRecord();
  CA_SMS_DATA& Get() { return record_; }
  // The caller takes the contents.
  void Release() { record_ = CA_SMS_DATA{}; }

 private:
  Owner owner_;
  CA_SMS_DATA record_{};
};
