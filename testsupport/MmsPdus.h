// Byte strings of multimedia-message headers for the decoder's tests, the
// benchmark and the end-to-end reads.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace mms_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes joined;
  for (const Bytes& part : parts) joined.insert(joined.end(), part.begin(), part.end());
  return joined;
}

// A text with its terminator.
inline Bytes Z(std::string_view text) {
  Bytes bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}

// An m-retrieve.conf header as a phone stores a received message: From, two To
// addresses, a date and a subject, then a multipart.related content type.
inline Bytes RetrievedHeader(uint32_t date) {
  const auto d = [date](int shift) { return static_cast<uint8_t>(date >> shift); };
  return Join({{0x8C, 0x84},
               {0x98},
               Z("T-17"),
               {0x8D, 0x92},
               {0x89, 0x14, 0x80},
               Z("+4912345/TYPE=PLMN"),
               {0x85, 0x04, d(24), d(16), d(8), d(0)},
               {0x97},
               Z("+4967890/TYPE=PLMN"),
               {0x97},
               Z("bob@example.org"),
               {0x96, 0x07, 0xEA},
               Z("Hello"),
               {0x84, 0x19, 0xB3, 0x8A},
               Z("<s1>"),
               {0x89},
               Z("application/smil")});
}

}  // namespace mms_test
