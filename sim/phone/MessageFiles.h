// The message files of a feature phone that keeps its messages as files: one
// file per message (per part of a split text message) in the folders of
// "\\C:\predefmessages\" of its file system, each named in the device layout
// and beginning with the 176-byte header, and the exchange folder from which
// the phone takes in what the PC wrote there. Folders 1 to 6 are the
// predefined ones; a folder of the phone's own is named by its code in
// hexadecimal, and its name, like the next message id and group key, is kept
// in the message store's record "messagefiles.xml", a file of the phone's
// settings folder "\\C:\predefhiddenfolder\oru_msg_platform\settings\", held
// as the other stores are (sim/phone/CachedStore.h).
//
// Every operation answers 0 or a status of the group (outside/VeskMessageFiles.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/phone/DeviceDescription.h"
#include "sim/phone/PhonePath.h"
#include "sim/phone/World.h"

namespace sim {

struct MessageFolder {
  uint8_t code = 0;
  std::u16string name;  // empty: none
};

// One message file as the phone holds it.
struct MessageFile {
  uint8_t folder = 1;
  uint32_t messageId = 0;
  uint32_t seconds = 0;  // since 1980-01-01 00:00 local time; 0: none
  uint16_t GroupKey = 0;
  char16_t kind = u'2';  // '2' text message, '1' multimedia message
  uint8_t status = 5;
  uint8_t partCount = 0;
  uint8_t partNumber = 0;
  std::u16string address;     // the header's, at most 40 units
  std::vector<uint8_t> payload;
  uint16_t version = 2;
  // The header's lengths; none: those of the payload. Values larger than
  // the file make a header that promises more than the file holds.
  std::optional<uint32_t> payloadLength;
  std::optional<uint32_t> totalLength;
  std::u16string name;  // the file's name, as listed (set by Files)

  // The name in the device layout, 42 characters.
  std::u16string DeviceName() const;
  // The header and the payload.
  std::vector<uint8_t> Bytes() const;
};

// What the phone reads from a name of the exchange folder (PC layout).
struct ExchangeName {
  uint8_t folder = 0;
  uint32_t seconds = 0;
  uint8_t reference = 0;
  char16_t kind = 0;
  uint8_t status = 0;
  uint8_t partCount = 0;
  uint8_t partNumber = 0;
  std::u16string recipient;
};
std::optional<ExchangeName> ParseExchangeName(std::u16string_view name);

// The message store's settings folder and the name of its record there.
PhonePath MessageSettingsFolder();
inline constexpr char kMessageStoreRecord[] = "messagefiles.xml";
// The record of a phone that holds no message yet.
std::string NewMessageStoreRecord();

class MessageFiles {
 public:
  explicit MessageFiles(Device device);

  PhonePath FolderPath(uint8_t code) const;
  PhonePath ExchangePath() const;

  // Whether the phone keeps messages as files at all: a phone that never
  // did gains no message folders or record from being looked at.
  bool Present() const;
  // Folders 1 to 6, then the phone's own.
  uint32_t Folders(std::vector<MessageFolder>& folders) const;
  // Takes in every file of the exchange folder and empties it; `taken` counts
  // the messages taken in. A file whose name does not read, or whose folder
  // the phone lacks, is dropped. The world's lock is held for the whole run.
  uint32_t Import(uint32_t& taken);
  // Deletes the message with this id and every other part of it.
  uint32_t Delete(uint32_t messageId);
  // After a restore: the phone takes in its files and its record as they now
  // are (the folders the record names, the next id above every file's) and
  // counts it in the record.
  uint32_t TakeInRestored();
  // How many restores the phone took in.
  uint32_t Restored() const;
  // Deletes the folders of the phone's own, with their files, and their names.
  void RemoveOwnFolders();
  // Marks the message (every part of it) read; `folder` is where it lies and
  // `kind`, when asked for, what it is ('2' text, '1' multimedia).
  uint32_t MarkRead(uint32_t messageId, uint8_t& folder, char16_t* kind = nullptr);

  // For those who look at the phone and those who fill it. Add gives a
  // message id (and keeps the file's own when it has one).
  std::vector<MessageFile> Files(uint8_t folder) const;
  std::vector<std::u16string> ExchangeNames() const;
  void AddFolder(const MessageFolder& folder);
  MessageFile Add(MessageFile file);
  // The parts of one split message under one new group key.
  std::vector<MessageFile> AddSplit(std::vector<MessageFile> parts);

 private:
  // The folders and the record every phone of this kind has.
  void Prepare() const;
  // The next message id, or the next group key.
  uint32_t NextNumber(bool forGroup);
  std::optional<MessageFile> Find(uint32_t messageId) const;

  Device device_;
  std::filesystem::path file_;
};

}  // namespace sim
