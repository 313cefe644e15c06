// Helpers of the SMS codec tests: byte strings, owned codec output and a
// time zone set for the length of one test.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "content/sms/SmsPdu.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

namespace sms_test {

using Bytes = std::vector<uint8_t>;

inline Bytes Copy(const uint8_t* data, size_t size) { return data == nullptr ? Bytes{} : Bytes(data, data + size); }

struct PduFree {
  void operator()(SMS_PDU* pdu) const { SmsPduFree(pdu); }
};
using PduOwner = std::unique_ptr<SMS_PDU, PduFree>;

struct Decoded {
  uint8_t result;
  PduOwner pdu;
};
inline Decoded Decode(const Bytes& tpdu) {
  SMS_PDU* pdu = nullptr;
  const uint8_t result = SmsPduDecode(1, tpdu.data(), static_cast<uint32_t>(tpdu.size()), &pdu);
  return {result, PduOwner(pdu)};
}

struct Encoded {
  uint8_t result;
  Bytes tpdu;
};
inline Encoded Encode(const SMS_PDU* pdu) {
  uint8_t* tpdu = nullptr;
  uint32_t length = 0;
  const uint8_t result = SmsPduEncode(pdu, &tpdu, &length);
  const platform::TaskMemOwner<uint8_t> owned(tpdu);
  return {result, Copy(tpdu, length)};
}

// The characters of a decoded record's text field.
inline std::u16string Text(const WCHAR* text) { return text == nullptr ? std::u16string() : std::u16string(text); }

// Sets TZ for one scope and puts the process's zone back after it.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* current = std::getenv("TZ")) previous_ = current;
    ::setenv("TZ", zone, 1);
  }
  ~ScopedTimeZone() {
    if (previous_) {
      ::setenv("TZ", previous_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> previous_;
};

}  // namespace sms_test
