// The text messages of a feature phone: its message folders by device code,
// the segments ("parts") it keeps at its locations, what it sent and its
// service-centre settings. Kept as "messages.xml" in the device's folder,
// held in memory while the file and its change log stay as they were written
// (sim/phone/CachedStore.h) and written under the world's lock at every
// change, so that every process sees one store and a test can look at what
// the phone holds.
//
// Every operation answers a status of the text-message group: 0, or one of
// the SmsStatus values of outside/VeskSms.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "outside/VeskSms.h"
#include "sim/phone/World.h"

namespace sim {

struct SmsFolderEntry {
  uint8_t code = 0;
  std::u16string name;

  bool operator==(const SmsFolderEntry&) const = default;
};

// One address slot of a store request, as it carried it.
struct SMS_ADDRESS_SLOT {
  uint8_t kind = 0;            // SmsAddressKind; 0 for an empty slot
  std::vector<uint8_t> field;  // the TP address field as it came

  bool operator==(const SMS_ADDRESS_SLOT&) const = default;
};

struct SmsDate {
  uint16_t year = 0;
  uint8_t month = 0;
  uint8_t day = 0;
  uint8_t hour = 0;
  uint8_t minute = 0;
  uint8_t second = 0;
  int32_t utcOffset = 0;
  int32_t periodOffset = 0;

  bool operator==(const SmsDate&) const = default;
};

// One segment at one location of its folder, as a store request carried it:
// every field of the record, those the phone does not look at too.
struct SmsPart {
  uint16_t location = 0;
  uint8_t folder = SmsFolderInbox;
  uint8_t kind = SmsKindReceived;  // SmsMessageKind
  uint8_t status = 1;              // SmsDeviceStatus
  uint8_t firstOctet = SmsFirstOctetSingle;
  uint8_t byte23 = 0;
  uint8_t alphabet = SmsDeviceAlphabetGsm;
  std::vector<uint8_t> timeStamp;  // TP-SCTS: 7 octets or none
  std::vector<uint8_t> spare;      // the block at 40/48
  std::optional<SmsDate> date;
  SMS_ADDRESS_SLOT first;
  SMS_ADDRESS_SLOT second;
  std::vector<uint8_t> extra;  // the block at 104/112
  uint16_t udl = 0;
  std::vector<uint8_t> userData;
  // A template the phone keeps built in (folder 5 only): listed, but a read
  // answers SmsStatusBuiltIn and a delete leaves it.
  bool builtIn = false;

  // The concatenation element of the user-data header (8- or 16-bit
  // reference); 0 and 0 for a part without one.
  uint16_t Reference() const;
  uint8_t Total() const;

  bool operator==(const SmsPart&) const = default;
};

// One segment the phone was asked to send.
struct SmsSentSegment {
  uint8_t firstOctet = 0;
  uint8_t alphabet = 0;
  uint8_t reference = 0;
  std::vector<uint8_t> recipient;
  std::vector<uint8_t> centre;
  uint8_t parameter = 0;
  uint16_t udl = 0;
  std::vector<uint8_t> userData;

  bool operator==(const SmsSentSegment&) const = default;
};

struct SmsSettings {
  std::vector<uint8_t> centre;        // address A
  std::vector<uint8_t> otherCentre;   // address B
  uint8_t parameter = 0xA7;           // byte 15 of the parameters reply
};

struct SmsLimits {
  uint32_t parts = 100;  // locations of the whole store
};

// The TP address field of a number ("+4477..." international, else
// unknown type); semi-octets after the type octet.
std::vector<uint8_t> SmsNumberField(std::string_view number);

class SmsStore {
 public:
  explicit SmsStore(Device device) : device_(std::move(device)), file_(&device_.StoreFile("messages.xml")) {}

  const std::filesystem::path& File() const { return *file_; }

  // The folders: 2 to 5 and the hidden 0x1A, then the phone's own.
  uint32_t Folders(std::vector<SmsFolderEntry>& folders) const;
  // A folder of the phone's own under `code`; for a code it has, one of its
  // own takes the name and a fixed one stays as it is.
  uint32_t CreateFolder(const SmsFolderEntry& folder);
  // Deletes a folder of the phone's own with its parts; a fixed one stays
  // (SmsStatusBadRecord).
  uint32_t DeleteFolder(uint8_t code);
  // The locations of one folder, ascending.
  uint32_t List(uint8_t folder, std::vector<uint16_t>& locations) const;
  // A location without a part answers 0 with no part.
  uint32_t Look(uint8_t folder, uint16_t location, std::optional<SmsPart>& part) const;
  uint32_t Read(uint8_t folder, uint16_t location, SmsPart& part) const;
  // Keeps `part` at its location of its folder when that is free, at the
  // folder's lowest free one for location 0; `stored` is the location taken.
  uint32_t Store(const SmsPart& part, uint16_t& stored);
  uint32_t Send(const SmsSentSegment& segment);
  uint32_t Delete(uint8_t folder, uint16_t location);
  uint32_t Settings(SmsSettings& settings) const;

  // What the phone holds, for those who look at it; throws
  // SmsStatusStoreFailed when the file cannot be read.
  std::vector<SmsPart> Parts() const;
  std::vector<SmsSentSegment> Sent() const;
  // How many messages the network delivered so far.
  uint64_t Deliveries() const;
  // These change the file under the world's lock. Add puts parts as they
  // stand at their locations (0: the folder's lowest free one), replacing
  // those there.
  void AddFolder(const SmsFolderEntry& folder);
  void Add(std::span<const SmsPart> parts);
  // The network delivers one message of `parts` into the inbox: the parts go
  // to the lowest free locations and every connection subscribed to 0x20E
  // hears of it.
  void Deliver(std::span<const SmsPart> parts);
  void SetLimits(const SmsLimits& limits);
  void SetSettings(const SmsSettings& settings);
  // A fault: after `after` more text-message messages are answered, the next
  // `count` answer `status`.
  void AnswerNext(uint32_t status, uint32_t count, uint32_t after = 0);

  // The store as the file holds it; only this class's code uses its members.
  struct Contents;

 private:
  template <class Change>
  void Edit(Change&& change) const;
  template <bool kChanges, class Answer>
  uint32_t Use(Answer&& answer) const;

  Device device_;
  const std::filesystem::path* file_;  // the device's, kept as long as device_
};

}  // namespace sim
