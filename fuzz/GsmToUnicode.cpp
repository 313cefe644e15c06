// Feeds arbitrary GSM codes to the code-to-text conversion. Every character
// it gives has an exact GSM form, so converting the text back must not
// transliterate or lose anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "content/sms/GsmAlphabet.h"
#include "platform/Memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT16_MAX) return 0;
  uint16_t count = static_cast<uint16_t>(size);
  WCHAR* text = GsmToUnicode(data, &count);
  if (text == nullptr) return 0;
  if (count == 0 || count > size) std::abort();
  uint8_t* codes = nullptr;
  uint8_t kind = 0;
  UnicodeToGsm(text, count, &codes, &kind);
  if (kind != GsmConversionExact) std::abort();
  CoTaskMemFree(codes);
  CoTaskMemFree(text);
  return 0;
}
