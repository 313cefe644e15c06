/*
 * Converts text-message records to a byte form and back. AppendStoredMessage and ReadStoredMessage
 * walk the same fields in the same order with the same widths, so a change to one needs the same
 * change in the other. On restore the user folders come first, since the message blocks that
 * follow may name them. Read failures travel as thrown result codes up to RestoreStoredMessages,
 * which turns them into its answer.
 */
#include "backup/families/MessagesSection.h"

#include <new>

#include "RuvResultCodes.h"
#include "backup/ContentTransferRecords.h"
#include "backup/DEHandlerBase.h"
#include "platform/Owners.h"
#include "platform/Text.h"

namespace backup::qel {

namespace {

// The least a user folder entry, a block and a stored message take.
constexpr uint64_t kStoredFolderBytes = 1 + 2;
// A block's folder id and its u16 message count.
constexpr uint64_t kStoredBlockBytes = 1 + 2;
// 31 bytes: a message without a date and with its six blocks empty, so just their lengths count.
// It follows the field order of AppendStoredMessage and must change with it.
constexpr uint64_t kStoredMessageBytes = 2 + 6 + 1 + 1 + 1 + 1 + 4 + 1 + 4 + 4 + 2 + 4;
constexpr uint8_t kTimeRecordStored = 1;

// Copies the value as it lies in memory, so the type of the argument decides how many bytes the
// stored form gets.
template <class T>
void Append(std::vector<uint8_t>& bytes, T value) {
  const auto* first = reinterpret_cast<const uint8_t*>(&value);
  bytes.insert(bytes.end(), first, first + sizeof(value));
}

// Writes the length in its own width, then the bytes. ReadBlock reads lengths of one byte or four,
// so `Length` must be one of these. A null block is fine when the length is 0.
template <class Length>
void AppendBlock(std::vector<uint8_t>& bytes, Length length, const uint8_t* block) {
  Append(bytes, length);
  if (length != 0) bytes.insert(bytes.end(), block, block + length);
}

// The record being rebuilt, with the blocks it points at.
struct RebuiltMessage {
  // The record's pointers lead into `blocks` and `date` of this same object. It must outlive the
  // store request, and a copy's record would still point at the original.
  SMS_RECORD_MSG record{};
  std::vector<uint8_t> blocks[6];
  SMS_DATE_BLOCK date{};
};

// Need runs before the resize, so a damaged length throws before it can cause a large allocation.
// An empty block gives a null pointer and leaves the vector untouched.
template <class Length>
uint8_t* ReadBlock(ContentRecordReader& reader, std::vector<uint8_t>& block, Length& length) {
  length = static_cast<Length>(sizeof(Length) == 1 ? reader.ReadByte() : reader.ReadDWord());
  reader.Need(length);
  if (length == 0) return nullptr;
  block.resize(length);
  reader.ReadInto(static_cast<uint32_t>(length), block.data());
  return block.data();
}

void ReadStoredMessage(ContentRecordReader& reader, uint8_t folder, RebuiltMessage& message) {
  SMS_RECORD_MSG& record = message.record;
  record.size = SmsReadRecordSize;
  // Read for every folder to keep the reader in step, though just the templates use it.
  const uint16_t location = reader.ReadWord();
  record.location = folder == SmsFolderTemplates ? location : 0;
  record.folder = folder;
  record.kind = reader.ReadByte();
  record.deviceStatus = reader.ReadByte();
  record.firstOctet = reader.ReadByte();
  record.byte23 = reader.ReadByte();
  record.alphabet = reader.ReadByte();
  record.reference = reader.ReadByte();
  record.storeKind = folder == SmsFolderInbox ? SmsStoreReceived : 0;
  record.status = folder == SmsFolderSent ? 1 : record.deviceStatus;
  record.timeStamp = ReadBlock(reader, message.blocks[0], record.timeStampLength);
  record.spare = ReadBlock(reader, message.blocks[1], record.spareLength);
  // Any value but 0 announces a date. Without one, `record.date` stays null from its
  // initialization, which is what AppendStoredMessage stores as 0.
  if (reader.ReadByte() != 0) {
    SMS_DATE_BLOCK& date = message.date;
    date.year = reader.ReadWord();
    for (uint8_t* part : {&date.month, &date.day, &date.hour, &date.minute, &date.second}) *part = reader.ReadByte();
    date.utcOffset = static_cast<int32_t>(reader.ReadDWord());
    date.periodOffset = static_cast<int32_t>(reader.ReadDWord());
    record.date = &date;
  }
  record.firstKind = reader.ReadByte();
  record.firstAddress = ReadBlock(reader, message.blocks[2], record.firstLength);
  record.secondKind = reader.ReadByte();
  record.secondAddress = ReadBlock(reader, message.blocks[3], record.secondLength);
  record.extra = ReadBlock(reader, message.blocks[4], record.extraLength);
  record.udl = reader.ReadWord();
  record.userData = ReadBlock(reader, message.blocks[5], record.octets);
}

// The user folders; a failure to make one ends the reading.
uint32_t RestoreUserFolders(ContentRecordReader& reader, MessageFolderPhone& phone) {
  const uint8_t count = reader.ReadByte();
  // The product is 64 bits wide and cannot overflow: 255 entries need at least 765 bytes.
  reader.Need(count * kStoredFolderBytes);
  for (uint8_t at = 0; at < count && !phone.Cancelled(); ++at) {
    // Both fields are read before the entry is judged, so that a skipped one leaves the reader at
    // the next.
    const uint8_t folder = reader.ReadByte();
    const platform::BstrOwner name = reader.ReadString();
    // The phone takes the name up to its first null: one that begins with it is empty.
    if (folder <= kLastFixedMessageFolder || name == nullptr || platform::WideLength(name.get()) == 0) continue;
    const uint32_t created = phone.CreateFolder(folder, name.get());
    if (created != ResultOk) return created;
  }
  return ResultOk;
}

uint32_t RestoreBlocks(ContentRecordReader& reader, MessageFolderPhone& phone) {
  uint32_t refused = ResultOk;
  const uint8_t blocks = reader.ReadByte();
  reader.Need(blocks * kStoredBlockBytes);
  for (uint8_t block = 0; block < blocks && !phone.Cancelled(); ++block) {
    const uint8_t folder = reader.ReadByte();
    const uint16_t count = reader.ReadWord();
    // Rejects an impossible count before the first message is sent: 1000 messages need at least
    // 31000 bytes left.
    reader.Need(count * kStoredMessageBytes);
    for (uint16_t at = 0; at < count && !phone.Cancelled(); ++at) {
      // A fresh object for each message, so that no date, block or pointer of the one before
      // carries over.
      RebuiltMessage message;
      ReadStoredMessage(reader, folder, message);
      const uint32_t stored = phone.StoreMessage(message.record);
      // MapError decides whether the run goes on: a code it maps to something other than ResultOk
      // ends the reading, and the unmapped code is returned. A code it maps to ResultOk is just
      // remembered, a later one replacing an earlier one.
      if (CDEHandlerBase::MapError(stored) != ResultOk) return stored;
      if (stored != ResultOk) refused = stored;
    }
  }
  return refused;
}

}  // namespace

// AppendBlock copies from each block with a nonzero length, so this has to hold before
// AppendStoredMessage is called. The date is not tested, because a record without one can be
// stored.
bool IsWholeMessageRecord(const SMS_RECORD_MSG& record) {
  const auto whole = [](uint64_t length, const uint8_t* block) { return length == 0 || block != nullptr; };
  return whole(record.timeStampLength, record.timeStamp) && whole(record.spareLength, record.spare) &&
         whole(record.firstLength, record.firstAddress) && whole(record.secondLength, record.secondAddress) &&
         whole(record.extraLength, record.extra) && whole(record.octets, record.userData);
}

void AppendStoredMessage(std::vector<uint8_t>& bytes, uint16_t location, const SMS_RECORD_MSG& record) {
  Append(bytes, location);
  // Six single bytes, in the order in which ReadStoredMessage takes them back.
  for (uint8_t field : {record.kind, record.deviceStatus, record.firstOctet, record.byte23, record.alphabet,
                        record.reference}) {
    Append(bytes, field);
  }
  AppendBlock(bytes, record.timeStampLength, record.timeStamp);
  AppendBlock(bytes, record.spareLength, record.spare);
  if (record.date == nullptr) {
    Append(bytes, uint8_t{0});
  } else {
    const SMS_DATE_BLOCK& date = *record.date;
    Append(bytes, kTimeRecordStored);
    Append(bytes, date.year);
    for (uint8_t part : {date.month, date.day, date.hour, date.minute, date.second}) Append(bytes, part);
    Append(bytes, date.utcOffset);
    Append(bytes, date.periodOffset);
  }
  Append(bytes, record.firstKind);
  AppendBlock(bytes, record.firstLength, record.firstAddress);
  Append(bytes, record.secondKind);
  AppendBlock(bytes, record.secondLength, record.secondAddress);
  AppendBlock(bytes, record.extraLength, record.extra);
  Append(bytes, record.udl);
  AppendBlock(bytes, record.octets, record.userData);
}

uint32_t RestoreStoredMessages(CFileAccess& file, MessageFolderPhone& phone) {
  try {
    ContentRecordReader reader(file);
    const uint32_t folders = RestoreUserFolders(reader, phone);
    // Stops before any message is stored, since later blocks may belong to the folder that was
    // refused.
    if (folders != ResultOk) return folders;
    return RestoreBlocks(reader, phone);
  } catch (uint32_t code) {
    return code;
  } catch (const std::bad_alloc&) {
    return ErrorOutOfMemory;
  }
}

}  // namespace backup::qel
