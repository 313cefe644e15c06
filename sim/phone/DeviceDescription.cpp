/*
 * Converts a device's description between XML text and a DeviceDescription. Parse loads the text,
 * reads the elements listed in kOwnedElements into the struct, then strips them from the tree and
 * keeps the remainder as text. Serialize goes the other way: it loads that remainder and appends
 * freshly written elements. SaveDescription makes a whole round, taking the remainder from the
 * file on disk before it replaces that file. The reading and writing helpers mirror each other, so
 * a new element needs both sides and an entry in kOwnedElements; without the entry every save
 * would append one more copy of it.
 */
#include "sim/phone/DeviceDescription.h"

#include <pugixml.hpp>

#include <cctype>
#include <cstdio>

#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

namespace {

// The elements this code owns; everything else in the file is left alone.
const char* const kOwnedElements[] = {"strings", "connection", "info", "capability", "setting",
                                      "memory", "folder", "file", "faults", "message-group"};


// Base 0 lets the text choose its notation: "16" and "0x10" both give 16, while "010" is octal and
// gives 8. A missing attribute gives the fallback, but one that is present and empty or not a
// number makes stoul throw, which Parse turns into ErrorDevice.
uint32_t ReadU32(const pugi::xml_node& node, const char* name, uint32_t fallback = 0) {
  const auto attribute = node.attribute(name);
  if (!attribute) return fallback;
  return static_cast<uint32_t>(std::stoul(attribute.value(), nullptr, 0));
}

uint64_t ReadU64(const pugi::xml_node& node, const char* name) {
  const auto attribute = node.attribute(name);
  return attribute ? std::stoull(attribute.value(), nullptr, 0) : 0;
}

// Keeps document order and duplicates; a missing name or value attribute reads as an empty string.
std::vector<NamedValue> ReadNamedValues(const pugi::xml_node& device, const char* element) {
  std::vector<NamedValue> values;
  for (auto node : device.children(element)) values.push_back({node.attribute("name").value(), node.attribute("value").value()});
  return values;
}

std::vector<PathAttributes> ReadPathAttributes(const pugi::xml_node& device, const char* element) {
  std::vector<PathAttributes> entries;
  for (auto node : device.children(element)) {
    entries.push_back({node.attribute("path").value(), ReadU32(node, "attributes"), node.attribute("mime").value()});
  }
  return entries;
}

// Without a faults element the struct keeps its defaults, which mean no fault at all.
void ReadFaults(const pugi::xml_node& node, DeviceFaults& faults) {
  if (!node) return;
  // Set only when the attribute exists, because 0 has a meaning of its own: the very next counted
  // call loses the connection. An absent attribute leaves the optional empty and nothing is
  // counted.
  if (node.attribute("lose-connection-after")) faults.loseConnectionAfter = ReadU32(node, "lose-connection-after");
  faults.busyCalls = ReadU32(node, "busy");
  faults.notReadyCalls = ReadU32(node, "not-ready");
  faults.storageFull = node.attribute("storage-full").as_bool();
  faults.transferDelayMs = ReadU32(node, "transfer-delay-ms");
  faults.unplugged = node.attribute("unplugged").as_bool();
  for (auto file : node.children("unreadable")) {
    faults.unreadableFiles.emplace_back(file.attribute("name").value());
    // The code goes into a map beside the list, so a name without a code attribute has no map
    // entry and can be told from one whose code is 0.
    if (file.attribute("code")) faults.unreadableCodes[file.attribute("name").value()] = ReadU32(file, "code");
  }
  if (auto answer = node.child("write-answer")) faults.writeAnswer = WriteAnswer{ReadU32(answer, "code"), ReadU32(answer, "count")};
  for (auto answer : node.children("call-answer")) {
    faults.callAnswers.push_back({answer.attribute("operation").value(), ReadU32(answer, "code"),
                                  ReadU32(answer, "count"), ReadU32(answer, "after"), answer.attribute("name").value()});
  }
  // The byte count alone decides whether there is a cut; a cut-copy-code without it is ignored,
  // and a cut without a code gets code 0.
  if (node.attribute("cut-copy-after"))
    faults.cutNextCopy = CopyCut{node.attribute("cut-copy-after").as_ullong(), ReadU32(node, "cut-copy-code")};
}

// Reads without checking that child elements exist: pugixml answers lookups on an empty node with
// empty nodes and attributes, so a missing strings or info element yields empty strings and zeros.
// Malformed numbers leave here as exceptions.
DeviceDescription ParseDescription(const pugi::xml_node& device) {
  DeviceDescription description;
  description.serial = device.attribute("serial").value();
  description.deviceType = ReadU32(device, "type");
  // An absent mode keeps the struct's "normal", which matches WriteDescription leaving the
  // attribute out for that value.
  if (const auto mode = device.attribute("mode")) description.backupMode = mode.value();
  const auto strings = device.child("strings");
  // The attributes count from 1 and the array from 0, so s1 lands in strings[0] and s4 in
  // strings[3].
  for (int i = 0; i < 4; ++i) description.strings[i] = strings.attribute(("s" + std::to_string(i + 1)).c_str()).value();
  for (auto node : device.children("connection")) {
    description.connections.push_back({ReadU32(node, "id"), ReadU32(node, "media"), node.attribute("string1").value(),
                                       node.attribute("string2").value(), ReadU32(node, "value")});
  }
  const auto info = device.child("info");
  for (int i = 0; i < 3; ++i) description.infoStrings[i] = info.attribute(("string" + std::to_string(i + 1)).c_str()).value();
  description.infoValues[0] = ReadU32(info, "value1");
  description.infoValues[1] = ReadU32(info, "value2");
  description.capabilities = ReadNamedValues(device, "capability");
  description.settings = ReadNamedValues(device, "setting");
  for (auto node : device.children("message-group")) description.messageGroups.push_back(ReadU32(node, "id"));
  for (auto node : device.children("memory")) {
    // Normalised to upper case here because MemoryOfDrive compares letters exactly.
    description.memories.push_back({node.attribute("name").value(), DriveLetter(node.attribute("drive").value()),
                                    ReadU64(node, "size"), node.attribute("used-unknown").as_bool()});
  }
  description.folders = ReadPathAttributes(device, "folder");
  description.files = ReadPathAttributes(device, "file");
  ReadFaults(device.child("faults"), description.faults);
  return description;
}

void WriteNamedValues(pugi::xml_node& device, const char* element, const std::vector<NamedValue>& values) {
  for (const auto& value : values) {
    auto node = device.append_child(element);
    node.append_attribute("name") = value.name.c_str();
    node.append_attribute("value") = value.value.c_str();
  }
}

void WritePathAttributes(pugi::xml_node& device, const char* element, const std::vector<PathAttributes>& entries) {
  for (const auto& entry : entries) {
    auto node = device.append_child(element);
    node.append_attribute("path") = entry.path.c_str();
    // The temporary string lives until the end of the statement, and pugixml copies the text into
    // the document. ReadU32 takes the number as hexadecimal only by its 0x prefix.
    node.append_attribute("attributes") = StoreHex(entry.attributes).c_str();
    // Left out when empty, which reads back as empty, so the type is still derived from the
    // extension.
    if (!entry.mimeType.empty()) node.append_attribute("mime") = entry.mimeType.c_str();
  }
}

// Writes only what differs from the defaults, since each omitted attribute reads back as its
// default. A new field in DeviceFaults must also join the `any` test, or it would be lost whenever
// it is the only fault set.
void WriteFaults(pugi::xml_node& device, const DeviceFaults& faults) {
  const bool any = faults.loseConnectionAfter || faults.busyCalls || faults.notReadyCalls || faults.storageFull ||
                   !faults.unreadableFiles.empty() || faults.transferDelayMs || faults.unplugged ||
                   faults.cutNextCopy || faults.writeAnswer || !faults.callAnswers.empty();
  if (!any) return;
  auto node = device.append_child("faults");
  // Tests whether the optional is set, not its number, so a remaining count of 0 is written and
  // survives the round trip.
  if (faults.loseConnectionAfter) node.append_attribute("lose-connection-after") = *faults.loseConnectionAfter;
  if (faults.busyCalls) node.append_attribute("busy") = faults.busyCalls;
  if (faults.notReadyCalls) node.append_attribute("not-ready") = faults.notReadyCalls;
  if (faults.storageFull) node.append_attribute("storage-full") = "true";
  if (faults.transferDelayMs) node.append_attribute("transfer-delay-ms") = faults.transferDelayMs;
  if (faults.unplugged) node.append_attribute("unplugged") = "true";
  if (faults.cutNextCopy) {
    node.append_attribute("cut-copy-after") = static_cast<unsigned long long>(faults.cutNextCopy->afterBytes);
    node.append_attribute("cut-copy-code") = faults.cutNextCopy->code;
  }
  for (const auto& name : faults.unreadableFiles) {
    auto file = node.append_child("unreadable");
    file.append_attribute("name") = name.c_str();
    // The list of names drives the output: a code whose name is not in unreadableFiles is not
    // written.
    const auto code = faults.unreadableCodes.find(name);
    if (code != faults.unreadableCodes.end()) file.append_attribute("code") = StoreHex(code->second).c_str();
  }
  if (faults.writeAnswer) {
    auto answer = node.append_child("write-answer");
    answer.append_attribute("code") = StoreHex(faults.writeAnswer->code).c_str();
    answer.append_attribute("count") = faults.writeAnswer->count;
  }
  for (const CallAnswer& call : faults.callAnswers) {
    auto answer = node.append_child("call-answer");
    answer.append_attribute("operation") = call.operation.c_str();
    answer.append_attribute("code") = StoreHex(call.code).c_str();
    answer.append_attribute("count") = call.count;
    if (call.after != 0) answer.append_attribute("after") = call.after;
    if (!call.fileName.empty()) answer.append_attribute("name") = call.fileName.c_str();
  }
}

// Expects a device element already stripped of the owned elements, as OtherElements leaves it,
// because everything here is appended and nothing is looked up or replaced. The owned elements
// therefore end up behind those of other stores.
void WriteDescription(pugi::xml_node& device, const DeviceDescription& description) {
  // append_attribute does not replace an attribute of the same name, so the old ones go first;
  // otherwise the element would carry serial and type twice.
  device.remove_attribute("serial");
  device.remove_attribute("type");
  device.append_attribute("serial") = description.serial.c_str();
  device.append_attribute("type") = StoreHex(description.deviceType).c_str();
  // Removed even when nothing is written in its place: going from "backup" back to "normal" must
  // not leave the old mode behind.
  device.remove_attribute("mode");
  if (description.backupMode != "normal") device.append_attribute("mode") = description.backupMode.c_str();
  auto strings = device.append_child("strings");
  for (int i = 0; i < 4; ++i) strings.append_attribute(("s" + std::to_string(i + 1)).c_str()) = description.strings[i].c_str();
  for (const auto& connection : description.connections) {
    auto node = device.append_child("connection");
    node.append_attribute("id") = connection.id;
    node.append_attribute("media") = StoreHex(connection.media).c_str();
    node.append_attribute("string1") = connection.string1.c_str();
    node.append_attribute("string2") = connection.string2.c_str();
    node.append_attribute("value") = connection.value;
  }
  auto info = device.append_child("info");
  for (int i = 0; i < 3; ++i) info.append_attribute(("string" + std::to_string(i + 1)).c_str()) = description.infoStrings[i].c_str();
  info.append_attribute("value1") = description.infoValues[0];
  info.append_attribute("value2") = description.infoValues[1];
  WriteNamedValues(device, "capability", description.capabilities);
  WriteNamedValues(device, "setting", description.settings);
  for (uint32_t group : description.messageGroups)
    device.append_child("message-group").append_attribute("id") = StoreHex(group).c_str();
  for (const auto& memory : description.memories) {
    auto node = device.append_child("memory");
    node.append_attribute("name") = memory.name.c_str();
    node.append_attribute("drive") = std::string(1, memory.drive).c_str();
    // The cast picks one pugixml overload whatever type uint64_t stands for on the platform.
    node.append_attribute("size") = static_cast<unsigned long long>(memory.size);
    if (memory.usedUnknown) node.append_attribute("used-unknown") = true;
  }
  WritePathAttributes(device, "folder", description.folders);
  WritePathAttributes(device, "file", description.files);
  WriteFaults(device, description.faults);
}

// The document without the elements the description owns, as text.
std::string OtherElements(pugi::xml_document& document) {
  // Changes the document passed in, so anything needed from the owned elements has to be read
  // before. Only direct children of the device are removed; an element called "file" inside
  // another store's element stays.
  auto device = document.child("device");
  for (const char* element : kOwnedElements) {
    while (auto node = device.child(element)) device.remove_child(node);
  }
  return DocumentText(document);
}

}  // namespace

// The cast to unsigned char matters because toupper is undefined for negative values, which a
// plain char can hold. Only the first character counts, so "e:\x" gives 'E'.
char DriveLetter(std::string_view text) {
  return text.empty() ? 'C' : static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

// Expects an upper-case letter: 'e' does not find drive 'E'. The first match wins, and the pointer
// goes into `memories`, so it lasts only until that vector changes.
const DeviceMemory* DeviceDescription::MemoryOfDrive(char drive) const {
  for (const auto& memory : memories) {
    if (memory.drive == drive) return &memory;
  }
  return nullptr;
}

// Null means the device lacks the capability, while a pointer to an empty string means it is
// listed without a value. Names are compared with regard to case.
const std::string* DeviceDescription::Capability(const std::string& name) const {
  for (const auto& capability : capabilities) {
    if (capability.name == name) return &capability.value;
  }
  return nullptr;
}

// The braces fix the thrown type as uint32_t; handlers such as those in AdmitDeviceCall and
// IsPluggedIn catch exactly that type, and a throw is matched without number conversions.
DescriptionFormat::Contents DescriptionFormat::Missing() { throw uint32_t{ErrorConnectionLost}; }

DescriptionFormat::Contents DescriptionFormat::Parse(std::string_view bytes) {
  pugi::xml_document document;
  if (!document.load_buffer(bytes.data(), bytes.size())) throw uint32_t{ErrorDevice};
  const auto device = document.child("device");
  if (!device) throw uint32_t{ErrorDevice};
  Contents contents;
  try {
    // Has to run before OtherElements, which removes from the same document the elements read
    // here.
    contents.description = ParseDescription(device);
  } catch (const std::logic_error&) {  // a number that does not read as one
    throw uint32_t{ErrorDevice};
  }
  contents.otherElements = OtherElements(document);
  return contents;
}

std::string DescriptionFormat::Serialize(const Contents& contents) {
  pugi::xml_document document;
  document.load_string(contents.otherElements.c_str());
  auto device = document.child("device");
  // When the remainder holds no device element, as for a newly saved device, one is created.
  if (!device) device = document.append_child("device");
  WriteDescription(device, contents.description);
  return DocumentText(document);
}

void SaveDescription(const std::filesystem::path& file, const DeviceDescription& description) {
  DescriptionFormat::Contents contents{description, {}};
  std::string bytes;
  FileStamp stamp;
  pugi::xml_document old;
  // If the old file cannot be read or does not parse, the remainder stays empty and the new file
  // holds the description alone.
  if (ReadStoreFile(file, bytes, stamp) && old.load_buffer(bytes.data(), bytes.size())) {
    // Takes out the old description's elements, so the new ones replace them and do not stand
    // beside them.
    contents.otherElements = OtherElements(old);
  }
  if (!ReplaceStoreFile(file, DescriptionFormat::Serialize(contents))) throw uint32_t{ErrorDevice};
}

}  // namespace sim
