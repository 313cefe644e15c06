// Texts travel as a sender builds their parts and come back as a receiver
// reads them: through the splitter and the user-data decoder, and as the
// message-file writer builds TPDUs through the encoder and the decoder.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "content/sms/ConcatReference.h"
#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsPdu.h"
#include "content/sms/SmsSegments.h"
#include "content/sms/SmsUserData.h"
#include "testsupport/SmsTestSupport.h"

using namespace sms_test;

namespace {

// One text for both round trips. The received text differs from the sent one only where the GSM
// alphabet replaces letters it does not have, such as U+00C0 and U+03B1, which both come back as
// "A".
struct TextCase {
  const char* what;
  std::u16string text;
  std::u16string received;  // the text as the GSM alphabet maps it
  uint16_t alphabet;
};

std::u16string Repeat(const std::u16string& piece, size_t times) {
  std::u16string text;
  for (size_t index = 0; index < times; ++index) text += piece;
  return text;
}

// The long rows force several parts. The plain one is 21 x 20 = 420 septets, which needs three
// parts of at most 153. The surrogate row repeats four units 60 times, 480 octets, so its cuts
// fall at different places within the repeated piece.
const TextCase kTexts[] = {
    {"plain", u"hellohello", u"hellohello", SmsAlphabetFitsGsm},
    {"every default-alphabet sign", u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\n\u00D8\u00F8\r\u00C5\u00E5",
     u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\n\u00D8\u00F8\r\u00C5\u00E5", SmsAlphabetFitsGsm},
    {"extension characters", u"\u20AC^{}\\[~]|", u"\u20AC^{}\\[~]|", SmsAlphabetFitsGsm},
    {"transliterated letters", u"\u00C0\u03B1\u0141\u00F7\u00D7\u00DE", u"AALo*w", SmsAlphabetFitsGsm},
    {"long plain text", Repeat(u"The quick brown fox. ", 20), Repeat(u"The quick brown fox. ", 20),
     SmsAlphabetFitsGsm},
    {"long transliterated text", Repeat(u"\u0160koda \u017Elut\u00FD ", 25), Repeat(u"Skoda zluty ", 25),
     SmsAlphabetFitsGsm},
    {"UCS-2", u"\u4F60\u597D", u"\u4F60\u597D", SmsAlphabetNeedsUcs2},
    {"long UCS-2 with surrogate pairs", Repeat(u"\u4F60\U0001F600 ", 60), Repeat(u"\u4F60\U0001F600 ", 60),
     SmsAlphabetNeedsUcs2},
};

uint8_t DcsOf(uint16_t alphabet) { return alphabet == SmsAlphabetNeedsUcs2 ? 0x08 : 0x00; }

TEST(SmsRoundTrip, SegmentsReadBackThroughTheUserDataDecoder) {
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.what);
    // Stops here if the alphabet differs, since the coding chosen from it would make the later
    // comparison meaningless.
    ASSERT_EQ(ChooseSmsAlphabet(c.text.c_str()), c.alphabet);
    const uint8_t dcs = DcsOf(c.alphabet);
    uint8_t count = 0;
    SMS_SEGMENT* segments = nullptr;
    SplitTextIntoSegments(dcs, static_cast<uint16_t>(c.text.size() * 2), c.text.data(), &count, &segments);
    // The splitter allocates the array and each segment's data separately. This owner frees the
    // array alone, and the loop gives every data block an owner of its own.
    const platform::TaskMemOwner<SMS_SEGMENT> array(segments);
    std::u16string received;
    for (uint8_t index = 0; index < count; ++index) {
      const platform::TaskMemOwner<uint8_t> data(segments[index].data);
      // A text in several parts starts each part with a header whose first octet counts the rest:
      // 5 + 1 = 6 octets to skip. A single part has no header, and its first octet is text.
      const uint32_t header = count > 1 ? data.get()[0] + 1u : 0;
      uint32_t size = 0;
      void* text = nullptr;
      DecodeUserData(header, dcs, segments[index].length, static_cast<uint16_t>(segments[index].size), data.get(),
                     &size, &text);
      const platform::TaskMemOwner<WCHAR> owned(static_cast<WCHAR*>(text));
      ASSERT_NE(text, nullptr);
      // The decoder reports the size in bytes, and append wants UTF-16 units.
      received.append(owned.get(), size / 2);
    }
    EXPECT_EQ(received, c.received);
  }
}

TEST(SmsRoundTrip, MessageFilePartsReadBackThroughTheTpduCodec) {
  const ScopedTimeZone zone("UTC");
  for (const TextCase& c : kTexts) {
    SCOPED_TRACE(c.what);
    const uint8_t dcs = DcsOf(c.alphabet);
    Bytes units;
    uint32_t single = 0;
    uint32_t piece = 0;
    if (dcs == 0x00) {
      uint8_t* codes = nullptr;
      // The count is in GSM codes, not characters, since an extension character such as the euro
      // sign takes two. The pieces below are cut from these codes.
      const uint16_t count = UnicodeToGsm(c.text.data(), static_cast<uint16_t>(c.text.size()), &codes, nullptr);
      const platform::TaskMemOwner<uint8_t> owned(codes);
      units = Copy(codes, count);
      single = kSmsSingleSeptets;
      piece = kSmsSegmentSeptets;
    } else {
      // Takes the UTF-16 units as octets in memory order; swapping them to big-endian is left to
      // the encoder.
      const auto* bytes = reinterpret_cast<const uint8_t*>(c.text.data());
      units = Copy(bytes, c.text.size() * 2);
      single = kSmsSingleOctets;
      piece = kSmsSegmentOctets;
    }
    // The larger single size applies only when the whole text fits in one part; otherwise every
    // part gives up room for its header. The next line rounds up: 420 codes in pieces of 153 give
    // (420 + 152) / 153 = 3.
    const uint32_t step = units.size() <= single ? single : piece;
    const uint8_t total = static_cast<uint8_t>((units.size() + step - 1) / step);
    const uint8_t reference = total > 1 ? MakeConcatReference() : 0;
    std::u16string received;
    for (uint8_t number = 1; number <= total; ++number) {
      // Cuts come at fixed steps, without regard to surrogate pairs. With pieces of 67 units the
      // second cut falls after unit 134, between the halves of a pair, so the text comes out right
      // only if each part keeps its half and the parts are joined in order.
      const uint32_t start = (number - 1) * step;
      const uint32_t length = std::min<uint32_t>(step, static_cast<uint32_t>(units.size()) - start);
      const PduOwner part =
          MessageFilePart(SmsPduSubmit, dcs, units.data() + start, length, reference, total, number);
      const Encoded encoded = Encode(part.get());
      ASSERT_EQ(encoded.result, SmsCodecOk);
      const Decoded decoded = Decode(encoded.tpdu);
      ASSERT_EQ(decoded.result, SmsCodecOk);
      EXPECT_EQ(Text(decoded.pdu->address.text), u"+35856789123456789123");
      EXPECT_EQ(decoded.pdu->messageReference, reference);
      // Bit 2 of the first octet means TP-MMS in a DELIVER but TP-RD in a SUBMIT, so a writer that
      // set it here would be read as asking to reject duplicates.
      EXPECT_EQ(decoded.pdu->rejectDuplicates, 0) << "TP-MMS has no place in a SUBMIT's first octet";
      received += PartText(*decoded.pdu);
    }
    EXPECT_EQ(received, c.received);
  }
}

}  // namespace
