#include "content/qel/QelFtSmsContent.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "RuvResultCodes.h"
#include "content/DateTimeConversions.h"
#include "content/RecordHelpers.h"
#include "content/qel/MessageFileHeader.h"
#include "content/qel/MessageFileName.h"
#include "content/qel/QelVeskSmsMessages.h"
#include "content/qel/SmsRecords.h"
#include "content/sms/ConcatReference.h"
#include "content/sms/GsmAlphabet.h"
#include "content/sms/SmsPdu.h"
#include "content/sms/SmsSegments.h"
#include "core/Guarded.h"
#include "core/MemoryHelpers.h"
#include "outside/Crandel.h"
#include "platform/Folders.h"
#include "platform/Memory.h"
#include "platform/Thread.h"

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
constexpr uint32_t kCoding8Bit = SmsRecordAlphabet8Bit | 2;
constexpr uint32_t kCodingUcs2 = SmsRecordAlphabetUcs2 | 1;

struct PduFree {
  void operator()(SMS_PDU* pdu) const { SmsPduFree(pdu); }
};
using PduOwner = std::unique_ptr<SMS_PDU, PduFree>;

PduOwner DecodePayload(const std::vector<uint8_t>& payload) {
  SMS_PDU* decoded = nullptr;
  const uint8_t result = SmsPduDecode(0, payload.data(), static_cast<uint32_t>(payload.size()), &decoded);
  PduOwner owned(decoded);
  if (result != SmsCodecOk) return nullptr;
  return owned;
}

// The text of one part appended to `text`; its coding bits.
uint32_t AppendPduText(const SMS_PDU& pdu, std::vector<uint8_t>& text) {
  if (pdu.userDataLength == 0 || pdu.userData == nullptr) return 0;
  switch (GetDcsAlphabet(pdu.dcs)) {
    case SmsAlphabetGsm7: {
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
      text.insert(text.end(), pdu.userData, pdu.userData + (pdu.userDataLength & ~1u));
      return kCodingUcs2;
  }
}

void SetText(CA_SMS_DATA& record, const std::vector<uint8_t>& text) {
  if (text.empty()) return;
  record.text = static_cast<uint8_t*>(HeapAllocCopy(static_cast<uint32_t>(text.size()), text.data()));
  if (record.text == nullptr) throw uint32_t{ErrorOutOfMemory};
  record.textLength = static_cast<uint32_t>(text.size());
}

void SetAddress(CA_SMS_DATA& record, const WCHAR* text, uint32_t length) {
  platform::BstrOwner copy(SysAllocStringLen(text, length));
  if (copy == nullptr) throw uint32_t{ErrorOutOfMemory};
  auto* address = static_cast<ITEM_ADDRESS*>(HeapAllocCopy(sizeof(ITEM_ADDRESS), nullptr));
  if (address == nullptr) throw uint32_t{ErrorOutOfMemory};
  *address = {sizeof(ITEM_ADDRESS), AddressPhone, copy.release()};
  record.addresses = address;
  record.addressCount = 1;
}

uint32_t KindFlags(const SMS_PDU& pdu) { return static_cast<uint32_t>(pdu.SmsPduType) << SmsRecordKindShift; }

// The recipient of a record: its first address when it has one.
const WCHAR* RecipientOf(const CA_SMS_DATA& record) {
  if (record.addressCount == 0 || record.addresses == nullptr) return nullptr;
  const BSTR text = record.addresses[0].address;
  return text != nullptr && SysStringLen(text) != 0 ? text : nullptr;
}

// What a record's text becomes: the alphabet of its parts and each part's
// user data as the codec holds it (GSM codes, UTF-16 units or bytes).
struct EncodedText {
  uint8_t dcs = SmsAlphabetGsm7;
  std::vector<uint8_t> data;           // codes or bytes
  std::u16string units;                // UCS-2
  std::vector<SmsTextPiece> pieces;
};

EncodedText EncodeText(const CA_SMS_DATA& record) {
  EncodedText encoded;
  const bool hasText = record.text != nullptr && record.textLength != 0;
  if ((record.flags & SmsRecordAlphabetMask) == SmsRecordAlphabet8Bit) {
    // Data stays data: its bytes go out unchanged.
    encoded.dcs = SmsAlphabet8Bit;
    if (hasText) encoded.data.assign(record.text, record.text + record.textLength);
    encoded.pieces = SmsOctetPieces(static_cast<uint32_t>(encoded.data.size()));
    return encoded;
  }
  std::u16string text;
  if (hasText) text.assign(reinterpret_cast<const char16_t*>(record.text), record.textLength / sizeof(WCHAR));
  if (!text.empty() && ChooseSmsAlphabet(text.c_str()) == SmsAlphabetNeedsUcs2) {
    encoded.dcs = SmsAlphabetUcs2;
    encoded.units = std::move(text);
    encoded.pieces = SmsUnitPieces(encoded.units.data(), static_cast<uint32_t>(encoded.units.size()));
    return encoded;
  }
  // An empty text goes out as one space.
  if (text.empty()) text = u" ";
  if (text.size() > UINT16_MAX) throw uint32_t{ErrorBadArgument};
  uint8_t* converted = nullptr;
  const uint16_t count = UnicodeToGsm(text.data(), static_cast<uint16_t>(text.size()), &converted, nullptr);
  const platform::TaskMemOwner<uint8_t> codes(converted);
  if (count == 0 || codes == nullptr) throw uint32_t{ErrorBadArgument};
  encoded.data.assign(codes.get(), codes.get() + count);
  encoded.pieces = SmsSeptetPieces(encoded.data.data(), count);
  return encoded;
}

// The user data of one piece in new task memory, zero-terminated as the codec keeps it.
uint8_t* PieceData(const EncodedText& encoded, const SmsTextPiece& piece, uint8_t& length) {
  const bool units = encoded.dcs == SmsAlphabetUcs2;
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

void SetPduAddress(SMS_PDU& pdu, const CA_SMS_DATA& record) {
  const WCHAR* recipient = RecipientOf(record);
  const std::u16string text = recipient != nullptr ? std::u16string(recipient) : DefaultSmsAddress();
  uint8_t type = kTypeInternational;
  if (recipient != nullptr) {
    type = kTypeAlphanumeric;
    if (ValidatePhoneNumber(&record.addresses[0]) == PhoneNumberNumeric) {
      type = text[0] == u'+' ? kTypeInternational : kTypeUnknown;
    }
  }
  if (text.size() > UINT8_MAX) throw uint32_t{ErrorBadArgument};
  pdu.address.text = TaskCopy(text);
  pdu.address.typeOfAddress = type;
  pdu.address.length = static_cast<uint8_t>(text.size());
}

}  // namespace

std::u16string DefaultSmsAddress() {
  WCHAR value[kSettingCharacters] = {};
  const DWORD length = GetEnvironmentVariableW(u"RUVAPI_DEFAULT_SMS_ADDRESS", value, kSettingCharacters);
  if (length == 0 || length >= kSettingCharacters) return kDefaultSmsAddress;
  return std::u16string(value, length);
}

CQelFtSMSContent::CQelFtSMSContent()
    : CQelMessageFileContent(MessageFileKindText, 0, {VeskNtfMessageFileId, VeskNtfMessageStatusId}) {}

CQelFtSMSContent::~CQelFtSMSContent() { Close(); }

uint32_t CQelFtSMSContent::Open(const WCHAR* serial, uint32_t* media) {
  return core::Guarded([&] { return OpenMessageFiles(serial, media); });
}

void CQelFtSMSContent::OnNotification(uint32_t notificationId, const void* payload) {
  ReportMessageNotification(*this, notificationId, payload);
}

CQelMessageFileContent::MessageKey CQelFtSMSContent::KeyOfGroup(uint32_t code, const MessageGroup& group) const {
  ITEM_DATE_TIME time{};
  const bool timed = !group.names.empty() && MessageTimeFromName(group.names.front().get(), time);
  const uint32_t id = group.messageId;
  return {timed ? time.minute : uint8_t{0},
          timed ? static_cast<uint8_t>(time.hour | time.day | time.month) : uint8_t{0},
          static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), static_cast<uint8_t>(id >> 24),
          static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id)};
}

bool CQelFtSMSContent::TakeOutput(uint32_t format, void* item) const {
  if (!IsEmptyOutput(format, item)) return false;
  if (format == ItemDataNative) static_cast<CA_SMS_DATA*>(item)->date = ITEM_DATE_TIME{};
  return true;
}

uint32_t CQelFtSMSContent::ReadSmsFile(uint32_t code, const WCHAR* name, CA_SMS_DATA& record) {
  std::vector<uint8_t> file;
  const uint32_t read = ReadMessageFile(code, name, file);
  if (read != ResultOk) return read;
  std::vector<uint8_t> payload;
  const uint32_t taken = ReadMessageFilePayload(static_cast<uint32_t>(file.size()), file.data(), payload);
  if (taken != ResultOk || payload.empty()) return taken;
  const PduOwner pdu = DecodePayload(payload);
  if (pdu == nullptr) return ResultOk;
  std::vector<uint8_t> text;
  const uint32_t coding = AppendPduText(*pdu, text);
  record.flags = KindFlags(*pdu) | ParseMessageFileName(name).status << MessageStatusShift | coding;
  SetText(record, text);
  platform::BstrOwner address;
  ReadMessageFileAddress(static_cast<uint32_t>(file.size()), file.data(), address);
  if (address != nullptr) SetAddress(record, address.get(), SysStringLen(address.get()));
  if (MessageTimeFromName(name, record.date)) SetDateTimeOffsets(&record.date);
  return ResultOk;
}

uint32_t CQelFtSMSContent::ReadSmsParts(uint32_t code, const std::vector<platform::BstrOwner>& names,
                                        CA_SMS_DATA& record) {
  std::vector<uint8_t> text;
  const std::u16string defaultAddress = DefaultSmsAddress();
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<uint8_t> file;
    if (ReadMessageFile(code, names[i].get(), file) != ResultOk) return ErrorBadArgument;
    std::vector<uint8_t> payload;
    if (ReadMessageFilePayload(static_cast<uint32_t>(file.size()), file.data(), payload) != ResultOk) {
      return ErrorBadArgument;
    }
    const PduOwner pdu = payload.empty() ? nullptr : DecodePayload(payload);
    const uint32_t coding = pdu != nullptr ? AppendPduText(*pdu, text) : 0;
    if (i != 0) continue;
    record.flags = ParseMessageFileName(names[i].get()).status << MessageStatusShift | coding;
    platform::BstrOwner address;
    ReadMessageFileAddress(static_cast<uint32_t>(file.size()), file.data(), address);
    if (address != nullptr) {
      SetAddress(record, address.get(), SysStringLen(address.get()));
    } else if (pdu != nullptr && pdu->address.text != nullptr && pdu->address.length != 0 &&
               std::u16string(pdu->address.text) != defaultAddress) {
      // The stand-in recipient of a message written without one is no address.
      SetAddress(record, pdu->address.text, static_cast<uint32_t>(std::char_traits<char16_t>::length(pdu->address.text)));
    }
    if (record.addressCount != 0 && pdu != nullptr) record.flags |= KindFlags(*pdu);
    if (MessageTimeFromName(names[i].get(), record.date)) SetDateTimeOffsets(&record.date);
  }
  SetText(record, text);
  return ResultOk;
}

uint32_t CQelFtSMSContent::ReadByFileNames(uint32_t code, std::vector<platform::BstrOwner>& names, uint32_t format,
                                           void* item) {
  if (names.empty()) return ErrorBadArgument;
  SmsWorkingRecord working(SmsWorkingRecord::Owner::Class, NewSmsRecord());
  CA_SMS_DATA& record = working.Get();
  uint32_t read = ResultOk;
  if (names.size() == 1) {
    read = ReadSmsFile(code, names.front().get(), record);
  } else {
    std::stable_sort(names.begin(), names.end(), [](const platform::BstrOwner& left, const platform::BstrOwner& right) {
      return ParseMessageFileName(left.get()).partNumber < ParseMessageFileName(right.get()).partNumber;
    });
    read = ReadSmsParts(code, names, record);
  }
  if (read != ResultOk) return read;
  if (format == ItemDataNative) {
    std::memcpy(item, &record, sizeof record);
    working.Release();
    return ResultOk;
  }
  return MapConverterResultCA(ConvertToVersit(CrandelKindSms, &record, static_cast<VERSIT_DATA*>(item)));
}

uint32_t CQelFtSMSContent::WriteMessage(uint32_t format, CA_ITEM_ID* id, void* item) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    RequireConnection();
    core::CheckPointer(id);
    core::CheckPointer(item);
    const uint32_t code = DeviceFolderOf(id->folderId);
    if (format == ItemDataNative) {
      const auto* record = static_cast<const CA_SMS_DATA*>(item);
      if (record->size != SmsRecordSize || ValidateSmsItem(code, record) != ResultOk) return ErrorBadArgument;
      return WriteRecord(code, *record);
    }
    if (format != ItemDataVersit) return ErrorBadArgument;
    const VERSIT_DATA* versit = content::SizedVersitInput(item);
    if (versit == nullptr) return ErrorBadArgument;
    SmsWorkingRecord converted(SmsWorkingRecord::Owner::Converter, NewSmsRecord());
    const uint32_t status = MapConverterResultCA(ConvertFromVersit(CrandelKindSms, versit, &converted.Get()));
    if (status != ResultOk) return status;
    if (ValidateSmsItem(code, &converted.Get()) != ResultOk) return ErrorBadArgument;
    return WriteRecord(code, converted.Get());
  });
}

uint32_t CQelFtSMSContent::WriteRecord(uint32_t code, const CA_SMS_DATA& record) {
  // Every part is encoded before the first is written: a message that does
  // not encode leaves nothing behind.
  const EncodedText encoded = EncodeText(record);
  const size_t count = encoded.pieces.size();
  if (count == 0 || count > kMaxParts) return ErrorBadArgument;
  const uint8_t reference = count > 1 ? MakeConcatReference() : 0;
  const uint32_t status = MessageFileNameStatus(code, SmsRecordStatus(record.flags));
  std::vector<ExchangeFile> files;
  for (size_t i = 0; i < count; ++i) {
    PduOwner pdu(SmsPduNew());
    if (pdu == nullptr) throw uint32_t{ErrorOutOfMemory};
    const auto number = static_cast<uint8_t>(i + 1);
    pdu->SmsPduType = static_cast<uint8_t>(SmsRecordKind(record.flags));
    pdu->reportKind = SmsReportPositive;
    pdu->dcs = encoded.dcs;
    pdu->moreMessages = count > 1 && number != count ? 1 : 0;
    if (count > 1) {
      const uint8_t element[kConcatElementLength] = {reference, static_cast<uint8_t>(count), number};
      pdu->userDataHeader = 1;
      SmsPduSetUdhElement(pdu.get(), 0, element, kConcatElementLength);
    }
    pdu->validityFormat = kValidityRelative;
    pdu->validityOctet = kValidityLongest;
    pdu->messageReference = reference;
    SetPduAddress(*pdu, record);
    pdu->userData = PieceData(encoded, encoded.pieces[i], pdu->userDataLength);
    uint8_t* tpdu = nullptr;
    uint32_t length = 0;
    const uint8_t result = SmsPduEncode(pdu.get(), &tpdu, &length);
    const platform::TaskMemOwner<uint8_t> owned(tpdu);
    if (result != SmsCodecOk || owned == nullptr) return ErrorBadArgument;
    MessageFileNameFields name{MessageFileKindText, code, status, &record.date, reference, number,
                               static_cast<uint8_t>(count), RecipientOf(record)};
    files.push_back({MakeMessageFileName(name), std::vector<uint8_t>(owned.get(), owned.get() + length)});
  }
  const uint32_t written = WriteExchangeFiles(files);
  Import();
  Sleep(count <= 1 ? kImportPauseSinglePartMs : kImportPauseSplitMs);
  return written;
}

uint32_t CQelFtSMSContent::FreeItemData(uint32_t format, void* item) {
  return core::Guarded([&] {
    core::CheckPointer(item);
    if (format == ItemDataNative && static_cast<CA_SMS_DATA*>(item)->size == SmsRecordSize) {
      static_cast<CA_SMS_DATA*>(item)->flags = 0;
    }
    FreeSmsItemData(format, item);
  });
}

uint32_t CQelFtSMSContent::ValidateItem(uint32_t format, CA_ITEM_ID* id, void* item, uint32_t) {
  return core::Guarded([&]() -> uint32_t {
    RequireSession();
    core::CheckPointer(id);
    core::CheckPointer(item);
    const uint32_t code = DeviceFolderOf(id->folderId);
    if (format == ItemDataNative) return ValidateSmsItem(code, static_cast<const CA_SMS_DATA*>(item));
    if (format == ItemDataVersit) return ValidateVersitData(static_cast<const VERSIT_DATA*>(item));
    return ResultOk;
  });
}

uint32_t CQelFtSMSContent::GetDeviceFolderId(uint32_t folderId, uint32_t* deviceFolder) {
  return core::Guarded([&] {
    RequireSession();
    core::CheckPointer(deviceFolder);
    *deviceFolder = DeviceFolderOf(folderId);
  });
}
