/*
 * Turns contact, SMS and MMS records, which hang together by pointers to heap blocks and BSTRs,
 * into one flat byte vector and back. EncodeRecord and DecodeRecord choose the code for the
 * content type; a Writer appends the parts and a Reader takes them off in the same order. The
 * bytes carry no field names or version, so an Encode function and its Decode counterpart must
 * change together. During decoding Allocations owns what has been built, until DecodeInto has read
 * the whole record and passes it to the caller.
 */
#include "sim/pellam/RecordCodec.h"

#include <cstring>

#include "RuvContentAccess.h"
#include "RuvResultCodes.h"
#include "platform/Memory.h"
#include "platform/Text.h"

namespace sim::pellam {
namespace {

class Writer {
 public:
  void U8(uint8_t value) { bytes_.push_back(value); }
  void U32(uint32_t value) { Raw(&value, sizeof(value)); }
  void Raw(const void* data, size_t length) {
    const auto* at = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), at, at + length);
  }
  // A block that may be absent: a presence byte, then exactly `length` bytes.
  void Block(const void* data, uint32_t length) {
    // The length itself is not written here, so the caller must store it ahead of the block for
    // the decoder to know it. The presence byte keeps a null pointer apart from an empty block.
    U8(data != nullptr);
    if (data != nullptr) Raw(data, length);
  }
  // The length counts bytes, not characters, so embedded zeros and odd byte lengths survive. "Ann"
  // becomes the byte 1, the length 6 in four bytes and six bytes of UTF-16, 11 bytes in all.
  void Text(BSTR text) {
    U8(text != nullptr);
    if (text == nullptr) return;
    U32(SysStringByteLen(text));
    Raw(text, SysStringByteLen(text));
  }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Every block and text made for one record, released again unless the whole
// record could be made.
class Allocations {
 public:
  Allocations() = default;
  Allocations(const Allocations&) = delete;
  Allocations& operator=(const Allocations&) = delete;
  ~Allocations() {
    if (kept_) return;
    for (void* block : blocks_) HeapFree(GetProcessHeap(), 0, block);
    for (BSTR text : texts_) SysFreeString(text);
  }
  void* Block(size_t size) {
    // The memory is zeroed, so pointers the decoder has not filled yet read as null.
    void* block = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size);
    if (block == nullptr) throw uint32_t{ErrorOutOfMemory};
    blocks_.push_back(block);
    return block;
  }
  template <class T>
  T* Array(size_t count) {
    // The counts passed in are 1 or come from a one-byte field, so the product cannot overflow.
    return static_cast<T*>(Block(count * sizeof(T)));
  }
  BSTR Text(const uint8_t* bytes, uint32_t byteLength) {
    // Copies the bytes and adds a terminator of its own, which is why the stored form holds none.
    BSTR text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes), byteLength);
    if (text == nullptr) throw uint32_t{ErrorOutOfMemory};
    texts_.push_back(text);
    return text;
  }
  // To be called only when decoding can no longer fail; from then on the blocks and texts belong
  // to the holder of the record.
  void Keep() { kept_ = true; }

 private:
  std::vector<void*> blocks_;
  std::vector<BSTR> texts_;
  bool kept_ = false;
};

class Reader {
 public:
  Reader(std::span<const uint8_t> bytes, Allocations& allocations) : bytes_(bytes), allocations_(allocations) {}
  uint8_t U8() { return *Take(1); }
  uint32_t U32() {
    uint32_t value;
    // Copied rather than read through a cast pointer, because presence bytes and texts leave the
    // numbers at unaligned offsets.
    std::memcpy(&value, Take(sizeof(value)), sizeof(value));
    return value;
  }
  void Raw(void* out, size_t length) { std::memcpy(out, Take(length), length); }
  uint8_t* Block(uint32_t length) {
    if (U8() == 0) return nullptr;
    // The block is registered with the allocations before it is filled, so it is still released
    // when Raw finds too few bytes and throws.
    auto* block = static_cast<uint8_t*>(allocations_.Block(length));
    Raw(block, length);
    return block;
  }
  BSTR Text() {
    if (U8() == 0) return nullptr;
    const uint32_t length = U32();
    // Take checks the length against the bytes that remain before the string is allocated.
    return allocations_.Text(Take(length), length);
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const uint8_t* Take(size_t length) {
    // at_ never passes the end, so the subtraction cannot wrap, whereas at_ + length could. With
    // 10 bytes and at_ at 8, a length of 4 exceeds the remaining 2 and throws.
    if (length > bytes_.size() - at_) throw uint32_t{ErrorFileAccess};
    const uint8_t* start = bytes_.data() + at_;
    at_ += length;
    return start;
  }

  const std::span<const uint8_t> bytes_;
  Allocations& allocations_;
  size_t at_ = 0;
};

// What a contact field's value pointer holds, by kind and subtype.
enum class ValueForm : uint8_t { None, Text, DateBlock, Picture, Structured };

// Only the encoder asks this; the decoder follows the form byte in the stored data. A field that
// maps to None loses its value in the stored form and comes back with a null pointer.
ValueForm FormOf(const CA_CONTACT_FIELD& field) {
  switch (field.kind) {
    case ContactFieldKind1:
      if (field.subtype == ContactSubtypeBlock) return ValueForm::DateBlock;
      if (field.subtype == ContactSubtypePicture) return ValueForm::Picture;
      return ValueForm::Text;
    case ContactFieldKind2:
    case ContactFieldKind4:
      return ValueForm::Text;
    case ContactFieldKind3:
      switch (field.subtype) {
        case ContactSubtypeStructured:
          return ValueForm::Structured;
        case 0x103:
        case 0x110:
        case 0x120:
        case 0x121:
          return ValueForm::Text;
        default:
          return ValueForm::None;
      }
    default:
      return ValueForm::None;
  }
}

void AppendSearchText(std::string& into, const char16_t* text, size_t length) {
  if (text == nullptr || length == 0) return;
  // The separator goes in only between texts, and skipped empty texts add none, so the result has
  // no blank lines from them.
  if (!into.empty()) into += '\n';
  into += platform::Utf16ToUtf8(std::u16string_view(text, length));
}

void AppendSearchText(std::string& into, BSTR text) {
  if (text != nullptr) AppendSearchText(into, text, SysStringLen(text));
}

void EncodeContactValue(Writer& out, const CA_CONTACT_FIELD& field) {
  // A null value is stored as None whatever its kind, so the cases below may dereference the
  // pointer.
  const ValueForm form = field.value == nullptr ? ValueForm::None : FormOf(field);
  out.U8(static_cast<uint8_t>(form));
  switch (form) {
    case ValueForm::None:
      break;
    case ValueForm::Text:
      out.Text(static_cast<BSTR>(field.value));
      break;
    case ValueForm::DateBlock:
      out.Raw(field.value, ContactBlockSize);
      break;
    case ValueForm::Picture: {
      const auto* picture = static_cast<const CA_CONTACT_PICTURE*>(field.value);
      // Stores the members ahead of the pointer; the decoder takes byteCount from them before it
      // reads the block.
      out.Raw(picture, offsetof(CA_CONTACT_PICTURE, bytes));
      out.Block(picture->bytes, picture->byteCount);
      break;
    }
    case ValueForm::Structured: {
      const auto* structured = static_cast<const CA_CONTACT_STRUCTURED*>(field.value);
      out.U32(structured->size);
      // No count is stored: both directions walk the same fixed array, so a change of its length
      // changes the stored format.
      for (BSTR text : structured->texts) out.Text(text);
      break;
    }
  }
}

void* DecodeContactValue(Reader& in, Allocations& allocations) {
  switch (static_cast<ValueForm>(in.U8())) {
    case ValueForm::None:
      return nullptr;
    case ValueForm::Text:
      return in.Text();
    case ValueForm::DateBlock: {
      void* block = allocations.Block(ContactBlockSize);
      in.Raw(block, ContactBlockSize);
      return block;
    }
    case ValueForm::Picture: {
      auto* picture = allocations.Array<CA_CONTACT_PICTURE>(1);
      in.Raw(picture, offsetof(CA_CONTACT_PICTURE, bytes));
      picture->bytes = in.Block(picture->byteCount);
      return picture;
    }
    case ValueForm::Structured: {
      auto* structured = allocations.Array<CA_CONTACT_STRUCTURED>(1);
      structured->size = in.U32();
      for (BSTR& text : structured->texts) text = in.Text();
      return structured;
    }
  }
  // Reached for a form byte outside the enum, such as 5, which means the bytes are damaged.
  throw uint32_t{ErrorFileAccess};
}

StoredItem EncodeContact(const CA_CONTACT_DATA& contact) {
  Writer out;
  StoredItem item;
  for (const auto& group : ContactGroups(contact)) {
    // The count is stored even when the array is null, so a record with a count but no fields
    // comes back the same.
    out.U8(*group.count);
    out.U8(*group.fields != nullptr);
    if (*group.fields == nullptr) continue;
    for (uint32_t at = 0; at < *group.count; ++at) {
      const CA_CONTACT_FIELD& field = (*group.fields)[at];
      out.Raw(&field, offsetof(CA_CONTACT_FIELD, value));
      EncodeContactValue(out, field);
      // The form has to be checked before the casts below, because a field of ContactFieldKind1
      // may also hold a date block or a picture, which are not BSTRs.
      if (field.value == nullptr || FormOf(field) != ValueForm::Text) continue;
      if (field.kind == ContactFieldKind1) AppendSearchText(item.firstSearchText, static_cast<BSTR>(field.value));
      if (field.kind == ContactFieldKind2) AppendSearchText(item.secondSearchText, static_cast<BSTR>(field.value));
    }
  }
  item.bytes = out.Take();
  return item;
}

void DecodeContact(Reader& in, Allocations& allocations, CA_CONTACT_DATA& contact) {
  for (const auto& group : ContactGroups(contact)) {
    *group.count = in.U8();
    // The pointer stays null here, as DecodeInto starts from a zeroed record.
    if (in.U8() == 0) continue;
    *group.fields = allocations.Array<CA_CONTACT_FIELD>(*group.count);
    for (uint32_t at = 0; at < *group.count; ++at) {
      CA_CONTACT_FIELD& field = (*group.fields)[at];
      in.Raw(&field, offsetof(CA_CONTACT_FIELD, value));
      field.value = DecodeContactValue(in, allocations);
    }
  }
}

void EncodeAddresses(Writer& out, uint8_t count, const ITEM_ADDRESS* addresses, std::string& searchText) {
  out.U8(count);
  out.U8(addresses != nullptr);
  if (addresses == nullptr) return;
  for (uint32_t at = 0; at < count; ++at) {
    // The address pointer would mean nothing after storage, so only the members before it are
    // copied and the text follows on its own.
    out.Raw(&addresses[at], offsetof(ITEM_ADDRESS, address));
    out.Text(addresses[at].address);
    AppendSearchText(searchText, addresses[at].address);
  }
}

ITEM_ADDRESS* DecodeAddresses(Reader& in, Allocations& allocations, uint8_t& count) {
  count = in.U8();
  if (in.U8() == 0) return nullptr;
  auto* addresses = allocations.Array<ITEM_ADDRESS>(count);
  for (uint32_t at = 0; at < count; ++at) {
    in.Raw(&addresses[at], offsetof(ITEM_ADDRESS, address));
    addresses[at].address = in.Text();
  }
  return addresses;
}

// The text of the 7-bit and UCS-2 alphabets is UTF-16; 8-bit data is not text.
bool SmsTextIsUtf16(uint32_t flags) {
  // Only the upper four bits of the low byte count: flags of 0x41 give 0x40, which is UTF-16,
  // while 0x21 gives 0x20, which is not.
  const uint32_t alphabet = flags & 0xF0;
  return alphabet == 0x10 || alphabet == 0x40;
}

StoredItem EncodeSms(const CA_SMS_DATA& sms) {
  Writer out;
  StoredItem item;
  out.U32(sms.flags);
  out.U32(sms.textLength);
  out.Block(sms.text, sms.textLength);
  EncodeAddresses(out, sms.addressCount, sms.addresses, item.firstSearchText);
  out.Raw(&sms.date, sizeof(sms.date));
  if (sms.text != nullptr && SmsTextIsUtf16(sms.flags)) {
    const auto* text = reinterpret_cast<const char16_t*>(sms.text);
    // textLength is in bytes, so 7 allows at most 3 whole units; the scan also stops at the first
    // zero unit, which keeps a terminator out of the search text.
    size_t units = 0;
    while (units < sms.textLength / 2 && text[units] != 0) ++units;
    AppendSearchText(item.secondSearchText, text, units);
  }
  item.bytes = out.Take();
  return item;
}

void DecodeSms(Reader& in, Allocations& allocations, CA_SMS_DATA& sms) {
  sms.flags = in.U32();
  sms.textLength = in.U32();
  // Needs textLength from the line before, since the block does not carry its own length.
  sms.text = in.Block(sms.textLength);
  sms.addresses = DecodeAddresses(in, allocations, sms.addressCount);
  in.Raw(&sms.date, sizeof(sms.date));
}

// Only the addresses become searchable; the data is stored as an opaque block and secondSearchText
// stays empty.
StoredItem EncodeMms(const CA_MMS_DATA& mms) {
  Writer out;
  StoredItem item;
  out.U32(mms.flags);
  EncodeAddresses(out, mms.addressCount, mms.addresses, item.firstSearchText);
  out.Raw(&mms.date, sizeof(mms.date));
  out.U32(mms.dataSize);
  out.Block(mms.data, mms.dataSize);
  item.bytes = out.Take();
  return item;
}

void DecodeMms(Reader& in, Allocations& allocations, CA_MMS_DATA& mms) {
  mms.flags = in.U32();
  mms.addresses = DecodeAddresses(in, allocations, mms.addressCount);
  in.Raw(&mms.date, sizeof(mms.date));
  mms.dataSize = in.U32();
  mms.data = in.Block(mms.dataSize);
}

template <class Record>
const Record& Checked(const void* record) {
  const auto& typed = *static_cast<const Record*>(record);
  // The pointer arrives untyped, and the size field is the one sign that it points to the record
  // type the content type calls for.
  if (typed.size != sizeof(Record)) throw uint32_t{ErrorBadArgument};
  return typed;
}

// Builds the record aside and hands it over only when it is whole.
template <class Record, class Decode>
void DecodeInto(void* record, std::span<const uint8_t> bytes, Decode decode) {
  const Record& caller = Checked<Record>(record);
  Record built{};
  // The encoders do not store the record's own size, so it is taken from the caller's record. That
  // record is otherwise untouched until the end, when its old pointers are overwritten without
  // being freed.
  built.size = caller.size;
  Allocations allocations;
  Reader in(bytes, allocations);
  decode(in, allocations, built);
  // Bytes left over mean that the data was not written for this record type, even though each read
  // succeeded.
  if (!in.AtEnd()) throw uint32_t{ErrorFileAccess};
  allocations.Keep();
  *static_cast<Record*>(record) = built;
}

}  // namespace

bool IsStoredContentType(uint32_t contentType) {
  return contentType == ContentContacts || contentType == ContentSms || contentType == ContentMms;
}

StoredItem EncodeRecord(uint32_t contentType, const void* record) {
  switch (contentType) {
    case ContentContacts:
      return EncodeContact(Checked<CA_CONTACT_DATA>(record));
    case ContentSms:
      return EncodeSms(Checked<CA_SMS_DATA>(record));
    case ContentMms:
      return EncodeMms(Checked<CA_MMS_DATA>(record));
    default:
      throw uint32_t{ErrorBadArgument};
  }
}

void DecodeRecord(uint32_t contentType, std::span<const uint8_t> bytes, void* record) {
  switch (contentType) {
    case ContentContacts:
      return DecodeInto<CA_CONTACT_DATA>(record, bytes, DecodeContact);
    case ContentSms:
      return DecodeInto<CA_SMS_DATA>(record, bytes, DecodeSms);
    case ContentMms:
      return DecodeInto<CA_MMS_DATA>(record, bytes, DecodeMms);
    default:
      throw uint32_t{ErrorBadArgument};
  }
}

}  // namespace sim::pellam
