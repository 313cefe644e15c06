// The converter's section table: per section GUID, in the order of the
// section's first element, the elements that go into it; and the records of
// the phone-memory files' index item. Each vector owns its values.
#pragma once

#include <cstdint>

#include "backup/qvb/QvbRecords.h"
#include "core/VeskSecureVector.h"

class CSubItemVector : public CVeskSecureVector<unsigned long int, QVBElement> {
 public:
  ~CSubItemVector() override { Clear(); }

 protected:
  bool IsKeyEqual(const unsigned long int* wanted, const unsigned long int* candidate) override {
    return static_cast<uint32_t>(*wanted) == static_cast<uint32_t>(*candidate);
  }
  void FreeValue(Entry*, QVBElement* element) override { FreeQvbElement(element); }
};

class CSectionVector : public CVeskSecureVector<GUID, CSubItemVector> {
 public:
  ~CSectionVector() override { RemoveAll(); }

  CSubItemVector* FindByGuid(const GUID& section) { return FindByKey(&section); }
  // The section's vector, added at the end when it is not there yet.
  CSubItemVector& FindOrAdd(const GUID& section);
  uint32_t RemoveAll() { return Clear(); }

 protected:
  bool IsKeyEqual(const GUID* wanted, const GUID* candidate) override { return *wanted == *candidate; }
  void FreeValue(Entry*, CSubItemVector* elements) override {
    elements->Clear();
    delete elements;
  }
};

class CInfoIndexVector : public CVeskSecureVector<unsigned long int, QVBInfoIndexItem> {
 public:
  ~CInfoIndexVector() override { Clear(); }

 protected:
  bool IsKeyEqual(const unsigned long int* wanted, const unsigned long int* candidate) override {
    return static_cast<uint32_t>(*wanted) == static_cast<uint32_t>(*candidate);
  }
  void FreeValue(Entry*, QVBInfoIndexItem* item) override;
};

// Adds `element` under `key` at the end of `section`'s vector; the vector
// owns it from then on. Throws the failure, and the caller keeps the element.
void AddToSection(CSectionVector& sections, const GUID& section, unsigned long int key, QvbElementOwner& element);
