/*
 * Adds sections and elements to the table with one rule of ownership: the caller's owner lets go
 * only after the vector has accepted the pointer. A failed add therefore neither leaks the object
 * nor frees it twice.
 */
#include "backup/qvb/SectionVectors.h"

#include <memory>
#include <new>

#include "core/MemoryHelpers.h"

CSubItemVector& CSectionVector::FindOrAdd(const GUID& section) {
  if (CSubItemVector* found = FindByGuid(section)) return *found;
  std::unique_ptr<CSubItemVector> created(new (std::nothrow) CSubItemVector);
  if (created == nullptr) throw uint32_t{ErrorOutOfMemory};
  if (const uint32_t result = AddGuid(&section, created.get()); result != ResultOk) throw result;
  return *created.release();
}

void CInfoIndexVector::FreeValue(Entry*, QVBInfoIndexItem* item) {
  SafeSysFreeString(item->name);
  SafeSysFreeString(item->folder);
  delete item;
}

void AddToSection(CSectionVector& sections, const GUID& section, unsigned long int key, QvbElementOwner& element) {
  // A section created here stays in the table, empty, if adding the element then fails.
  CSubItemVector& elements = sections.FindOrAdd(section);
  if (const uint32_t result = elements.Add(&key, element.get()); result != ResultOk) throw result;
  element.release();
}
