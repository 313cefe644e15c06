/*
 * Carries a text message between the caller and the phone, one record per segment. Prepare has to
 * succeed before Store or Send: it gathers the service centre, recipient, alphabet and segments
 * that both of them only read. The segments, the encoded recipient and the parameters reply stay
 * owned by the message object, and the records handed to the phone merely point into them. In the
 * other direction, a read reply is turned into text, flag bits and an address, while the reply
 * structs release the blocks they were given.
 */
#include "content/qel/SmsExchange.h"

#include <algorithm>
#include <string>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsAddress.h"
#include "content/sms/SmsSegments.h"
#include "content/sms/SmsUserData.h"
#include "core/vesk/VeskCatalogue.h"
#include "platform/Memory.h"

namespace content::sms {

namespace {

constexpr uint8_t kTypeInternational = 0x11;
constexpr uint8_t kTypeUnknown = 0x01;
constexpr uint8_t kTypeAlphanumeric = 0x51;
// The concatenation header of a segment: length, element 0, its length, reference.
constexpr size_t kHeaderReferenceOctet = 3;

// One exchange per segment, in order; a failed one ends the message there,
// so that a later success never hides it.
template <class Exchange>
uint32_t ExchangeSegments(const SMS_SEGMENT* segments, uint8_t count, Exchange&& exchange) {
  // Earlier segments are not undone on a failure: if the second of three fails, the first has
  // already gone through and the third is never tried. A count of 0 runs no exchange and gives the
  // mapped ResultOk.
  uint32_t result = ResultOk;
  for (uint8_t i = 0; i < count && result == ResultOk; ++i) result = exchange(segments[i]);
  return MapSmsResult(result);
}

}  // namespace

LocationReply::LocationReply(uint8_t code, uint16_t location) {
  message.folder = code;
  message.location = location;
}

LocationReply::~LocationReply() {
  // The text is a BSTR and the other three blocks are task memory, so the two kinds need different
  // frees. Both accept null, which the zeroed message holds when the phone filled nothing in.
  SysFreeString(message.text);
  CoTaskMemFree(message.first);
  CoTaskMemFree(message.second);
  CoTaskMemFree(message.third);
}

RecordReply::RecordReply(uint8_t code, uint16_t location, uint32_t size) {
  message.size = size;
  message.location = location;
  message.folder = code;
  message.status = 1;
}

RecordReply::~RecordReply() {
  // The blocks have different pointer types, and the casts let one loop free them all. A plain
  // copy of the message shares these pointers and must not be used once this owner is gone.
  for (void* block : {static_cast<void*>(message.timeStamp), static_cast<void*>(message.spare),
                      static_cast<void*>(message.date), static_cast<void*>(message.firstAddress),
                      static_cast<void*>(message.secondAddress), static_cast<void*>(message.extra),
                      static_cast<void*>(message.userData)}) {
    CoTaskMemFree(block);
  }
}

void AppendSmsPartText(const SMS_RECORD_MSG& reply, std::vector<uint8_t>& text) {
  if (reply.userData == nullptr || reply.octets == 0) return;
  // The first octet of the user data counts the header octets after itself, hence the added 1: a
  // value of 5 means 6 octets to skip. Reading it is valid because an empty part has already
  // returned.
  const uint32_t header = (reply.firstOctet & SmsFirstOctetHeader) != 0 ? reply.userData[0] + 1u : 0u;
  // Both device codes of UCS-2 decode as UCS-2.
  const uint8_t dcs = reply.alphabet == SmsDeviceAlphabetUcs2Old ? SmsDeviceAlphabetUcs2 : reply.alphabet;
  uint32_t size = 0;
  void* decoded = nullptr;
  // The decoder takes a 16-bit octet count, so a larger one is capped at 65535 instead of wrapping
  // to a small number.
  DecodeUserData(header, dcs, reply.udl, static_cast<uint16_t>(std::min<uint32_t>(reply.octets, UINT16_MAX)),
                 reply.userData, &size, &decoded);
  const platform::TaskMemOwner<uint8_t> owned(static_cast<uint8_t*>(decoded));
  if (owned != nullptr) text.insert(text.end(), owned.get(), owned.get() + size);
}

uint32_t ReadPartFlags(const SMS_RECORD_MSG& reply) {
  // A device status without a case of its own keeps 6, the draft status. Device status 3, for
  // example, becomes 4, and both 2 and 5 become 2.
  uint32_t status = 6;
  switch (reply.deviceStatus) {
    case 1: status = 5; break;
    case 2:
    case 5: status = 2; break;
    case 3: status = 4; break;
    default: break;
  }
  uint32_t flags = status << MessageStatusShift;
  // Any other alphabet code leaves the alphabet bits and bits 0-3 at zero, so the caller sees only
  // the status.
  if (reply.alphabet == SmsDeviceAlphabetGsm) {
    flags |= SmsRecordAlphabetGsm | 1;
  } else if (reply.alphabet == SmsDeviceAlphabetUcs2Old || reply.alphabet == SmsDeviceAlphabetUcs2) {
    flags |= SmsRecordAlphabetUcs2 | 1;
  }
  return flags;
}

platform::BstrOwner DecodeOtherParty(const SMS_RECORD_MSG& reply) {
  const uint8_t* field = nullptr;
  uint32_t length = 0;
  // Slot 1 wins by its kind alone: when it is marked as the other party but has no octets, the
  // result is null and slot 2 is not tried.
  if (reply.firstKind == SmsAddressOtherParty) {
    field = reply.firstAddress;
    length = reply.firstLength;
  } else if (reply.secondKind == SmsAddressOtherParty) {
    field = reply.secondAddress;
    length = reply.secondLength;
  }
  if (field == nullptr || length == 0) return platform::BstrOwner(nullptr);
  SMS_ADDRESS decoded{};
  const platform::TaskMemOwner<WCHAR> text(DecodeSmsAddress(SmsAddressModeTp, length, field, &decoded));
  if (text == nullptr) return platform::BstrOwner(nullptr);
  // The copy is needed because callers own a BSTR while the decoder returns task memory. Running
  // out of memory is thrown, so that null keeps meaning that there is no readable address.
  platform::BstrOwner copy(SysAllocStringLen(text.get(), decoded.length));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

SmsOutgoingParts::Parameters::Parameters() { message.byte4 = SmsParametersByte4; }

SmsOutgoingParts::Parameters::~Parameters() {
  CoTaskMemFree(message.addressA);
  CoTaskMemFree(message.addressB);
  CoTaskMemFree(message.extra);
}

SmsOutgoingParts::~SmsOutgoingParts() {
  if (segments_ == nullptr) return;
  // Each segment's data is a block of its own and has to go before the array that points to it.
  for (uint8_t i = 0; i < count_; ++i) CoTaskMemFree(segments_[i].data);
  CoTaskMemFree(segments_);
}

uint32_t SmsOutgoingParts::Prepare(const SmsSend& send, BSTR address, const uint8_t* text, uint32_t textLength,
                                   uint8_t alphabet) {
  SMS_PARAMETERS_MSG& reply = parameters_.message;
  const uint32_t answer = send(VeskMsgSmsParameters, &reply);
  if (answer != ResultOk) return MapSmsResult(answer);
  // A reply without any address is refused here, before the recipient is encoded or the text is
  // split.
  if (reply.lengthA == 0 && reply.lengthB == 0 && reply.addressA == nullptr && reply.addressB == nullptr) {
    return MapSmsResult(ErrorBadArgument);
  }
  // Address A is preferred and B is the fallback. The pointer is borrowed from the parameters
  // reply, so centre_ stays valid only as long as parameters_ does.
  if (reply.lengthA != 0 && reply.addressA != nullptr) {
    centre_ = reply.addressA;
    centreLength_ = reply.lengthA;
  } else if (reply.lengthB != 0 && reply.addressB != nullptr) {
    centre_ = reply.addressB;
    centreLength_ = reply.lengthB;
  }

  if (address != nullptr) {
    const uint32_t length = SysStringLen(address);
    const ITEM_ADDRESS item{sizeof(ITEM_ADDRESS), AddressPhone, address};
    // An address that is not a number stays alphanumeric. A number is international when it starts
    // with a plus sign and of unknown type otherwise.
    uint8_t type = kTypeAlphanumeric;
    if (ValidatePhoneNumber(&item) == PhoneNumberNumeric) {
      type = length > 0 && address[0] == u'+' ? kTypeInternational : kTypeUnknown;
    }
    // Nothing goes out without its recipient: an address that does not
    // encode refuses the message.
    if (length > UINT8_MAX) return ErrorBadArgument;
    SMS_ADDRESS encoded{address, type, static_cast<uint8_t>(length), 0, 0};
    uint8_t* field = nullptr;
    if (EncodeSmsAddress(SmsAddressModeTp, &encoded, &addressLength_, &field) != SmsAddressOk) {
      return ErrorBadArgument;
    }
    address_.reset(field);
  }

  // The splitter takes the length in 16 bits, so 65536 bytes would reach it as 0.
  if (textLength > UINT16_MAX) return ErrorBadArgument;
  alphabet_ = alphabet;
  const auto* characters = reinterpret_cast<const WCHAR*>(text);
  if (characters != nullptr && textLength != 0) {
    // The choice reads the text within its length only.
    const std::u16string bounded(characters, textLength / sizeof(WCHAR));
    const uint16_t choice = ChooseSmsAlphabet(bounded.c_str());
    // The caller's alphabet survives only when there is no text or the choice gives neither of
    // these two answers.
    if (choice == SmsAlphabetFitsGsm) alphabet_ = SmsDeviceAlphabetGsm;
    if (choice == SmsAlphabetNeedsUcs2) alphabet_ = SmsDeviceAlphabetUcs2;
  }
  SplitTextIntoSegments(alphabet_, static_cast<uint16_t>(textLength), characters, &count_, &segments_);
  if (count_ == 0 || segments_ == nullptr) return ErrorBadArgument;
  if (count_ > 1) {
    firstOctet_ = SmsFirstOctetSplit;
    // The records carry the reference the segments' headers carry.
    reference_ = segments_[0].data[kHeaderReferenceOctet];
  }
  return ResultOk;
}

uint32_t SmsOutgoingParts::Store(const SmsSend& send, SMS_RECORD_MSG request, SMS_RECORD_MSG* last) const {
  request.firstOctet = firstOctet_;
  request.alphabet = alphabet_;
  request.reference = reference_;
  request.firstKind = SmsAddressOtherParty;
  request.firstLength = addressLength_;
  request.firstAddress = address_.get();
  request.secondKind = SmsAddressServiceCentre;
  request.secondLength = centreLength_;
  request.secondAddress = const_cast<uint8_t*>(centre_);
  return ExchangeSegments(segments_, count_, [&](const SMS_SEGMENT& segment) {
    // Each segment starts from a fresh copy of the request, so what the phone writes into one
    // record, such as the location it chose, does not leak into the next. Fields not set above,
    // such as the folder, stay as the caller gave them.
    SMS_RECORD_MSG part = request;
    part.udl = segment.length;
    part.octets = segment.size;
    part.userData = segment.data;
    const uint32_t stored = send(VeskMsgSmsStore, &part);
    // The record is handed out after a failed store as well. Its address and user data pointers
    // still belong to this object, so the caller must neither free them nor keep them longer than
    // it.
    if (last != nullptr) *last = part;
    return stored;
  });
}

uint32_t SmsOutgoingParts::Send(const SmsSend& send) const {
  // The send record wants a writable pointer, which this const method cannot give into its own
  // member. The local copy outlives every send, as all of them run inside the call below.
  uint8_t parameter = parameters_.message.byte15;
  return ExchangeSegments(segments_, count_, [&](const SMS_SEGMENT& segment) {
    SMS_SEND_MSG request{};
    request.byte4 = SmsSendByte4;
    request.byte6 = SmsSendByte6;
    request.firstOctet = firstOctet_;
    request.alphabet = alphabet_;
    request.reference = reference_;
    request.recipientKind = SmsAddressOtherParty;
    request.recipientLength = addressLength_;
    request.recipient = address_.get();
    request.centreKind = SmsAddressServiceCentre;
    request.centreLength = centreLength_;
    request.centre = const_cast<uint8_t*>(centre_);
    request.one = 1;
    request.parameter = &parameter;
    request.udl = segment.length;
    request.octets = segment.size;
    request.userData = segment.data;
    return send(VeskMsgSmsSend, &request);
  });
}

}  // namespace content::sms
