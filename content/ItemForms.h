// The two forms in which every content class takes and gives an item: its
// native record and the converter's versit text. What is alike in every class
// lives here once.
#pragma once

#include <cstdint>

#include "RuvContentAccess.h"
#include "outside/Crandel.h"

namespace content {

// True when the caller's output block is a VERSIT_DATA of the right size that
// holds nothing yet.
bool IsEmptyVersitOutput(const void* item);

// The caller's versit input, or null when its size is not a VERSIT_DATA's.
const VERSIT_DATA* SizedVersitInput(const void* item);

// Frees a versit text the class handed out and empties its record. Throws
// ErrorBadArgument for a record of the wrong size.
void FreeVersitItem(void* item);

// A native record being filled, made either by the class itself or by the
// converter, and freed by its maker's free on every way out.
template <typename Record, uint32_t ConverterKind, void (*FreeClassFields)(Record&)>
class WorkingRecord {
 public:
  enum class Owner { Class, Converter };

  WorkingRecord(Owner owner, const Record& initial) : owner_(owner), record_(initial) {}
  WorkingRecord(const WorkingRecord&) = delete;
  WorkingRecord& operator=(const WorkingRecord&) = delete;
  ~WorkingRecord() {
    if (owner_ == Owner::Converter) {
      FreeConverterData(ConverterKind, &record_);
    } else {
      FreeClassFields(record_);
    }
  }

  Record& Get() { return record_; }
  // The caller has taken the contents.
  void Release() { record_ = Record{}; }

 private:
  Owner owner_;
  Record record_;
};

}  // namespace content
