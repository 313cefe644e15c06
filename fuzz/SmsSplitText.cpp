// Splits arbitrary UTF-16 text (the first byte chooses the coding) into
// segments and reads every segment back as a receiver does: the joined texts
// must give the text again, as the GSM alphabet maps it, whatever falls on a
// segment boundary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsSegments.h"
#include "content/sms/SmsUserData.h"
#include "platform/Memory.h"

namespace {

// The text a receiver should read: for GSM 7-bit the text after its trip
// through the GSM alphabet.
std::vector<WCHAR> ExpectedText(uint8_t dcs, const std::vector<WCHAR>& text) {
  if (GetDcsAlphabet(dcs) != SmsAlphabetGsm7) return text;
  uint8_t* codes = nullptr;
  const uint16_t count = UnicodeToGsm(text.data(), static_cast<uint16_t>(text.size()), &codes, nullptr);
  uint16_t characters = count;
  WCHAR* converted = GsmToUnicode(codes, &characters);
  std::vector<WCHAR> expected(converted, converted + (converted == nullptr ? 0 : characters));
  CoTaskMemFree(converted);
  CoTaskMemFree(codes);
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 40000) return 0;
  const uint8_t dcs = data[0];
  std::vector<WCHAR> text((size - 1) / 2);
  if (!text.empty()) std::memcpy(text.data(), data + 1, text.size() * sizeof(WCHAR));
  // A zero unit ends a single segment's text; the splitter is not asked to keep it.
  for (WCHAR& unit : text) {
    if (unit == 0) unit = u' ';
  }
  uint8_t count = 0;
  SMS_SEGMENT* segments = nullptr;
  SplitTextIntoSegments(dcs, static_cast<uint16_t>(text.size() * 2), text.data(), &count, &segments);
  if (count == 0) return 0;
  std::vector<WCHAR> joined;
  for (uint8_t index = 0; index < count; ++index) {
    const SMS_SEGMENT& segment = segments[index];
    if (segment.size > kSmsMaxUserDataOctets) std::abort();
    const uint32_t header = count > 1 ? segment.data[0] + 1u : 0;
    uint32_t textSize = 0;
    void* part = nullptr;
    if (segment.data != nullptr) {
      DecodeUserData(header, dcs, segment.length, static_cast<uint16_t>(segment.size), segment.data, &textSize,
                     &part);
    }
    const auto* units = static_cast<const WCHAR*>(part);
    joined.insert(joined.end(), units, units + textSize / 2);
    CoTaskMemFree(part);
    CoTaskMemFree(segment.data);
  }
  CoTaskMemFree(segments);
  if (GetDcsAlphabet(dcs) != SmsAlphabet8Bit && joined != ExpectedText(dcs, text)) std::abort();
  return 0;
}
