/*
 * Decodes an SMS TPDU into a zeroed SMS_PDU record and encodes such a record back into octets.
 * Decoding runs a TpduReader over the input: the first octet sets the type and flags, the part for
 * that type reads the fixed fields in order, and ReadUserData then splits off the header and holds
 * the text. Encoding goes the same way through a TpduWriter, which reserves the length octet and
 * fills it once the user data is known. In a finished record userDataLength counts only the text,
 * without the header, while the length octet covers both.
 */
#include "content/sms/SmsPdu.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsTime.h"
#include "content/sms/SmsTaskMemory.h"
#include "content/sms/SmsUserData.h"
#include "platform/Memory.h"
#include "platform/Owners.h"

using namespace content::sms;

namespace {

constexpr uint8_t kMtiMask = 0x03;
constexpr uint8_t kReplyPathBit = 0x80;
constexpr uint8_t kHeaderIndicatorBit = 0x40;
constexpr uint8_t kStatusReportBit = 0x20;
constexpr uint8_t kMoreMessagesBit = 0x04;  // TP-RD in a SUBMIT
constexpr uint8_t kValidityFormatMask = 0x18;
constexpr uint8_t kEnhancedFormMask = 0x03;
constexpr uint8_t kEnhancedRelativeTime = 3;
constexpr uint32_t kEnhancedValidityOctets = 7;
// One element with an IEI, a length and a single data octet.
constexpr uint8_t kMinHeaderLength = 3;

bool IsReport(uint8_t type) { return type == SmsPduDeliverReport || type == SmsPduSubmitReport; }

// ---- Decoding ----

// The octets of one TPDU and the place reached; every read is checked first.
struct TpduReader {
  const uint8_t* data;
  uint32_t length;
  uint32_t position;

  // position never passes length, because every advance follows a check; this unsigned difference
  // would wrap otherwise.
  uint32_t Remaining() const { return length - position; }
  bool Has(uint32_t count) const { return Remaining() >= count; }
  const uint8_t* Here() const { return data + position; }
  bool Octet(uint8_t& out) {
    if (!Has(1)) return false;
    out = data[position++];
    return true;
  }
  bool TimeStamp(SMS_PDU_TIME& out) {
    if (!Has(kSmsTimeStampOctets)) return false;
    const StampTime time = ReadTimeStamp(Here());
    out = SMS_PDU_TIME{time.value, time.zone, {}};
    position += kSmsTimeStampOctets;
    return true;
  }
};

// The address must leave at least one octet after it.
uint8_t ReadAddress(TpduReader& reader, SMS_ADDRESS& address) {
  if (!reader.Has(1)) return SmsCodecTooShort;
  uint32_t used = 0;
  // On success used is smaller than what remains, which is what lets the position move without
  // another check. An address that fills the whole rest counts as SmsCodecBadAddress, not
  // SmsCodecTooShort.
  if (!ReadAddressField(SmsAddressModeTp, reader.Here(), reader.Remaining(), &address, &used) ||
      used >= reader.Remaining()) {
    return SmsCodecBadAddress;
  }
  reader.position += used;
  return SmsCodecOk;
}

// SmsPduType must be set already, since bit 0x04 is stored as moreMessages or as rejectDuplicates
// depending on it. validityFormat keeps its bits in place, unshifted, so it compares directly with
// the SmsVpf constants.
void ReadFirstOctet(uint8_t first, SMS_PDU& pdu) {
  pdu.userDataHeader = (first & kHeaderIndicatorBit) != 0;
  pdu.statusReport = (first & kStatusReportBit) != 0;
  if (pdu.SmsPduType == SmsPduDeliver || pdu.SmsPduType == SmsPduSubmit) {
    pdu.replyPath = (first & kReplyPathBit) != 0;
  }
  if (pdu.SmsPduType == SmsPduDeliver || pdu.SmsPduType == SmsPduStatusReport) {
    pdu.moreMessages = (first & kMoreMessagesBit) != 0;
  }
  if (pdu.SmsPduType == SmsPduSubmit) {
    pdu.rejectDuplicates = (first & kMoreMessagesBit) != 0;
    pdu.validityFormat = first & kValidityFormatMask;
  }
}

// A format that is none of the three has no octets here. The enhanced form takes 7 octets whatever
// it uses of them, so the position moves by 7 even when only the first matters.
bool ReadValidityPeriod(TpduReader& reader, SMS_PDU& pdu) {
  switch (pdu.validityFormat) {
    case SmsVpfRelative: return reader.Octet(pdu.validityOctet);
    case SmsVpfAbsolute: return reader.TimeStamp(pdu.timeStamp);
    case SmsVpfEnhanced: {
      if (!reader.Has(kEnhancedValidityOctets)) return false;
      const uint8_t* period = reader.Here();
      pdu.validityOctet = period[0];
      const uint8_t form = period[0] & kEnhancedFormMask;
      // Form 3 is converted by ReadEnhancedValidityTime, forms 1 and 2 store the next octet as it
      // stands, and form 0 leaves the value 0.
      if (form == kEnhancedRelativeTime) {
        pdu.timeStamp.value = ReadEnhancedValidityTime(period + 1);
      } else if (form != 0) {
        pdu.timeStamp.value = period[1];
      }
      reader.position += kEnhancedValidityOctets;
      return true;
    }
    default: return true;
  }
}

uint8_t ReadDeliver(TpduReader& reader, SMS_PDU& pdu) {
  if (const uint8_t result = ReadAddress(reader, pdu.address); result != SmsCodecOk) return result;
  // The && chain is the wire order and stops at the first octet that is absent, leaving later
  // fields zero.
  const bool complete = reader.Octet(pdu.pid) && reader.Octet(pdu.dcs) && reader.TimeStamp(pdu.timeStamp) &&
                        reader.Octet(pdu.userDataLength);
  return complete ? SmsCodecOk : SmsCodecTooShort;
}

uint8_t ReadSubmit(TpduReader& reader, SMS_PDU& pdu) {
  if (!reader.Octet(pdu.messageReference)) return SmsCodecTooShort;
  if (const uint8_t result = ReadAddress(reader, pdu.address); result != SmsCodecOk) return result;
  // ReadValidityPeriod depends on the format ReadFirstOctet took from the first octet, so ReadPart
  // calls that first.
  const bool complete = reader.Octet(pdu.pid) && reader.Octet(pdu.dcs) && ReadValidityPeriod(reader, pdu) &&
                        reader.Octet(pdu.userDataLength);
  return complete ? SmsCodecOk : SmsCodecTooShort;
}

uint8_t ReadStatusReport(TpduReader& reader, SMS_PDU& pdu) {
  if (!reader.Octet(pdu.messageReference)) return SmsCodecTooShort;
  if (const uint8_t result = ReadAddress(reader, pdu.address); result != SmsCodecOk) return result;
  if (!reader.TimeStamp(pdu.timeStamp) || !reader.TimeStamp(pdu.dischargeTime) ||
      !reader.Octet(pdu.failureOrStatus)) {
    return SmsCodecTooShort;
  }
  // A status report may end here. The fields below are present only when their indicator bit is
  // set; without SmsPiUdl the length stays 0 and no user data is read.
  if (!reader.Octet(pdu.parameterIndicator)) return SmsCodecOk;
  const uint8_t indicator = pdu.parameterIndicator;
  const bool complete = ((indicator & SmsPiPid) == 0 || reader.Octet(pdu.pid)) &&
                        ((indicator & SmsPiDcs) == 0 || reader.Octet(pdu.dcs)) &&
                        ((indicator & SmsPiUdl) == 0 || reader.Octet(pdu.userDataLength));
  return complete ? SmsCodecOk : SmsCodecTooShort;
}

uint8_t ReadPart(TpduReader& reader, SMS_PDU& pdu) {
  uint8_t first = 0;
  reader.Octet(first);
  ReadFirstOctet(first, pdu);
  switch (pdu.SmsPduType) {
    case SmsPduSubmit: return ReadSubmit(reader, pdu);
    case SmsPduStatusReport: return ReadStatusReport(reader, pdu);
    default: return ReadDeliver(reader, pdu);
  }
}

// Indicators 0 and 3 both read as a deliver. The decoder gives none of the report or command
// types, which share these values on the encoding side.
uint8_t TypeOfIndicator(uint8_t first) {
  switch (first & kMtiMask) {
    case 1: return SmsPduSubmit;
    case 2: return SmsPduStatusReport;
    default: return SmsPduDeliver;
  }
}

// The elements of a header of `header[0]` octets within `available` octets.
uint8_t ReadHeader(const uint8_t* header, uint32_t available, SMS_UDH_LIST* list) {
  const uint32_t length = header[0];
  // The length octet does not count itself, so a header of 5 takes 6 octets and available must be
  // at least 6.
  if (length < kMinHeaderLength || length >= available) return SmsCodecTooShort;
  const uint32_t end = 1 + length;
  uint32_t position = 1;
  // With 05 00 03 2A 02 01, end is 6; the element at 1 takes 2 + 3 octets and the walk stops at 6,
  // as it must. A single octet left over, or an element running past end, fails the test after the
  // loop.
  while (position + 2 <= end) {
    const uint8_t iei = header[position];
    const uint8_t elementLength = header[position + 1];
    if (IsKnownIei(iei)) {
      // Leaving the loop here keeps position below end, so the result is SmsCodecTooShort. Unknown
      // elements are stepped over and not stored.
      if (elementLength == 0 || position + 2 + elementLength > end) break;
      if (!ReplaceUdhElement(list, iei, header + position + 2, elementLength)) return SmsCodecBadArgument;
    }
    position += 2 + elementLength;
  }
  return position == end ? SmsCodecOk : SmsCodecTooShort;
}

// The septets after the header and its fill; false when memory runs out.
bool HoldSeptets(const uint8_t* ud, uint32_t octets, uint32_t headerOctets, SMS_PDU& pdu) {
  // userDataLength still counts the header's septets here and is passed on before it is cleared;
  // afterwards it counts the text alone, one septet to a byte.
  const std::vector<uint8_t> codes = SeptetsAfterHeader(ud, octets, pdu.userDataLength, headerOctets);
  pdu.userDataLength = 0;
  if (codes.empty()) return true;
  pdu.userData = NewZeroedTaskMemory(codes.size() + 1);
  if (pdu.userData == nullptr) return false;
  std::copy(codes.begin(), codes.end(), pdu.userData);
  pdu.userDataLength = static_cast<uint8_t>(codes.size());
  return true;
}

bool HoldBytes(const uint8_t* bytes, uint32_t count, SMS_PDU& pdu) {
  // Cleared first, so a failed allocation leaves no length without data.
  pdu.userDataLength = 0;
  if (count == 0) return true;
  pdu.userData = NewZeroedTaskMemory(count + 1);
  if (pdu.userData == nullptr) return false;
  std::memcpy(pdu.userData, bytes, count);
  pdu.userDataLength = static_cast<uint8_t>(count);
  return true;
}

bool HoldUcs2(const uint8_t* bytes, uint32_t count, SMS_PDU& pdu) {
  // An odd last octet is dropped: 5 octets give 2 units and a length of 4, since the length counts
  // bytes, not characters.
  const uint32_t units = count / 2;
  pdu.userDataLength = 0;
  if (units == 0) return true;
  pdu.userData = reinterpret_cast<uint8_t*>(NewTextOfBigEndianUnits(bytes, units));
  if (pdu.userData == nullptr) return false;
  pdu.userDataLength = static_cast<uint8_t>(units * 2);
  return true;
}

// The octets the record's TP-UDL claims for its user data.
uint32_t ClaimedUserDataOctets(const SMS_PDU& pdu) {
  // In the GSM alphabet TP-UDL counts septets, so 160 of them claim 140 octets; in the others it
  // counts octets.
  return GetDcsAlphabet(pdu.dcs) == SmsAlphabetGsm7 ? PackedOctets(pdu.userDataLength) : pdu.userDataLength;
}

uint8_t ReadUserData(const TpduReader& reader, SMS_PDU& pdu) {
  const uint8_t* ud = reader.Here();
  // A cut-off message is read as far as it goes; DecodeTpdu reports the missing octets afterwards.
  const uint32_t octets =
      std::min({reader.Remaining(), ClaimedUserDataOctets(pdu), static_cast<uint32_t>(kSmsMaxUserDataOctets)});
  uint32_t headerOctets = 0;
  if (pdu.userDataHeader) {
    // The octet count is checked first because ReadHeader reads ud[0] at once.
    const uint8_t result = octets == 0 ? SmsCodecTooShort : ReadHeader(ud, octets, pdu.headerElements);
    if (result != SmsCodecOk) {
      pdu.userDataLength = 0;
      return result;
    }
    // ReadHeader has ensured that the header fits in octets, so this start is at most one past the
    // last octet.
    headerOctets = ud[0] + 1u;
  }
  bool held = true;
  switch (GetDcsAlphabet(pdu.dcs)) {
    case SmsAlphabetGsm7: held = HoldSeptets(ud, octets, headerOctets, pdu); break;
    case SmsAlphabet8Bit:
      held = HoldBytes(ud + headerOctets, octets > headerOctets ? octets - headerOctets : 0, pdu);
      break;
    default: held = HoldUcs2(ud + headerOctets, octets > headerOctets ? octets - headerOctets : 0, pdu); break;
  }
  return held ? SmsCodecOk : SmsCodecBadArgument;
}

uint8_t DecodeTpdu(const uint8_t* tpdu, uint32_t length, SMS_PDU& pdu) {
  TpduReader reader{tpdu, length, 0};
  pdu.SmsPduType = TypeOfIndicator(tpdu[0]);
  pdu.reportKind = SmsReportPositive;
  if (const uint8_t result = ReadPart(reader, pdu); result != SmsCodecOk) return result;
  // Worked out before ReadUserData, which replaces the TP-UDL value in userDataLength with the
  // length of the text.
  const uint32_t claimed = ClaimedUserDataOctets(pdu);
  if (pdu.userDataLength != 0) {
    if (const uint8_t result = ReadUserData(reader, pdu); result != SmsCodecOk) return result;
  }
  // ReadUserData leaves the position at the first user data octet, so position plus claim is the
  // length the message should have. Too few and too many octets both give SmsCodecLengthMismatch,
  // with the record already filled. The 64-bit sum cannot wrap.
  return static_cast<uint64_t>(reader.position) + claimed == length ? SmsCodecOk : SmsCodecLengthMismatch;
}

// ---- Encoding ----

class TpduWriter {
 public:
  std::vector<uint8_t>& Octets() { return octets_; }
  void Octet(uint8_t value) { octets_.push_back(value); }
  bool TimeStamp(const SMS_PDU_TIME& time) {
    uint8_t stamp[kSmsTimeStampOctets];
    if (!WriteTimeStamp({time.value, time.zone}, stamp)) return false;
    octets_.insert(octets_.end(), stamp, stamp + kSmsTimeStampOctets);
    return true;
  }
  bool Address(const SMS_ADDRESS& address) {
    uint32_t size = 0;
    uint8_t* field = nullptr;
    // An address without text is written as an empty field of its type.
    if (address.text == nullptr) {
      Octet(0);
      Octet(address.typeOfAddress | 0x80);
      return true;
    }
    if (EncodeSmsAddress(SmsAddressModeTp, &address, &size, &field) != SmsAddressOk) return false;
    const platform::TaskMemOwner<uint8_t> owned(field);
    octets_.insert(octets_.end(), field, field + size);
    return true;
  }
  // Reserves the TP-UDL octet; its place.
  size_t LengthSlot() {
    // A place rather than a pointer, because the vector may move its octets as it grows.
    octets_.push_back(0);
    return octets_.size() - 1;
  }

 private:
  std::vector<uint8_t> octets_;
};

uint8_t FirstOctet(const SMS_PDU& pdu) {
  const uint8_t type = pdu.SmsPduType;
  // Relies on the numeric order of the type constants: the two deliver types, then the two submit
  // types, then status report and command.
  uint8_t first = type <= SmsPduDeliverReport ? 0 : type <= SmsPduSubmitReport ? 1 : 2;
  if (pdu.userDataHeader) first |= kHeaderIndicatorBit;
  if (IsReport(type)) return first;
  if (pdu.statusReport) first |= kStatusReportBit;
  if ((type == SmsPduDeliver || type == SmsPduSubmit) && pdu.replyPath) first |= kReplyPathBit;
  if ((type == SmsPduDeliver || type == SmsPduStatusReport) && pdu.moreMessages) first |= kMoreMessagesBit;
  if (type == SmsPduSubmit) {
    if (pdu.rejectDuplicates) first |= kMoreMessagesBit;
    first |= pdu.validityFormat & kValidityFormatMask;
  }
  return first;
}

bool WriteValidityPeriod(TpduWriter& writer, const SMS_PDU& pdu) {
  switch (pdu.validityFormat & kValidityFormatMask) {
    case SmsVpfRelative: writer.Octet(pdu.validityOctet); return true;
    case SmsVpfAbsolute: return writer.TimeStamp(pdu.timeStamp);
    case SmsVpfEnhanced: {
      // Octets not set below stay 0, so the field has its 7 octets in every form.
      uint8_t period[kEnhancedValidityOctets] = {pdu.validityOctet};
      const uint8_t form = pdu.validityOctet & kEnhancedFormMask;
      if (form == kEnhancedRelativeTime) {
        WriteEnhancedValidityTime(pdu.timeStamp.value, period + 1);
      } else if (form != 0) {
        period[1] = static_cast<uint8_t>(pdu.timeStamp.value);
      }
      writer.Octets().insert(writer.Octets().end(), period, period + kEnhancedValidityOctets);
      return true;
    }
    default: return true;
  }
}

// The fields TP-PI announces, in their order.
void WriteIndicatedFields(TpduWriter& writer, const SMS_PDU& pdu, std::optional<size_t>& lengthSlot) {
  if ((pdu.parameterIndicator & SmsPiPid) != 0) writer.Octet(pdu.pid);
  if ((pdu.parameterIndicator & SmsPiDcs) != 0) writer.Octet(pdu.dcs);
  // Without this bit lengthSlot stays empty and EncodeTpdu writes no user data at all.
  if ((pdu.parameterIndicator & SmsPiUdl) != 0) lengthSlot = writer.LengthSlot();
}

// Everything before the user data; the place of the TP-UDL octet when the
// layout carries user data.
bool WritePart(TpduWriter& writer, const SMS_PDU& pdu, std::optional<size_t>& lengthSlot) {
  writer.Octet(FirstOctet(pdu));
  switch (pdu.SmsPduType) {
    case SmsPduDeliver:
      if (!writer.Address(pdu.address)) return false;
      writer.Octet(pdu.pid);
      writer.Octet(pdu.dcs);
      if (!writer.TimeStamp(pdu.timeStamp)) return false;
      lengthSlot = writer.LengthSlot();
      return true;
    case SmsPduSubmit:
      writer.Octet(pdu.messageReference);
      if (!writer.Address(pdu.address)) return false;
      writer.Octet(pdu.pid);
      writer.Octet(pdu.dcs);
      if (!WriteValidityPeriod(writer, pdu)) return false;
      lengthSlot = writer.LengthSlot();
      return true;
    case SmsPduDeliverReport:
    case SmsPduSubmitReport:
      if (pdu.reportKind == SmsReportNegative) writer.Octet(pdu.failureOrStatus);
      writer.Octet(pdu.parameterIndicator);
      // The time stamp of a submit report stands between the indicator and the fields it
      // announces.
      if (pdu.SmsPduType == SmsPduSubmitReport && !writer.TimeStamp(pdu.timeStamp)) return false;
      WriteIndicatedFields(writer, pdu, lengthSlot);
      return true;
    case SmsPduStatusReport:
      writer.Octet(pdu.messageReference);
      if (!writer.Address(pdu.address) || !writer.TimeStamp(pdu.timeStamp) || !writer.TimeStamp(pdu.dischargeTime)) {
        return false;
      }
      writer.Octet(pdu.failureOrStatus);
      // An indicator of 0 is left out entirely, an ending ReadStatusReport accepts.
      if (pdu.parameterIndicator != 0) {
        writer.Octet(pdu.parameterIndicator);
        WriteIndicatedFields(writer, pdu, lengthSlot);
      }
      return true;
    default:
      writer.Octet(pdu.messageReference);
      writer.Octet(pdu.pid);
      writer.Octet(pdu.commandType);
      writer.Octet(pdu.messageNumber);
      if (!writer.Address(pdu.address)) return false;
      lengthSlot = writer.LengthSlot();
      return true;
  }
}

// The header octets: its length, then IEI, length and data of every known
// element in list order; none without a known element.
std::optional<std::vector<uint8_t>> HeaderOctets(const SMS_UDH_LIST* list) {
  // The first octet is held for the length, which is known only at the end and does not count
  // itself.
  std::vector<uint8_t> header(1, 0);
  for (const SMS_UDH_ELEMENT* element = FirstUdhElement(list); element != nullptr;
       element = NextUdhElement(list, element)) {
    if (!IsKnownIei(element->iei)) continue;
    header.push_back(static_cast<uint8_t>(element->iei));
    header.push_back(element->length);
    const uint8_t* data = UdhElementData(element);
    header.insert(header.end(), data, data + element->length);
    if (header.size() > kSmsMaxUserDataOctets) return std::nullopt;
  }
  // userDataHeader set without a known element in the list makes the whole encoding fail, rather
  // than sending an empty header.
  if (header.size() == 1) return std::nullopt;
  header[0] = static_cast<uint8_t>(header.size() - 1);
  return header;
}

// The header and user data after the TP-UDL octet, and that octet.
bool WriteUserData(TpduWriter& writer, const SMS_PDU& pdu, size_t lengthSlot) {
  std::vector<uint8_t> header;
  if (pdu.userDataHeader) {
    std::optional<std::vector<uint8_t>> built = HeaderOctets(pdu.headerElements);
    if (!built) return false;
    header = std::move(*built);
  }
  if (pdu.userDataLength != 0 && pdu.userData == nullptr) return false;
  std::vector<uint8_t>& octets = writer.Octets();
  const uint32_t headerOctets = static_cast<uint32_t>(header.size());
  uint32_t udl = 0;
  if (GetDcsAlphabet(pdu.dcs) == SmsAlphabetGsm7) {
    // The text starts on the septet boundary after the header and its fill bits.
    udl = HeaderSeptets(headerOctets) + pdu.userDataLength;
    if (PackedOctets(udl) > kSmsMaxUserDataOctets) return false;
    const size_t start = octets.size();
    octets.resize(start + PackedOctets(udl));
    PackAfterHeader(octets.data() + start, header.data(), headerOctets, pdu.userData, pdu.userDataLength);
  } else {
    udl = headerOctets + pdu.userDataLength;
    if (udl > kSmsMaxUserDataOctets) return false;
    octets.insert(octets.end(), header.begin(), header.end());
    const size_t start = octets.size();
    octets.resize(start + pdu.userDataLength, 0);
    if (GetDcsAlphabet(pdu.dcs) == SmsAlphabet8Bit) {
      std::copy_n(pdu.userData, pdu.userDataLength, octets.begin() + static_cast<std::ptrdiff_t>(start));
    } else {
      WriteBigEndianUnits(octets.data() + start, reinterpret_cast<const WCHAR*>(pdu.userData),
                          pdu.userDataLength / 2u, true);
    }
  }
  octets[lengthSlot] = static_cast<uint8_t>(udl);
  return true;
}

std::optional<std::vector<uint8_t>> EncodeTpdu(const SMS_PDU& pdu) {
  TpduWriter writer;
  std::optional<size_t> lengthSlot;
  if (!WritePart(writer, pdu, lengthSlot)) return std::nullopt;
  if (lengthSlot && !WriteUserData(writer, pdu, *lengthSlot)) return std::nullopt;
  return std::move(writer.Octets());
}

}  // namespace

// Zeroed memory gives null pointers and flags that are off; a record never comes out without its
// header list.
SMS_PDU* SmsPduNew() {
  auto* pdu = reinterpret_cast<SMS_PDU*>(NewZeroedTaskMemory(sizeof(SMS_PDU)));
  if (pdu == nullptr) return nullptr;
  pdu->headerElements = NewUdhList();
  if (pdu->headerElements == nullptr) {
    CoTaskMemFree(pdu);
    return nullptr;
  }
  return pdu;
}

SMS_PDU* SmsCodecNewPdu() { return SmsPduNew(); }

// The record owns its user data, header list and address text, so user data or text that a caller
// puts there must come from CoTaskMemAlloc.
void SmsPduFree(SMS_PDU* pdu) {
  if (pdu == nullptr) return;
  CoTaskMemFree(pdu->userData);
  FreeUdhList(pdu->headerElements);
  CoTaskMemFree(pdu->address.text);
  CoTaskMemFree(pdu);
}

void SmsCodecFreePdu(SMS_PDU* pdu) { SmsPduFree(pdu); }

// Once the arguments pass and memory is there, *out holds the record whatever the result, so the
// caller frees it with SmsPduFree after a failed decode too.
uint8_t SmsPduDecode(uint8_t /*reserved*/, const uint8_t* tpdu, uint32_t length, SMS_PDU** out) {
  if (out == nullptr) return SmsCodecBadArgument;
  *out = nullptr;
  if (tpdu == nullptr || length == 0) return SmsCodecBadArgument;
  SMS_PDU* pdu = SmsPduNew();
  if (pdu == nullptr) return SmsCodecBadArgument;
  *out = pdu;
  return DecodeTpdu(tpdu, length, *pdu);
}

uint8_t SmsPduEncode(const SMS_PDU* pdu, uint8_t** tpdu, uint32_t* length) {
  if (tpdu != nullptr) *tpdu = nullptr;
  if (length != nullptr) *length = 0;
  if (pdu == nullptr || tpdu == nullptr || length == nullptr) return SmsCodecBadArgument;
  // WritePart treats any type it does not name as a command, so others have to be stopped here.
  if (pdu->SmsPduType < SmsPduDeliver || pdu->SmsPduType > SmsPduCommand) return SmsCodecBadArgument;
  const std::optional<std::vector<uint8_t>> encoded = EncodeTpdu(*pdu);
  if (!encoded) return SmsCodecBadArgument;
  uint8_t* block = NewZeroedTaskMemory(encoded->size());
  if (block == nullptr) return SmsCodecBadArgument;
  std::memcpy(block, encoded->data(), encoded->size());
  *tpdu = block;
  *length = static_cast<uint32_t>(encoded->size());
  return SmsCodecOk;
}

uint8_t SmsCodecEncodePdu(const SMS_PDU* pdu, uint8_t** tpdu, uint32_t* length) {
  return SmsPduEncode(pdu, tpdu, length);
}

// Sets the element with IEI 0. The encoder writes it only when userDataHeader is set as well,
// which is left to the caller.
void SmsPduSetUdhElement(SMS_PDU* pdu, uint8_t /*reserved*/, const uint8_t* data, uint8_t length) {
  if (pdu == nullptr || data == nullptr || length == 0) return;
  if (pdu->headerElements == nullptr) pdu->headerElements = NewUdhList();
  if (pdu->headerElements != nullptr) ReplaceUdhElement(pdu->headerElements, 0, data, length);
}
