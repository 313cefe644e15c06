// The text-message exchanges that the content-access class and the PIM
// handler of the phone's message store share: owners of the replies the
// layer fills, the decoding of a read part, and a message made ready to go
// out (service centre, encoded other party, segments) with its stores and
// sends. Each caller keeps its own records and allocator; these work on the
// phone's side only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "outside/VeskSms.h"
#include "platform/Owners.h"

struct SMS_SEGMENT;

namespace content::sms {

// One message to the phone over the caller's connection.
using SmsSend = std::function<uint32_t(uint32_t messageId, void* record)>;

// The string and blocks of a location reply, freed however the reply is left.
struct LocationReply {
  SMS_LOCATION_MSG message{};
  LocationReply(uint8_t code, uint16_t location);
  LocationReply(const LocationReply&) = delete;
  LocationReply& operator=(const LocationReply&) = delete;
  ~LocationReply();
};

// The blocks of a read reply. `size` is the read's first word: the record's
// size from the content classes, 0 from the PIM family.
struct RecordReply {
  SMS_RECORD_MSG message{};
  RecordReply(uint8_t code, uint16_t location, uint32_t size = SmsReadRecordSize);
  RecordReply(const RecordReply&) = delete;
  RecordReply& operator=(const RecordReply&) = delete;
  ~RecordReply();
};

// The text of one read part (UTF-16, or the bytes of 8-bit data) appended.
void AppendSmsPartText(const SMS_RECORD_MSG& reply, std::vector<uint8_t>& text);

// The status and alphabet bits of a record's flags (with bits 0-3 1 for a
// known alphabet) from a read part; the kind is the caller's.
uint32_t ReadPartFlags(const SMS_RECORD_MSG& reply);

// The other party of a read part: slot 1 when it names one, else slot 2;
// null when there is none or it does not decode.
platform::BstrOwner DecodeOtherParty(const SMS_RECORD_MSG& reply);

// A message made ready for the phone: parameters, centre, other party,
// alphabet and segments.
class SmsOutgoingParts {
 public:
  SmsOutgoingParts() = default;
  SmsOutgoingParts(const SmsOutgoingParts&) = delete;
  SmsOutgoingParts& operator=(const SmsOutgoingParts&) = delete;
  ~SmsOutgoingParts();

  // Asks the phone for its parameters, encodes the address (null for none)
  // and splits the text (`textLength` bytes of UTF-16) in `alphabet`, or in
  // the alphabet the text needs. 0, or the result code that refuses the
  // message before any part goes out.
  uint32_t Prepare(const SmsSend& send, BSTR address, const uint8_t* text, uint32_t textLength, uint8_t alphabet);

  // One store per segment with `request`'s fields and the parts' own; ends
  // at the first failure. The device result of the last store, mapped; the
  // last store's record (its location as the phone chose it) in `last`.
  uint32_t Store(const SmsSend& send, SMS_RECORD_MSG request, SMS_RECORD_MSG* last = nullptr) const;
  // One send per segment; ends at the first failure. Mapped.
  uint32_t Send(const SmsSend& send) const;

  uint8_t Count() const { return count_; }

 private:
  struct Parameters {
    SMS_PARAMETERS_MSG message{};
    Parameters();
    Parameters(const Parameters&) = delete;
    Parameters& operator=(const Parameters&) = delete;
    ~Parameters();
  };

  Parameters parameters_;
  const uint8_t* centre_ = nullptr;
  uint32_t centreLength_ = 0;
  platform::TaskMemOwner<uint8_t> address_;
  uint32_t addressLength_ = 0;
  uint8_t alphabet_ = 0;
  uint8_t firstOctet_ = SmsFirstOctetSingle;
  uint8_t reference_ = 0;
  uint8_t count_ = 0;
  SMS_SEGMENT* segments_ = nullptr;
};

}  // namespace content::sms
