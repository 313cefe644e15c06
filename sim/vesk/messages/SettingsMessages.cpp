// The three settings message groups of a feature phone (0x2201 to 0x2203,
// 0x3E01 to 0x3E05, 0x3901 to 0x3905), served from the phone's settings
// store. Replies hand out task memory and BSTRs, as the phone's layer does.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "outside/VeskSettings.h"
#include "platform/Memory.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/SettingsGroupStore.h"
#include "sim/vesk/MessageHandlers.h"

namespace sim::vesk {

namespace {

// The blocks a 0x3E03 reply hands out beside the item.
constexpr size_t kItemBlockBytes = 8;

// Accepts exactly one size and gives null for anything else. ReadState casts for itself, because
// it also takes a size of 0.
template <class Record>
Record* RecordOf(Message& message, uint32_t size) {
  auto* record = static_cast<Record*>(message.record);
  return record != nullptr && record->size == size ? record : nullptr;
}

// Asks for at least one element, so a count of 0 still gives a block of its own; null means that
// the allocation failed. The memory is cleared because CoTaskMemAlloc does not do it. The receiver
// of the reply frees the block.
template <class T>
T* Zeroed(size_t count) {
  void* block = CoTaskMemAlloc(std::max<size_t>(count, 1) * sizeof(T));
  if (block != nullptr) std::memset(block, 0, std::max<size_t>(count, 1) * sizeof(T));
  return static_cast<T*>(block);
}

uint8_t* CopyOf(const std::vector<uint8_t>& bytes) {
  // No bytes are told as a null pointer beside a length of 0, not as the one-byte block that
  // Zeroed would give.
  if (bytes.empty()) return nullptr;
  auto* copy = Zeroed<uint8_t>(bytes.size());
  if (copy != nullptr) std::memcpy(copy, bytes.data(), bytes.size());
  return copy;
}

// An empty text becomes an allocated empty string, not null; the receiver frees it.
BSTR NewText(const std::u16string& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// `length` bytes of a request's block; false for a length without its block.
bool ReadBlock(const uint8_t* block, size_t length, std::vector<uint8_t>& bytes) {
  // With a length of 0 the pointer does not matter and the output stays as it was, which is empty
  // for the callers below.
  if (length == 0) return true;
  if (block == nullptr) return false;
  bytes.assign(block, block + length);
  return true;
}

// --- 0x2200 -------------------------------------------------------------------------

void FillElement(const Settings22Element& kept, SETTINGS22_ELEMENT& element) {
  // The element must come in zeroed: pointers that are not set here, such as the text of an
  // element without one, have to read as null.
  element.byte = kept.byte;
  element.data = Zeroed<SETTINGS22_DATA>(1);
  if (element.data != nullptr) {
    SETTINGS22_DATA& data = *element.data;
    data.first = kept.first;
    data.second = kept.second;
    data.oneByte = kept.oneByte;
    data.firstLength = static_cast<uint8_t>(kept.firstBytes.size());
    data.firstBytes = CopyOf(kept.firstBytes);
    data.secondLength = static_cast<uint8_t>(kept.secondBytes.size());
    data.secondBytes = CopyOf(kept.secondBytes);
  }
  // A kind without text still gets its block, since the kind would be lost otherwise. Only when
  // both are unset does the pointer stay null, and ElementOf then leaves both at their defaults.
  if (kept.textKind != 0 || !kept.text.empty()) {
    element.text = Zeroed<SETTINGS22_TEXT>(1);
    if (element.text != nullptr) {
      element.text->kind = kept.textKind;
      element.text->length = static_cast<uint8_t>(kept.text.size());
      element.text->text = NewText(kept.text);
    }
  }
  element.blockLength = static_cast<uint16_t>(kept.block.size());
  element.block = CopyOf(kept.block);
}

uint32_t ReadElements(Message& message) {
  auto* record = RecordOf<SETTINGS22_MSG>(message, Settings22MsgSize);
  if (record == nullptr) return Settings22StatusBadRecord;
  std::vector<Settings22Element> kept;
  std::array<uint8_t, 3> trailer{};
  const uint32_t status = SettingsGroupStore(message.device).ReadElements(kept, trailer);
  if (status != 0) return status;
  // The count is a single byte, so of 300 elements the first 255 are sent; the cast alone would
  // turn 300 into 44.
  const size_t count = std::min<size_t>(kept.size(), 0xFF);
  record->count = static_cast<uint8_t>(count);
  record->elements = count == 0 ? nullptr : Zeroed<SETTINGS22_ELEMENT>(count);
  for (size_t at = 0; at < count && record->elements != nullptr; ++at) FillElement(kept[at], record->elements[at]);
  // The three trailer bytes pass through unread, here and in WriteElements.
  std::memcpy(record->trailer, trailer.data(), trailer.size());
  return 0;
}

uint32_t OpenElementWrite(Message& message) {
  auto* record = RecordOf<SETTINGS22_OPEN_MSG>(message, Settings22OpenMsgSize);
  if (record == nullptr || record->zero != 0) return Settings22StatusBadRecord;
  // The store object lasts for this call only, so what an opened write needs later has to be kept
  // behind the device, not in the object.
  return SettingsGroupStore(message.device).OpenElementWrite();
}

// The reverse of FillElement. On false, kept may be filled in part and must not be used.
bool ElementOf(const SETTINGS22_ELEMENT& element, Settings22Element& kept) {
  kept.byte = element.byte;
  if (element.data != nullptr) {
    const SETTINGS22_DATA& data = *element.data;
    kept.first = data.first;
    kept.second = data.second;
    kept.oneByte = data.oneByte;
    if (!ReadBlock(data.firstBytes, data.firstLength, kept.firstBytes) ||
        !ReadBlock(data.secondBytes, data.secondLength, kept.secondBytes)) {
      return false;
    }
  }
  if (element.text != nullptr) {
    const SETTINGS22_TEXT& text = *element.text;
    // The stated length may be shorter than the string but not longer: 2 of a 3-character text
    // takes the first two, while 5 is refused. A null text counts as 0 characters, so it passes
    // with a length of 0 and its kind is kept.
    if (text.length > (text.text == nullptr ? 0 : SysStringLen(text.text))) return false;
    kept.textKind = text.kind;
    if (text.length != 0) kept.text.assign(text.text, text.length);
  }
  return ReadBlock(element.block, element.blockLength, kept.block);
}

uint32_t WriteElements(Message& message) {
  auto* record = RecordOf<SETTINGS22_MSG>(message, Settings22MsgSize);
  if (record == nullptr || (record->count != 0 && record->elements == nullptr)) return Settings22StatusBadRecord;
  std::vector<Settings22Element> kept(record->count);
  // All elements are converted before the store is called, so a bad last element refuses the
  // message with nothing written.
  for (size_t at = 0; at < kept.size(); ++at) {
    if (!ElementOf(record->elements[at], kept[at])) return Settings22StatusBadRecord;
  }
  std::array<uint8_t, 3> trailer{};
  std::memcpy(trailer.data(), record->trailer, trailer.size());
  return SettingsGroupStore(message.device).WriteElements(kept, trailer);
}

// --- 0x3E00 -------------------------------------------------------------------------

uint32_t ReadLists(Message& message) {
  auto* record = RecordOf<SETTINGS3E_LIST_MSG>(message, Settings3EListMsgSize);
  if (record == nullptr) return Settings3EStatusBadRecord;
  uint8_t listByte = 0;
  std::vector<Settings3EList> lists;
  const uint32_t status = SettingsGroupStore(message.device).ReadLists(listByte, lists);
  if (status != 0) return status;
  const size_t count = std::min<size_t>(lists.size(), 0xFF);
  record->listByte = listByte;
  record->count = static_cast<uint8_t>(count);
  record->elements = count == 0 ? nullptr : Zeroed<SETTINGS3E_ELEMENT>(count);
  // Ids are not kept with the items but counted on through the lists in their order. A first list
  // of 3 items gets 0, 1 and 2, and a second of 2 items gets 3 and 4. Changing the order of the
  // lists changes the ids.
  size_t firstId = 0;
  for (size_t at = 0; at < count && record->elements != nullptr; ++at) {
    SETTINGS3E_ELEMENT& element = record->elements[at];
    const size_t ids = std::min<size_t>(lists[at].items.size(), 0xFF);
    element.size = Settings3EElementSize;
    element.byte = lists[at].byte;
    element.name = NewText(lists[at].name);
    element.idCount = static_cast<uint8_t>(ids);
    // A list without items gets a one-byte block with a count of 0, as Zeroed does not ask for
    // zero elements.
    element.ids = Zeroed<uint8_t>(ids);
    for (size_t id = 0; id < ids && element.ids != nullptr; ++id) {
      element.ids[id] = static_cast<uint8_t>(firstId + id);
    }
    firstId += lists[at].items.size();
  }
  return 0;
}

uint32_t ReadItem(Message& message) {
  auto* record = RecordOf<SETTINGS3E_ITEM_MSG>(message, Settings3EItemMsgSize);
  if (record == nullptr) return Settings3EStatusBadRecord;
  std::optional<Settings3EItem> item;
  const uint32_t status = SettingsGroupStore(message.device).ReadItem(record->id, item);
  if (status != 0) return status;
  // An id without an item is not an error: the status is 0, and the id in the reply says that
  // there is none. The other members are left as they came.
  if (!item) {
    record->id = Settings3ENoItem;
    return 0;
  }
  // Only bytes 0 and 2 come from the store. Bytes 1 and 3 are fixed in a reply, and WriteItem does
  // not read them.
  record->bytes[0] = item->first;
  record->bytes[1] = Settings3EItemByte13;
  record->bytes[2] = item->second;
  record->bytes[3] = Settings3EItemByte15;
  record->value = item->value;
  record->text = NewText(item->text);
  // Each block is allocated on its own, because the reply hands them out through separate
  // pointers.
  record->firstBlock = Zeroed<uint8_t>(kItemBlockBytes);
  record->secondBlock = Zeroed<uint8_t>(kItemBlockBytes);
  return 0;
}

uint32_t SelectList(Message& message) {
  auto* record = RecordOf<SETTINGS3E_SELECT_MSG>(message, Settings3ESelectMsgSize);
  if (record == nullptr) return Settings3EStatusBadRecord;
  return SettingsGroupStore(message.device).SelectList(record->mode, record->value);
}

uint32_t CreateList(Message& message) {
  auto* record = RecordOf<SETTINGS3E_LIST_MSG>(message, Settings3EListMsgSize);
  // A list is created one at a time, so a count other than 1 is refused.
  if (record == nullptr || record->count != 1 || record->elements == nullptr) return Settings3EStatusBadRecord;
  const SETTINGS3E_ELEMENT& element = *record->elements;
  if (element.size != Settings3EElementSize || (element.idCount != 0 && element.ids == nullptr)) {
    return Settings3EStatusBadRecord;
  }
  const std::u16string name = element.name == nullptr ? std::u16string() : std::u16string(element.name);
  // Of the ids only their number is used; the values in the block are not read.
  return SettingsGroupStore(message.device).CreateList(record->listByte, element.byte, name, element.idCount);
}

uint32_t WriteItem(Message& message) {
  auto* record = RecordOf<SETTINGS3E_ITEM_MSG>(message, Settings3EItemMsgSize);
  // The record states two sizes, its own and the item's, and both must match.
  if (record == nullptr || record->itemSize != Settings3EItemSize) return Settings3EStatusBadRecord;
  // The text is read up to its first null character, and a missing text is stored as an empty one.
  const Settings3EItem item{record->bytes[0], record->bytes[2], record->value,
                            record->text == nullptr ? std::u16string() : std::u16string(record->text)};
  return SettingsGroupStore(message.device).WriteItem(record->id, item);
}

// --- 0x3900 -------------------------------------------------------------------------

uint32_t ReadState(Message& message) {
  auto* record = static_cast<SETTINGS39_STATE_MSG*>(message.record);
  if (record == nullptr || (record->size != 0 && record->size != Settings39EndMsgSize)) {
    return Settings39StatusBadRecord;
  }
  // The store writes both values directly into the caller's record.
  return SettingsGroupStore(message.device).ReadState(record->first, record->second);
}

uint32_t ReadGroup(Message& message) {
  auto* record = RecordOf<SETTINGS39_READ_MSG>(message, Settings39ReadMsgSize);
  // The id list must be there with the expected count, but its contents are not used: the group
  // alone selects the settings. Both ends of the group range are valid.
  if (record == nullptr || record->idCount != Settings39IdCount || record->ids == nullptr ||
      record->group < Settings39FirstGroup || record->group > Settings39LastGroup) {
    return Settings39StatusBadRecord;
  }
  std::vector<Settings39Setting> settings;
  const uint32_t status = SettingsGroupStore(message.device).ReadGroup(record->group, settings);
  if (status != 0) return status;
  const size_t count = std::min<size_t>(settings.size(), 0xFF);
  record->count = static_cast<uint8_t>(count);
  record->elements = count == 0 ? nullptr : Zeroed<SETTINGS39_ELEMENT>(count);
  for (size_t at = 0; at < count && record->elements != nullptr; ++at) {
    SETTINGS39_ELEMENT& element = record->elements[at];
    const Settings39Setting& setting = settings[at];
    element.size = Settings39ElementSize;
    // The store's settings do not name their group, so it is repeated from the request.
    element.group = record->group;
    element.byte = setting.byte;
    element.set = setting.set;
    element.valueType = setting.valueType;
    element.kind = setting.kind;
    // The kind decides which member holds the value; a receiver must test it before reading
    // either. WriteSetting makes the same choice.
    if (setting.kind == Settings39KindText) {
      element.value.text = NewText(setting.text);
    } else {
      element.value.number = setting.number;
    }
  }
  return 0;
}

// The record is not looked at, so the message is accepted with or without one.
uint32_t BeginGroupWrite(Message& message) { return SettingsGroupStore(message.device).BeginGroupWrite(); }

uint32_t WriteSetting(Message& message) {
  auto* record = RecordOf<SETTINGS39_WRITE_MSG>(message, Settings39WriteMsgSize);
  if (record == nullptr || record->item == nullptr || record->item->size != Settings39ElementSize) {
    return Settings39StatusBadRecord;
  }
  const SETTINGS39_ELEMENT& item = *record->item;
  // The values go in by position, so the order of the members in Settings39Setting matters. A
  // written setting is marked as set whatever the sender's element says, and starts with the
  // number 0 and an empty text.
  Settings39Setting setting{item.byte, 1, item.valueType, item.kind, 0, {}};
  if (item.kind == Settings39KindText) {
    // A null text is a valid value and is written as an empty one.
    if (item.value.text != nullptr) setting.text = item.value.text;
  } else {
    setting.number = item.value.number;
  }
  return SettingsGroupStore(message.device).WriteSetting(item.group, setting);
}

uint32_t EndGroupWrite(Message& message) {
  // Shares its record type with ReadState but insists on the full size, and only the first value
  // is used.
  auto* record = RecordOf<SETTINGS39_STATE_MSG>(message, Settings39EndMsgSize);
  if (record == nullptr) return Settings39StatusBadRecord;
  return SettingsGroupStore(message.device).EndGroupWrite(record->first);
}

// Each message id of the three groups has a handler of its own.
struct SettingsHandler {
  uint32_t messageId;
  uint32_t (*handler)(Message&);
};
// The order of the rows has no meaning, but an id left out here is not served by this file.
constexpr SettingsHandler kSettingsHandlers[] = {
    {VeskMsgSettings22Read, ReadElements},     {VeskMsgSettings22Write, WriteElements},
    {VeskMsgSettings22Open, OpenElementWrite}, {VeskMsgSettings3EList, ReadLists},
    {VeskMsgSettings3ECreate, CreateList},     {VeskMsgSettings3ERead, ReadItem},
    {VeskMsgSettings3EWrite, WriteItem},       {VeskMsgSettings3ESelect, SelectList},
    {VeskMsgSettings39Read, ReadGroup},        {VeskMsgSettings39Write, WriteSetting},
    {VeskMsgSettings39Begin, BeginGroupWrite}, {VeskMsgSettings39State, ReadState},
    {VeskMsgSettings39End, EndGroupWrite},
};

// The variable exists only so that its initializer runs once during static initialization. The
// registration objects are temporaries that are gone after their statement, so the effect lies in
// the constructor call.
const bool registered = [] {
  for (const SettingsHandler& entry : kSettingsHandlers) {
    MessageHandlerRegistration(FeaturePhoneDeviceType, entry.messageId, entry.messageId, entry.handler);
  }
  return true;
}();

}  // namespace

}  // namespace sim::vesk
