/*
 * Answers a phone's SMS messages from a store of folders, parts, settings and sent segments, held
 * in memory and kept as XML. The phone's messages go through Use, while the simulator's own
 * changes go through Edit under the world's lock; both work on the same Contents. Put and Erase
 * keep the parts sorted and note each place they touch. TakeChanges turns these notes into log
 * records, and ApplyChange plays such records back onto a Contents. Parse and Serialize handle the
 * store as one whole document.
 */
#include "sim/phone/SmsStore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/DeviceDescription.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

constexpr uint8_t kConcatElement = 0;       // 8-bit reference, total, number
constexpr uint8_t kConcatElementWide = 8;   // 16-bit reference, total, number
constexpr uint8_t kInternationalType = 0x91;
constexpr uint8_t kUnknownType = 0x81;

// These folders exist without being stored: the file names only the phone's own folders. Their
// codes can't be taken, renamed or deleted, and a file that lists one of them as its own is
// refused.
const SmsFolderEntry kStandardFolders[] = {
    {SmsFolderInbox, u"Inbox"},         {SmsFolderSent, u"Sent"},        {SmsFolderArchive, u"Archive"},
    {SmsFolderTemplates, u"Templates"}, {SmsFolderHidden, u"Hidden"},
};

bool IsStandardFolder(uint8_t code) {
  return std::any_of(std::begin(kStandardFolders), std::end(kStandardFolders),
                     [&](const SmsFolderEntry& folder) { return folder.code == code; });
}

std::string HexOf(const std::vector<uint8_t>& bytes) { return StoreHexBytes(bytes); }

std::vector<uint8_t> BytesOf(std::string_view hex) { return ParseStoreHexBytes(hex, SmsStatusStoreFailed); }

// The user-data header's concatenation element: reference and total.
std::pair<uint16_t, uint8_t> ConcatenationOf(const SmsPart& part) {
  // The flag in the first octet says that the user data starts with a header. Without the flag, or
  // without any data, there is nothing to walk and the part counts as not concatenated.
  if ((part.firstOctet & SmsFirstOctetHeader) == 0 || part.userData.empty()) return {0, 0};
  // The header's first byte is its length without that byte itself, hence the 1. The claim is cut
  // to the data that is there: 4 bytes that announce a header of 10 end at 4.
  const size_t headerEnd = std::min<size_t>(1 + part.userData[0], part.userData.size());
  // An element is an identifier, a length and a value. The loop needs room for the first two
  // before it reads them.
  for (size_t at = 1; at + 1 < headerEnd;) {
    const uint8_t element = part.userData[at];
    const uint8_t length = part.userData[at + 1];
    const uint8_t* value = part.userData.data() + at + 2;
    // Has to come before the value is read: an element that claims to reach past the header ends
    // the walk. The pointer above is only formed by then, not followed.
    if (at + 2 + length > headerEnd) break;
    // User data 05 00 03 2A 02 01 has its header end at 6; the element at 1 has length 3 and ends
    // exactly there, so the answer is reference 0x2A and total 2.
    if (element == kConcatElement && length == 3) return {value[0], value[1]};
    // The wide reference comes high byte first: 01 02 is 0x0102, which is 258.
    if (element == kConcatElementWide && length == 4) return {static_cast<uint16_t>(value[0] << 8 | value[1]), value[2]};
    // Any other element, or one of these two with an unexpected length, is stepped over by its own
    // length.
    at += 2 + length;
  }
  return {0, 0};
}

}  // namespace

// Reference and Total are worked out from the user data at each call, so they follow it when it
// changes; both are 0 for a part without a concatenation element.
uint16_t SmsPart::Reference() const { return ConcatenationOf(*this).first; }
uint8_t SmsPart::Total() const { return ConcatenationOf(*this).second; }

// Builds an address field: the count of digits (not of bytes), the number type, then two digits to
// a byte with the earlier one in the low half. "+447700900000" gives 0C 91 44 77 00 09 00 00; an
// empty number gives 00 81. After an optional leading plus, the caller passes digits only.
std::vector<uint8_t> SmsNumberField(std::string_view number) {
  const bool international = !number.empty() && number.front() == '+';
  if (international) number.remove_prefix(1);
  std::vector<uint8_t> field{static_cast<uint8_t>(number.size()), international ? kInternationalType : kUnknownType};
  for (size_t i = 0; i < number.size(); ++i) {
    const auto digit = static_cast<uint8_t>(number[i] - '0');
    if (i % 2 == 0) {
      // The high half starts as F and stays so when no second digit follows: "123" ends as 21 F3.
      field.push_back(static_cast<uint8_t>(0xF0 | digit));
    } else {
      field.back() = static_cast<uint8_t>((field.back() & 0x0F) | digit << 4);
    }
  }
  return field;
}

// The parts stay sorted by place with no place held twice; the lookups and FreeLocation depend on
// it. Messages and edits therefore change parts only through Put and Erase, which also note the
// place for the log.
struct SmsStore::Contents {
  // A part's place: locations are unique within a folder.
  using Place = std::pair<uint8_t, uint16_t>;

  SmsLimits limits;
  // A phone without a file starts with these settings, its centre already in the form of an
  // address field.
  SmsSettings settings{SmsNumberField("+447700900000"), {}, 0xA7};
  AnswerFault fault;
  // Counts the calls of Deliver, not the parts: a message of three parts delivered in one call
  // adds 1.
  uint64_t deliveries = 0;
  std::vector<SmsFolderEntry> ownFolders;
  std::vector<SmsPart> parts;  // by folder, then location, ascending
  std::vector<SmsSentSegment> sent;
  // The places changed since the file was last written, the sent segments
  // it holds, and the rest of the store as it holds it.
  std::set<Place> changed;
  // Sent segments are only ever appended, so a single index is enough to tell the written ones
  // from the new.
  size_t sentWritten = 0;
  std::string writtenHead;

  // A pair compares its folder first and its location second, which is the order the parts are
  // kept in.
  static Place PlaceOf(const SmsPart& part) { return {part.folder, part.location}; }

  bool HasFolder(uint8_t code) const { return IsStandardFolder(code) || OwnFolder(code) != ownFolders.end(); }
  std::vector<SmsFolderEntry>::const_iterator OwnFolder(uint8_t code) const {
    return std::find_if(ownFolders.begin(), ownFolders.end(),
                        [&](const SmsFolderEntry& folder) { return folder.code == code; });
  }
  // The part at the place or, when there is none, the position where it belongs; Put inserts there
  // to keep the order.
  std::vector<SmsPart>::iterator At(Place place) {
    return std::lower_bound(parts.begin(), parts.end(), place,
                            [](const SmsPart& kept, Place wanted) { return PlaceOf(kept) < wanted; });
  }
  std::vector<SmsPart>::iterator Find(Place place) {
    const auto at = At(place);
    // The search also stops at a later place when the wanted one is free, so the match has to be
    // checked.
    return at != parts.end() && PlaceOf(*at) == place ? at : parts.end();
  }
  const SmsPart* Find(uint8_t folder, uint16_t location) const {
    // The cast only shares the search above; nothing is changed through it. The pointer holds
    // until the parts are next inserted or erased.
    const auto found = const_cast<Contents*>(this)->Find({folder, location});
    return found == parts.end() ? nullptr : &*found;
  }
  // The folder's lowest free location; 0 when every one is taken.
  uint16_t FreeLocation(uint8_t folder) const {
    // Wider than a location, so that a folder with all 65535 taken counts on to 65536 instead of
    // wrapping round.
    uint32_t location = 1;
    for (const SmsPart& part : parts) {
      if (part.folder != folder || part.location < location) continue;
      // The parts come in ascending order, so the first one beyond the count shows a gap: with 1,
      // 2 and 4 taken the count stands at 3 when 4 is met, and 3 is free.
      if (part.location != location) break;
      ++location;
    }
    return location > UINT16_MAX ? 0 : static_cast<uint16_t>(location);
  }
  void Erase(Place place) {
    const auto found = Find(place);
    // An absent part is no error and leaves no note, so no record is written for it.
    if (found == parts.end()) return;
    changed.insert(place);
    parts.erase(found);
  }
  void Put(SmsPart part) {
    // Taken before the part is moved from, as the place is needed afterwards.
    const Place place = PlaceOf(part);
    changed.insert(place);
    const auto at = At(place);
    if (at != parts.end() && PlaceOf(*at) == place) {
      *at = std::move(part);
    } else {
      parts.insert(at, std::move(part));
    }
  }
  // Stores a part without ever replacing one. Location 0 asks for the folder's lowest free one; a
  // given location that is taken answers SmsStatusBadRecord. The caller's location is set only on
  // success.
  uint32_t PutNew(SmsPart part, uint16_t& stored) {
    // The limit counts the parts of all folders together, built-in ones included.
    if (parts.size() >= limits.parts) return SmsStatusFull;
    if (part.location == 0) part.location = FreeLocation(part.folder);
    if (part.location == 0) return SmsStatusFull;
    if (Find(PlaceOf(part)) != parts.end()) return SmsStatusBadRecord;
    stored = part.location;
    Put(std::move(part));
    return 0;
  }
};

namespace {

using Contents = SmsStore::Contents;

// The store's file as a cached store: a missing file is an empty store with
// the standard folders; one that cannot be read fails every message.
struct SmsFormat {
  using Contents = SmsStore::Contents;
  static constexpr uint32_t kStoreFailure = SmsStatusStoreFailed;

  static Contents Missing() { return {}; }
  static Contents Parse(std::string_view bytes);
  static std::string Serialize(const Contents& contents);
  static void TakeChanges(Contents& contents, std::string& records);
  static void ApplyChange(Contents& contents, const LogRecord& record);
};

using SmsStores = CachedStore<SmsFormat>;

// A missing attribute reads as 0. A number above 255 fails the store rather than being cut to its
// low byte.
uint8_t ByteAttribute(const pugi::xml_node& node, const char* name) {
  const unsigned value = node.attribute(name).as_uint();
  if (value > 0xFF) throw uint32_t{SmsStatusStoreFailed};
  return static_cast<uint8_t>(value);
}

SMS_ADDRESS_SLOT LoadAddress(const pugi::xml_node& node, const char* kind, const char* field) {
  return {ByteAttribute(node, kind), BytesOf(node.attribute(field).as_string())};
}

SmsPart LoadPart(const pugi::xml_node& node) {
  SmsPart part;
  const unsigned location = node.attribute("location").as_uint();
  // 0 is no place a part can have: it is the request for a free location.
  if (location == 0 || location > UINT16_MAX) throw uint32_t{SmsStatusStoreFailed};
  part.location = static_cast<uint16_t>(location);
  part.folder = ByteAttribute(node, "folder");
  part.kind = ByteAttribute(node, "kind");
  part.status = ByteAttribute(node, "status");
  part.firstOctet = ByteAttribute(node, "first-octet");
  part.byte23 = ByteAttribute(node, "byte23");
  part.alphabet = ByteAttribute(node, "alphabet");
  part.timeStamp = BytesOf(node.attribute("stamp").as_string());
  part.spare = BytesOf(node.attribute("spare").as_string());
  // A part without this attribute keeps no date at all, which differs from a date of zeros.
  if (const pugi::xml_attribute date = node.attribute("date")) {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // All six numbers must be there; a date cut short fails the store.
    if (std::sscanf(date.as_string(), "%u-%u-%u %u:%u:%u", &year, &month, &day, &hour, &minute, &second) != 6) {
      throw uint32_t{SmsStatusStoreFailed};
    }
    part.date = SmsDate{static_cast<uint16_t>(year),   static_cast<uint8_t>(month),  static_cast<uint8_t>(day),
                        static_cast<uint8_t>(hour),    static_cast<uint8_t>(minute), static_cast<uint8_t>(second),
                        node.attribute("utc").as_int(), node.attribute("period").as_int()};
  }
  part.first = LoadAddress(node, "address-kind", "address");
  part.second = LoadAddress(node, "centre-kind", "centre");
  part.extra = BytesOf(node.attribute("extra").as_string());
  part.udl = static_cast<uint16_t>(node.attribute("udl").as_uint());
  part.userData = BytesOf(node.attribute("data").as_string());
  part.builtIn = node.attribute("builtin").as_bool();
  // Each of these fields has to have a length that fits one byte, and only the templates folder
  // may hold built-in parts.
  if (part.timeStamp.size() > 0xFF || part.spare.size() > 0xFF || part.first.field.size() > 0xFF ||
      part.second.field.size() > 0xFF || part.extra.size() > 0xFF || part.userData.size() > 0xFF ||
      (part.builtIn && part.folder != SmsFolderTemplates)) {
    throw uint32_t{SmsStatusStoreFailed};
  }
  return part;
}

SmsSentSegment LoadSent(const pugi::xml_node& node) {
  SmsSentSegment sent;
  sent.firstOctet = ByteAttribute(node, "first-octet");
  sent.alphabet = ByteAttribute(node, "alphabet");
  sent.reference = ByteAttribute(node, "reference");
  sent.recipient = BytesOf(node.attribute("recipient").as_string());
  sent.centre = BytesOf(node.attribute("centre").as_string());
  sent.parameter = ByteAttribute(node, "parameter");
  sent.udl = static_cast<uint16_t>(node.attribute("udl").as_uint());
  sent.userData = BytesOf(node.attribute("data").as_string());
  return sent;
}

// The store but for its parts and sent segments.
void LoadHead(const pugi::xml_node& messages, Contents& contents) {
  contents.limits.parts = messages.attribute("parts").as_uint(SmsLimits{}.parts);
  contents.deliveries = messages.attribute("deliveries").as_ullong();
  // Without this element the settings stay as they were: the defaults when a file is parsed, the
  // earlier values when a record is applied.
  if (const pugi::xml_node settings = messages.child("settings")) {
    contents.settings.centre = BytesOf(settings.attribute("centre").as_string());
    contents.settings.otherCentre = BytesOf(settings.attribute("other-centre").as_string());
    contents.settings.parameter = ByteAttribute(settings, "parameter");
  }
  contents.fault = ReadAnswerFault(messages, SmsStatusStoreFailed);
  // A head record carries the full list of own folders. Without the clearing, a folder already
  // known would be taken for a duplicate below and fail the store.
  contents.ownFolders.clear();
  for (const pugi::xml_node node : messages.children("folder")) {
    const uint8_t code = ByteAttribute(node, "code");
    // Refuses a code listed twice as well as the code of a standard folder.
    if (contents.HasFolder(code)) throw uint32_t{SmsStatusStoreFailed};
    contents.ownFolders.push_back({code, platform::Utf8ToUtf16(node.attribute("name").as_string())});
  }
}

Contents SmsFormat::Parse(std::string_view bytes) {
  pugi::xml_document document;
  const pugi::xml_node messages = LoadStoreElement(document, bytes, "messages", SmsStatusStoreFailed);
  Contents contents;
  // Must come before the parts, whose folders are checked against the ones loaded here.
  LoadHead(messages, contents);
  for (const pugi::xml_node node : messages.children("part")) {
    SmsPart part = LoadPart(node);
    // A location of a folder holds one part, of a folder the phone has.
    if (contents.Find(Contents::PlaceOf(part)) != contents.parts.end() || !contents.HasFolder(part.folder)) {
      throw uint32_t{SmsStatusStoreFailed};
    }
    // Put sorts the part in, so the parts may stand in any order in the file.
    contents.Put(std::move(part));
  }
  for (const pugi::xml_node node : messages.children("sent")) contents.sent.push_back(LoadSent(node));
  return contents;
}

void SaveAddress(pugi::xml_node node, const char* kind, const char* field, const SMS_ADDRESS_SLOT& address) {
  node.append_attribute(kind) = address.kind;
  node.append_attribute(field) = HexOf(address.field).c_str();
}

void SavePart(pugi::xml_node node, const SmsPart& part) {
  node.append_attribute("location") = part.location;
  node.append_attribute("folder") = part.folder;
  node.append_attribute("kind") = part.kind;
  node.append_attribute("status") = part.status;
  node.append_attribute("first-octet") = part.firstOctet;
  // Left out when it is 0, as are the empty spare and extra and a false builtin below; LoadPart
  // reads each absence as that same value.
  if (part.byte23 != 0) node.append_attribute("byte23") = part.byte23;
  node.append_attribute("alphabet") = part.alphabet;
  node.append_attribute("stamp") = HexOf(part.timeStamp).c_str();
  if (!part.spare.empty()) node.append_attribute("spare") = HexOf(part.spare).c_str();
  if (part.date) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", part.date->year, part.date->month,
                  part.date->day, part.date->hour, part.date->minute, part.date->second);
    node.append_attribute("date") = text;
    node.append_attribute("utc") = part.date->utcOffset;
    node.append_attribute("period") = part.date->periodOffset;
  }
  SaveAddress(node, "address-kind", "address", part.first);
  SaveAddress(node, "centre-kind", "centre", part.second);
  if (!part.extra.empty()) node.append_attribute("extra") = HexOf(part.extra).c_str();
  node.append_attribute("udl") = part.udl;
  node.append_attribute("data") = HexOf(part.userData).c_str();
  if (part.builtIn) node.append_attribute("builtin") = true;
}

// Writes what LoadHead reads. Serialize goes on to fill the returned element with parts and sent
// segments, while TakeChanges writes it as a record without them.
pugi::xml_node SaveHead(pugi::xml_node parent, const Contents& contents) {
  pugi::xml_node messages = parent.append_child("messages");
  messages.append_attribute("parts") = contents.limits.parts;
  messages.append_attribute("deliveries") = static_cast<unsigned long long>(contents.deliveries);
  pugi::xml_node settings = messages.append_child("settings");
  settings.append_attribute("centre") = HexOf(contents.settings.centre).c_str();
  settings.append_attribute("other-centre") = HexOf(contents.settings.otherCentre).c_str();
  settings.append_attribute("parameter") = contents.settings.parameter;
  WriteAnswerFault(messages, contents.fault);
  for (const auto& folder : contents.ownFolders) {
    pugi::xml_node node = messages.append_child("folder");
    node.append_attribute("code") = folder.code;
    node.append_attribute("name") = platform::Utf16ToUtf8(folder.name).c_str();
  }
  return messages;
}

pugi::xml_node SaveSent(pugi::xml_node parent, const SmsSentSegment& sent) {
  pugi::xml_node node = parent.append_child("sent");
  node.append_attribute("first-octet") = sent.firstOctet;
  node.append_attribute("alphabet") = sent.alphabet;
  node.append_attribute("reference") = sent.reference;
  node.append_attribute("recipient") = HexOf(sent.recipient).c_str();
  node.append_attribute("centre") = HexOf(sent.centre).c_str();
  node.append_attribute("parameter") = sent.parameter;
  node.append_attribute("udl") = sent.udl;
  node.append_attribute("data") = HexOf(sent.userData).c_str();
  return node;
}

std::string SmsFormat::Serialize(const Contents& contents) {
  pugi::xml_document document;
  pugi::xml_node messages = SaveHead(document, contents);
  for (const auto& part : contents.parts) SavePart(messages.append_child("part"), part);
  for (const auto& sent : contents.sent) SaveSent(messages, sent);
  return DocumentText(document);
}

// Appends what has changed since the last call. A place gets one record with its state now,
// however often it changed: a part replaced twice is written once, and one added and erased again
// leaves only a "removed".
void SmsFormat::TakeChanges(Contents& contents, std::string& records) {
  for (const Contents::Place& place : contents.changed) {
    const auto found = contents.Find(place);
    if (found == contents.parts.end()) {
      AppendLogRecord(records, "removed", std::to_string(place.first) + ":" + std::to_string(place.second));
    } else {
      pugi::xml_document document;
      pugi::xml_node node = document.append_child("part");
      SavePart(node, *found);
      AppendLogRecord(records, "part", NodeText(node));
    }
  }
  // The places are in the records now; kept here, they would be written again by the next call.
  contents.changed.clear();
  // With two segments written and three held, only the one at index 2 is appended.
  for (size_t i = contents.sentWritten; i < contents.sent.size(); ++i) {
    pugi::xml_document document;
    AppendLogRecord(records, "sent", NodeText(SaveSent(document, contents.sent[i])));
  }
  contents.sentWritten = contents.sent.size();
  // Limits, settings, folders and the fault have no change notes of their own, so the head is
  // rendered at every call and handed over with the text last written.
  pugi::xml_document document;
  AppendHeadRecord(records, "messages", NodeText(SaveHead(document, contents)), contents.writtenHead);
}

// Applies one record of TakeChanges, in the order they were written. A part's folder isn't checked
// as in Parse, since its record stands ahead of the head record that may bring the folder.
void SmsFormat::ApplyChange(Contents& contents, const LogRecord& record) {
  pugi::xml_document document;
  if (record.tag == "part") {
    contents.Put(LoadPart(LoadStoreElement(document, record.payload, "part", SmsStatusStoreFailed)));
  } else if (record.tag == "removed") {
    // "folder:location"; a log written while locations were unique in the
    // whole store names the location alone.
    const std::string payload(record.payload);
    const size_t colon = payload.find(':');
    const bool whole = colon == std::string::npos;
    // Text that is no number becomes UINT32_MAX and so fails the range check below. "5:12" gives
    // folder 5 and location 12; a bare "12" leaves the folder at 0, unused.
    const uint32_t folder = whole ? 0 : ParseStoreNumber(payload.substr(0, colon).c_str()).value_or(UINT32_MAX);
    const uint32_t location =
        ParseStoreNumber(payload.substr(whole ? 0 : colon + 1).c_str()).value_or(UINT32_MAX);
    if (folder > 0xFF || location > UINT16_MAX) throw uint32_t{SmsStatusStoreFailed};
    if (whole) {
      std::erase_if(contents.parts, [&](const SmsPart& part) { return part.location == location; });
    } else {
      contents.Erase({static_cast<uint8_t>(folder), static_cast<uint16_t>(location)});
    }
  } else if (record.tag == "sent") {
    contents.sent.push_back(LoadSent(LoadStoreElement(document, record.payload, "sent", SmsStatusStoreFailed)));
  } else if (record.tag == "messages") {
    LoadHead(LoadStoreElement(document, record.payload, "messages", SmsStatusStoreFailed), contents);
  } else {
    // An unknown record can't be skipped without losing a change, so it fails the store.
    throw uint32_t{SmsStatusStoreFailed};
  }
}

}  // namespace

template <bool kChanges, class Answer>
uint32_t SmsStore::Use(Answer&& answer) const {
  // Only status 0 counts as success here. With kChanges the answer gets contents it may change,
  // otherwise it reads them as const.
  return SmsStores::AnswerMessage<kChanges>(device_.World(), File(), answer,
                                      [](uint32_t status) { return status == 0; });
}

uint32_t SmsStore::Folders(std::vector<SmsFolderEntry>& folders) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    folders.assign(std::begin(kStandardFolders), std::end(kStandardFolders));
    folders.insert(folders.end(), contents.ownFolders.begin(), contents.ownFolders.end());
    return 0;
  });
}

uint32_t SmsStore::CreateFolder(const SmsFolderEntry& folder) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    // Creating a standard folder succeeds without any effect, its name included.
    if (IsStandardFolder(folder.code)) return 0;
    const auto own = contents.OwnFolder(folder.code);
    if (own == contents.ownFolders.end()) {
      contents.ownFolders.push_back(folder);
    } else {
      // A code the phone already has is renamed and keeps its parts. The index is needed because
      // OwnFolder gives an iterator that can't be written through.
      contents.ownFolders[static_cast<size_t>(own - contents.ownFolders.begin())].name = folder.name;
    }
    return 0;
  });
}

uint32_t SmsStore::DeleteFolder(uint8_t code) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    if (IsStandardFolder(code)) return SmsStatusBadRecord;
    const auto own = contents.OwnFolder(code);
    if (own == contents.ownFolders.end()) return SmsStatusNoFolder;
    contents.ownFolders.erase(own);
    // The places are gathered first because Erase shifts the parts and would upset a loop over
    // them. The parts must go with their folder: Parse refuses a file with a part in a folder it
    // doesn't name.
    std::vector<Contents::Place> held;
    for (const SmsPart& part : contents.parts) {
      if (part.folder == code) held.push_back(Contents::PlaceOf(part));
    }
    for (const Contents::Place& place : held) contents.Erase(place);
    return 0;
  });
}

// The locations come in ascending order, from the order of the parts, and include built-in ones.
// For an unknown folder the caller's list is left as it was.
uint32_t SmsStore::List(uint8_t folder, std::vector<uint16_t>& locations) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    if (!contents.HasFolder(folder)) return SmsStatusNoFolder;
    locations.clear();
    for (const SmsPart& part : contents.parts) {
      if (part.folder == folder) locations.push_back(part.location);
    }
    return 0;
  });
}

// A free location is an answer here, status 0 with no part; Read turns it into SmsStatusNoMessage.
uint32_t SmsStore::Look(uint8_t folder, uint16_t location, std::optional<SmsPart>& part) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    if (!contents.HasFolder(folder)) return SmsStatusNoFolder;
    const SmsPart* found = contents.Find(folder, location);
    part = found == nullptr ? std::nullopt : std::optional<SmsPart>(*found);
    return 0;
  });
}

uint32_t SmsStore::Read(uint8_t folder, uint16_t location, SmsPart& part) const {
  std::optional<SmsPart> found;
  const uint32_t status = Look(folder, location, found);
  if (status != 0) return status;
  if (!found) return SmsStatusNoMessage;
  // A built-in part can be seen through Look but not read; the caller's part stays untouched.
  if (found->builtIn) return SmsStatusBuiltIn;
  part = std::move(*found);
  return 0;
}

uint32_t SmsStore::Store(const SmsPart& part, uint16_t& stored) {
  const bool storageFull = device_.SharedDescription()->faults.storageFull;
  return Use<true>([&](Contents& contents) -> uint32_t {
    // An unknown folder is answered ahead of a full storage, and both ahead of PutNew's own
    // checks.
    if (!contents.HasFolder(part.folder)) return SmsStatusNoFolder;
    if (storageFull) return SmsStatusFull;
    return contents.PutNew(part, stored);
  });
}

// Sending only records the segment; it takes no place in a folder and doesn't count towards the
// limit of parts.
uint32_t SmsStore::Send(const SmsSentSegment& segment) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    contents.sent.push_back(segment);
    return 0;
  });
}

uint32_t SmsStore::Delete(uint8_t folder, uint16_t location) {
  return Use<true>([&](Contents& contents) -> uint32_t {
    if (!contents.HasFolder(folder)) return SmsStatusNoFolder;
    const SmsPart* found = contents.Find(folder, location);
    if (found == nullptr) return SmsStatusNoMessage;
    // Deleting a built-in part answers success, yet the part stays.
    if (!found->builtIn) contents.Erase({folder, location});
    return 0;
  });
}

uint32_t SmsStore::Settings(SmsSettings& settings) const {
  return Use<false>([&](const Contents& contents) -> uint32_t {
    settings = contents.settings;
    return 0;
  });
}

// Runs a change under the world's lock and reports it as made. A change that can't be done throws
// its status instead of returning it.
template <class Change>
void SmsStore::Edit(Change&& change) const {
  WorldLock lock(device_.World());
  SmsStores::Update(lock, File(), [&](Contents& contents) {
    change(contents);
    return true;
  });
}

// This and the two getters below return copies, which later changes to the store don't reach.
std::vector<SmsPart> SmsStore::Parts() const { return SmsStores::Current(File())->parts; }

std::vector<SmsSentSegment> SmsStore::Sent() const { return SmsStores::Current(File())->sent; }

uint64_t SmsStore::Deliveries() const { return SmsStores::Current(File())->deliveries; }

void SmsStore::AddFolder(const SmsFolderEntry& folder) {
  Edit([&](Contents& contents) {
    // Stricter than CreateFolder: a code in use, standard or own, is an error and renames nothing.
    if (contents.HasFolder(folder.code)) throw uint32_t{SmsStatusBadRecord};
    contents.ownFolders.push_back(folder);
  });
}

// Sets parts up as given: one with a location replaces the part already there, and the limit of
// parts isn't applied, unlike in Store and Deliver.
void SmsStore::Add(std::span<const SmsPart> parts) {
  Edit([&](Contents& contents) {
    for (SmsPart added : parts) {
      if (!contents.HasFolder(added.folder)) throw uint32_t{SmsStatusNoFolder};
      if (added.builtIn && added.folder != SmsFolderTemplates) throw uint32_t{SmsStatusBadRecord};
      if (added.location == 0) added.location = contents.FreeLocation(added.folder);
      if (added.location == 0) throw uint32_t{SmsStatusFull};
      contents.Put(std::move(added));
    }
  });
}

void SmsStore::Deliver(std::span<const SmsPart> parts) {
  Edit([&](Contents& contents) {
    for (SmsPart delivered : parts) {
      // The given location and folder are ignored: each part goes to the lowest free location of
      // the inbox, under the limit of parts.
      delivered.location = 0;
      delivered.folder = SmsFolderInbox;
      uint16_t stored = 0;
      if (const uint32_t status = contents.PutNew(std::move(delivered), stored); status != 0) throw status;
    }
    ++contents.deliveries;
  });
}

// A lower limit removes nothing. With 10 parts held and a limit of 8, new ones are refused until
// only 7 are left.
void SmsStore::SetLimits(const SmsLimits& limits) {
  Edit([&](Contents& contents) { contents.limits = limits; });
}

void SmsStore::SetSettings(const SmsSettings& settings) {
  Edit([&](Contents& contents) { contents.settings = settings; });
}

// Replaces a fault still pending. It is saved with the head, so it is kept in the file along with
// the settings.
void SmsStore::AnswerNext(uint32_t status, uint32_t count, uint32_t after) {
  Edit([&](Contents& contents) { contents.fault = AnswerFault{status, count, after}; });
}

}  // namespace sim
