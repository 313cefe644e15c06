/*
 * Converts between the phone's message files and messages in memory. Reading fetches a file
 * through the caller's reader, takes the payload out from behind its header, decodes the TPDU and
 * collects text, flags, time stamp and address. Writing encodes the whole text first, cuts it into
 * pieces and wraps each piece in a TPDU that becomes one named file; the files are only returned,
 * and storing them is left to the caller. Failures come back as result codes in some places and
 * are thrown as uint32_t in others, so callers have to handle both.
 */
#include "content/qel/SmsMessageFiles.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "RuvResultCodes.h"
#include "content/RecordHelpers.h"
#include "content/qel/MessageFileHeader.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/sms/ConcatReference.h"
#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsSegments.h"
#include "platform/Folders.h"
#include "platform/Memory.h"

namespace {

constexpr uint32_t kImportPauseSinglePartMs = 200;
constexpr uint32_t kImportPauseSplitMs = 1000;
constexpr uint8_t kTypeInternational = 0x11;
constexpr uint8_t kTypeUnknown = 0x01;
constexpr uint8_t kTypeAlphanumeric = 0x51;
constexpr uint8_t kValidityRelative = 0x10;
constexpr uint8_t kValidityLongest = 0xFF;
constexpr uint8_t kConcatElementLength = 3;
constexpr uint32_t kMaxParts = 255;
constexpr char16_t kDefaultSmsAddress[] = u"+35856789123456789123";
constexpr DWORD kSettingCharacters = 64;
// The coding bits of a read record (flags bits 0-7).
constexpr uint32_t kCodingGsm = SmsRecordAlphabetGsm | 1;
// Bits 0-3 are 2 for raw data and 1 for the two text alphabets, which makes this 0x22 beside 0x11
// for GSM and 0x41 for UCS-2.
constexpr uint32_t kCoding8Bit = SmsRecordAlphabet8Bit | 2;
constexpr uint32_t kCodingUcs2 = SmsRecordAlphabetUcs2 | 1;

struct PduFree {
  void operator()(SMS_PDU* pdu) const { SmsPduFree(pdu); }
};
using PduOwner = std::unique_ptr<SMS_PDU, PduFree>;

PduOwner DecodePayload(const std::vector<uint8_t>& payload) {
  SMS_PDU* decoded = nullptr;
  const uint8_t result = SmsPduDecode(0, payload.data(), static_cast<uint32_t>(payload.size()), &decoded);
  // Ownership is taken before the result is checked, so a PDU handed back along with an error is
  // still freed.
  PduOwner owned(decoded);
  if (result != SmsCodecOk) return nullptr;
  return owned;
}

// The text of one part appended to `text`; its coding bits.
uint32_t AppendPduText(const SMS_PDU& pdu, std::vector<uint8_t>& text) {
  // A part without user data adds neither text nor coding bits.
  if (pdu.userDataLength == 0 || pdu.userData == nullptr) return 0;
  switch (GetDcsAlphabet(pdu.dcs)) {
    case SmsAlphabetGsm7: {
      // The count goes in as GSM codes and comes out as UTF-16 units, so the byte length below
      // must use the updated value. A failed conversion adds no text but still reports the GSM
      // coding.
      uint16_t count = pdu.userDataLength;
      const platform::TaskMemOwner<WCHAR> characters(GsmToUnicode(pdu.userData, &count));
      if (characters == nullptr) return kCodingGsm;
      const auto* bytes = reinterpret_cast<const uint8_t*>(characters.get());
      text.insert(text.end(), bytes, bytes + count * sizeof(WCHAR));
      return kCodingGsm;
    }
    case SmsAlphabet8Bit:
      text.insert(text.end(), pdu.userData, pdu.userData + pdu.userDataLength);
      return kCoding8Bit;
    default:
      // An odd last byte is dropped, so 7 bytes add 6, because half a unit would shift the text of
      // every part appended after it.
      text.insert(text.end(), pdu.userData, pdu.userData + (pdu.userDataLength & ~1u));
      return kCodingUcs2;
  }
}

// The PDU type lands in bits 12-15, so type 1 gives 0x1000. MakeSmsExchangeFiles takes it back out
// with SmsRecordKind.
uint32_t KindFlags(const SMS_PDU& pdu) { return static_cast<uint32_t>(pdu.SmsPduType) << SmsRecordKindShift; }

platform::BstrOwner CopyText(const WCHAR* text, size_t length) {
  platform::BstrOwner copy(SysAllocStringLen(text, static_cast<UINT>(length)));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  return copy;
}

// The message's recipient: its address when it has a non-empty one.
const WCHAR* RecipientOf(const SmsFileMessage& message) {
  // A missing address and an empty one both give null, and so both lead to the default address.
  // The pointer is borrowed from the message.
  if (message.recipient == nullptr) return nullptr;
  const BSTR text = message.recipient->address;
  return text != nullptr && SysStringLen(text) != 0 ? text : nullptr;
}

// What a message's text becomes: the alphabet of its parts and each part's
// user data as the codec holds it (GSM codes, UTF-16 units or bytes).
struct EncodedText {
  // The value decides which buffer is filled: units for UCS-2, data otherwise. The start and count
  // of a piece are indexes into that buffer.
  uint8_t dcs = SmsAlphabetGsm7;
  std::vector<uint8_t> data;           // codes or bytes
  std::u16string units;                // UCS-2
  std::vector<SmsTextPiece> pieces;
};

EncodedText EncodeText(const SmsFileMessage& message) {
  EncodedText encoded;
  const bool hasText = message.text != nullptr && message.textLength != 0;
  if ((message.flags & SmsRecordAlphabetMask) == SmsRecordAlphabet8Bit) {
    // Data stays data: its bytes go out unchanged.
    encoded.dcs = SmsAlphabet8Bit;
    if (hasText) encoded.data.assign(message.text, message.text + message.textLength);
    encoded.pieces = SmsOctetPieces(static_cast<uint32_t>(encoded.data.size()));
    return encoded;
  }
  std::u16string text;
  // The length is in bytes, so an odd last byte is left out of the text.
  if (hasText) text.assign(reinterpret_cast<const char16_t*>(message.text), message.textLength / sizeof(WCHAR));
  if (!text.empty() && ChooseSmsAlphabet(text.c_str()) == SmsAlphabetNeedsUcs2) {
    encoded.dcs = SmsAlphabetUcs2;
    encoded.units = std::move(text);
    encoded.pieces = SmsUnitPieces(encoded.units.data(), static_cast<uint32_t>(encoded.units.size()));
    return encoded;
  }
  // An empty text goes out as one space.
  if (text.empty()) text = u" ";
  // UnicodeToGsm counts in 16 bits, so a longer text is refused here instead of being cut short by
  // the cast.
  if (text.size() > UINT16_MAX) throw uint32_t{ErrorBadArgument};
  uint8_t* converted = nullptr;
  const uint16_t count = UnicodeToGsm(text.data(), static_cast<uint16_t>(text.size()), &converted, nullptr);
  const platform::TaskMemOwner<uint8_t> codes(converted);
  if (count == 0 || codes == nullptr) throw uint32_t{ErrorBadArgument};
  encoded.data.assign(codes.get(), codes.get() + count);
  // The pieces are cut from the converted codes and not from the characters, since one character,
  // such as the euro sign, can take two codes in the GSM alphabet.
  encoded.pieces = SmsSeptetPieces(encoded.data.data(), count);
  return encoded;
}

// The user data of one piece in new task memory, zero-terminated as the codec keeps it.
uint8_t* PieceData(const EncodedText& encoded, const SmsTextPiece& piece, uint8_t& length) {
  const bool units = encoded.dcs == SmsAlphabetUcs2;
  // A UCS-2 piece counts units of two bytes, so 70 units need 140 bytes in a block of 142. The
  // length is returned in a single octet, which limits such a piece to 127 units.
  const uint32_t bytes = units ? piece.count * 2 : piece.count;
  auto* block = static_cast<uint8_t*>(CoTaskMemAlloc(bytes + 2));
  if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
  std::memset(block, 0, bytes + 2);
  if (units) {
    std::memcpy(block, encoded.units.data() + piece.start, bytes);
  } else {
    std::memcpy(block, encoded.data.data() + piece.start, bytes);
  }
  length = static_cast<uint8_t>(bytes);
  return block;
}

WCHAR* TaskCopy(const std::u16string& text) {
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = 0;
  return copy;
}

void SetPduAddress(SMS_PDU& pdu, const SmsFileMessage& message) {
  const WCHAR* recipient = RecipientOf(message);
  // The default address stands in for a missing recipient and goes out as international whatever
  // it contains, because the number check below only looks at a recipient the message really has.
  const std::u16string text = recipient != nullptr ? std::u16string(recipient) : DefaultSmsAddress();
  uint8_t type = kTypeInternational;
  if (recipient != nullptr) {
    // An address that is no number keeps its letters.
    type = kTypeAlphanumeric;
    if (ValidatePhoneNumber(message.recipient) == PhoneNumberNumeric) {
      // Reading the first character is valid because RecipientOf never returns an empty address.
      type = text[0] == u'+' ? kTypeInternational : kTypeUnknown;
    }
  }
  // The length field is one octet. Checking before the copy means that nothing has been allocated
  // when the address is refused.
  if (text.size() > UINT8_MAX) throw uint32_t{ErrorBadArgument};
  pdu.address.text = TaskCopy(text);
  pdu.address.typeOfAddress = type;
  pdu.address.length = static_cast<uint8_t>(text.size());
}

// The file's TPDU, or null when it has none or it does not decode; the
// failure of the read or of the header is thrown back as the answer.
PduOwner ReadPart(const MessageFileReader& read, const WCHAR* name, std::vector<uint8_t>& file, uint32_t& answer) {
  // Null with ResultOk in the answer means a file without a usable TPDU, while null with another
  // code means that the read or the header failed. The raw file is left with the caller, who still
  // needs it for the address in the header.
  answer = read(name, file);
  if (answer != ResultOk) return nullptr;
  std::vector<uint8_t> payload;
  answer = ReadMessageFilePayload(static_cast<uint32_t>(file.size()), file.data(), payload);
  if (answer != ResultOk || payload.empty()) return nullptr;
  return DecodePayload(payload);
}

}  // namespace

std::u16string DefaultSmsAddress() {
  WCHAR value[kSettingCharacters] = {};
  const DWORD length = GetEnvironmentVariableW(u"RUVAPI_DEFAULT_SMS_ADDRESS", value, kSettingCharacters);
  // The call returns 0 for an unset or empty variable and the size it needs when the buffer is too
  // small. A value of up to 63 characters is therefore used, and a longer one falls back to the
  // built-in address.
  if (length == 0 || length >= kSettingCharacters) return kDefaultSmsAddress;
  return std::u16string(value, length);
}

uint32_t ReadSmsFileContent(const MessageFileReader& read, const WCHAR* name, SmsFileContent& content) {
  std::vector<uint8_t> file;
  uint32_t answer = ResultOk;
  const PduOwner pdu = ReadPart(read, name, file, answer);
  // The answer may be ResultOk here. The content is then left as it was, and its decoded field
  // tells the caller that nothing was read.
  if (pdu == nullptr) return answer;
  content.decoded = true;
  const uint32_t coding = AppendPduText(*pdu, content.text);
  content.flags = KindFlags(*pdu) | ParseMessageFileName(name).status << MessageStatusShift | coding;
  content.timeStamp = pdu->timeStamp;
  ReadMessageFileAddress(static_cast<uint32_t>(file.size()), file.data(), content.address);
  return ResultOk;
}

uint32_t ReadSmsPartsContent(const MessageFileReader& read, const std::vector<platform::BstrOwner>& names,
                             SmsFileContent& content) {
  const std::u16string defaultAddress = DefaultSmsAddress();
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<uint8_t> file;
    uint32_t answer = ResultOk;
    const PduOwner pdu = ReadPart(read, names[i].get(), file, answer);
    // Only a failed read or header ends the message. A part whose payload is empty or does not
    // decode adds no text and the loop goes on.
    if (answer != ResultOk) return ErrorBadArgument;
    const uint32_t coding = pdu != nullptr ? AppendPduText(*pdu, content.text) : 0;
    // Later parts contribute their text only; everything below comes from the first name and file.
    if (i != 0) continue;
    content.decoded = pdu != nullptr;
    content.flags = ParseMessageFileName(names[i].get()).status << MessageStatusShift | coding;
    if (pdu != nullptr) content.timeStamp = pdu->timeStamp;
    ReadMessageFileAddress(static_cast<uint32_t>(file.size()), file.data(), content.address);
    if (content.address == nullptr && pdu != nullptr && pdu->address.text != nullptr && pdu->address.length != 0 &&
        std::u16string(pdu->address.text) != defaultAddress) {
      // The stand-in recipient of a message written without one is no address.
      content.address = CopyText(pdu->address.text, std::char_traits<char16_t>::length(pdu->address.text));
    }
    // The kind is set only when an address was found; without one, bits 12-15 stay 0, unlike in
    // ReadSmsFileContent.
    if (content.address != nullptr && pdu != nullptr) content.flags |= KindFlags(*pdu);
  }
  return ResultOk;
}

uint32_t MakeSmsExchangeFiles(const SmsFileMessage& message, MessageFileNameFields name,
                              std::vector<MessageExchangeFile>& files) {
  const EncodedText encoded = EncodeText(message);
  const size_t count = encoded.pieces.size();
  // Part number and part count each travel in one octet, hence the limit of 255.
  if (count == 0 || count > kMaxParts) return ErrorBadArgument;
  // All parts share this one reference, which goes into the file name, the header element and the
  // PDU. A message that fits one part uses 0 and gets no header element.
  const uint8_t reference = count > 1 ? MakeConcatReference() : 0;
  name.kind = MessageFileKindText;
  name.reference = reference;
  name.partCount = static_cast<uint8_t>(count);
  name.recipient = RecipientOf(message);
  for (size_t i = 0; i < count; ++i) {
    PduOwner pdu(SmsPduNew());
    if (pdu == nullptr) throw uint32_t{ErrorOutOfMemory};
    const auto number = static_cast<uint8_t>(i + 1);
    pdu->SmsPduType = static_cast<uint8_t>(SmsRecordKind(message.flags));
    pdu->reportKind = SmsReportPositive;
    pdu->dcs = encoded.dcs;
    // Set on every part but the last: three parts carry 1, 1 and 0.
    pdu->moreMessages = count > 1 && number != count ? 1 : 0;
    if (count > 1) {
      // The second of three parts with reference 42 carries 42, 3, 2.
      const uint8_t element[kConcatElementLength] = {reference, static_cast<uint8_t>(count), number};
      pdu->userDataHeader = 1;
      SmsPduSetUdhElement(pdu.get(), 0, element, kConcatElementLength);
    }
    pdu->validityFormat = kValidityRelative;
    pdu->validityOctet = kValidityLongest;
    pdu->messageReference = reference;
    SetPduAddress(*pdu, message);
    pdu->userData = PieceData(encoded, encoded.pieces[i], pdu->userDataLength);
    uint8_t* tpdu = nullptr;
    uint32_t length = 0;
    const uint8_t result = SmsPduEncode(pdu.get(), &tpdu, &length);
    const platform::TaskMemOwner<uint8_t> owned(tpdu);
    if (result != SmsCodecOk || owned == nullptr) {
      // Files already built for earlier parts are dropped, so the caller never gets part of a
      // message. This also removes anything that was in the vector before the call.
      files.clear();
      return ErrorBadArgument;
    }
    name.partNumber = number;
    files.push_back({MakeMessageFileName(name), std::vector<uint8_t>(owned.get(), owned.get() + length)});
  }
  return ResultOk;
}

// The pause does not grow with the number of parts: 0 or 1 gives 200 ms, and 2 gives the same 1000
// ms as 255.
uint32_t SmsImportPauseMs(size_t parts) { return parts <= 1 ? kImportPauseSinglePartMs : kImportPauseSplitMs; }
