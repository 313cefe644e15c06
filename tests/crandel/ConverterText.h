// A text the converter made, freed whatever a test does.
#pragma once

#include <new>
#include <string>

#include "include/RuvContentAccess.h"
#include "platform/Memory.h"

namespace crandel_test {

struct ConverterText {
  VERSIT_DATA data{sizeof(VERSIT_DATA), 0, 0, nullptr};
  ConverterText() = default;
  ConverterText(const ConverterText&) = delete;
  ConverterText& operator=(const ConverterText&) = delete;
  ~ConverterText() { HeapFree(GetProcessHeap(), 0, data.text); }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(data.text), data.length); }
};

// Text of the test as the converter's input; valid while `text` is.
inline VERSIT_DATA VersitInput(const std::string& text) {
  return VERSIT_DATA{sizeof(VERSIT_DATA), 0, static_cast<uint32_t>(text.size()),
                     reinterpret_cast<uint8_t*>(const_cast<char*>(text.data()))};
}

// A text the by-name converter made for a PIM handler (global operator new).
struct PimConverterText {
  VERSIT_DATA data{sizeof(VERSIT_DATA), 0, 0, nullptr};
  PimConverterText() = default;
  PimConverterText(const PimConverterText&) = delete;
  PimConverterText& operator=(const PimConverterText&) = delete;
  ~PimConverterText() { ::operator delete(data.text); }
  std::string Text() const { return std::string(reinterpret_cast<const char*>(data.text), data.length); }
};

}  // namespace crandel_test
