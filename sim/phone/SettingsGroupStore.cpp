/*
 * Keeps three groups of phone settings in one XML file. The methods that answer a status run
 * through Use, which lets a pending fault answer in their place and undoes a write that fails;
 * Edit changes the file without regard to faults. SettingsGroupFormat turns the contents into XML
 * and back for CachedStore. Writes made in several calls keep their progress in the file: elements
 * must be opened before they are written, an item goes into the list last selected or created, and
 * settings advance a cursor of their group.
 */
#include "sim/phone/SettingsGroupStore.h"

#include <pugixml.hpp>

#include <algorithm>
#include <utility>

#include "platform/Text.h"
#include "sim/phone/CachedStore.h"
#include "sim/phone/Faults.h"
#include "sim/phone/StoreFile.h"
#include "sim/phone/StoreValues.h"

namespace sim {

// Faults and write progress are kept beside the settings, so a write begun through one
// SettingsGroupStore can go on through another of the same device. A fresh Contents already holds
// the default settings.
struct SettingsGroupStore::Contents {
  SettingsGroups groups = DefaultSettingsGroups();
  std::array<AnswerFault, 3> faults;
  bool elementWriteOpen = false;
  // An index into `groups.lists`, set by SelectList and CreateList and used by WriteItem.
  std::optional<size_t> currentList;
  // The next setting a write sets, by group.
  std::map<uint8_t, size_t> cursors;
};

namespace {

using Contents = SettingsGroupStore::Contents;

// Parse and Serialize use the positions 0, 1 and 2 directly, and the same position picks the fault
// stored under that name, so the order must not change.
constexpr const char* kGroupNames[] = {"group22", "group3E", "group39"};

// `most` is the largest value accepted; FileByte and FileWord pass the limit of the type they cast
// to.
uint32_t FileNumber(const pugi::xml_attribute& attribute, uint32_t most = UINT32_MAX) {
  return StoreNumber(attribute, SettingsStatusStoreFailed, most);
}
uint8_t FileByte(const pugi::xml_attribute& attribute) { return static_cast<uint8_t>(FileNumber(attribute, 0xFF)); }
uint16_t FileWord(const pugi::xml_attribute& attribute) {
  return static_cast<uint16_t>(FileNumber(attribute, 0xFFFF));
}
std::vector<uint8_t> FileBytes(const pugi::xml_attribute& attribute) {
  return ParseStoreHexBytes(attribute.as_string(), SettingsStatusStoreFailed);
}
std::u16string FileString(const pugi::xml_attribute& attribute) {
  return platform::Utf8ToUtf16(attribute.as_string());
}
void PutText(pugi::xml_node node, const char* name, const std::u16string& text) {
  node.append_attribute(name) = platform::Utf16ToUtf8(text).c_str();
}
void PutBytes(pugi::xml_node node, const char* name, const std::vector<uint8_t>& bytes) {
  node.append_attribute(name) = StoreHexBytes(bytes).c_str();
}

// Appends to the elements already in `groups`, as ParseLists and ParseGroups do with theirs, so
// the caller hands over empty groups.
void ParseElements(const pugi::xml_node node, SettingsGroups& groups) {
  for (size_t at = 0; at < groups.trailer.size(); ++at) {
    groups.trailer[at] = FileByte(node.attribute(("trailer" + std::to_string(at)).c_str()));
  }
  for (const pugi::xml_node element : node.children("element")) {
    groups.elements.push_back({FileByte(element.attribute("byte")), FileWord(element.attribute("first")),
                               FileWord(element.attribute("second")), FileByte(element.attribute("one-byte")),
                               FileBytes(element.attribute("first-bytes")),
                               FileBytes(element.attribute("second-bytes")),
                               FileByte(element.attribute("text-kind")), FileString(element.attribute("text")),
                               FileBytes(element.attribute("block"))});
  }
}

void ParseLists(const pugi::xml_node node, SettingsGroups& groups) {
  groups.listByte = FileByte(node.attribute("list-byte"));
  for (const pugi::xml_node list : node.children("list")) {
    Settings3EList kept{FileByte(list.attribute("byte")), FileString(list.attribute("name")), {}};
    for (const pugi::xml_node item : list.children()) {
      // A "none" child is a slot without an item. It is kept as an empty optional, since dropping
      // it would shift the index and id of the items after it.
      if (std::string_view(item.name()) == "none") {
        kept.items.emplace_back();
        continue;
      }
      kept.items.push_back(Settings3EItem{FileByte(item.attribute("first")), FileByte(item.attribute("second")),
                                          FileNumber(item.attribute("value")), FileString(item.attribute("text"))});
    }
    groups.lists.push_back(std::move(kept));
  }
}

void ParseGroups(const pugi::xml_node node, SettingsGroups& groups, std::map<uint8_t, size_t>& cursors) {
  groups.stateFirst = FileByte(node.attribute("first"));
  groups.stateSecond = FileByte(node.attribute("second"));
  for (const pugi::xml_node group : node.children("group")) {
    const uint8_t id = FileByte(group.attribute("id"));
    // Indexing creates the group even when it has no settings, so that an empty group is still
    // known after the file is read back.
    std::vector<Settings39Setting>& settings = groups.groups[id];
    for (const pugi::xml_node setting : group.children("setting")) {
      settings.push_back({FileByte(setting.attribute("byte")), FileNumber(setting.attribute("set")),
                          FileByte(setting.attribute("value-type")), FileByte(setting.attribute("kind")),
                          FileNumber(setting.attribute("number")), FileString(setting.attribute("text"))});
    }
    // Only a group with a write in progress has "next"; for the others WriteSetting starts a
    // cursor at zero.
    if (group.attribute("next")) cursors[id] = FileNumber(group.attribute("next"));
  }
}

struct SettingsGroupFormat {
  using Contents = SettingsGroupStore::Contents;
  static constexpr uint32_t kStoreFailure = SettingsStatusStoreFailed;
  static Contents Missing() { return {}; }
  static Contents Parse(std::string_view bytes) {
    pugi::xml_document document;
    const pugi::xml_node top = LoadStoreElement(document, bytes, "settings-groups", SettingsStatusStoreFailed);
    Contents contents;
    // Drops the defaults a new Contents starts with; otherwise the lists and elements of the file
    // would be added after them.
    contents.groups = {};
    contents.elementWriteOpen = top.attribute("write-open").as_bool();
    if (top.attribute("current-list")) contents.currentList = FileNumber(top.attribute("current-list"));
    for (size_t at = 0; at < contents.faults.size(); ++at) {
      const pugi::xml_node node = top.child(kGroupNames[at]);
      contents.faults[at] = ReadAnswerFault(node, SettingsStatusStoreFailed);
    }
    ParseElements(top.child(kGroupNames[0]), contents.groups);
    ParseLists(top.child(kGroupNames[1]), contents.groups);
    ParseGroups(top.child(kGroupNames[2]), contents.groups, contents.cursors);
    return contents;
  }
  static std::string Serialize(const Contents& contents);
};
using SettingsFiles = CachedStore<SettingsGroupFormat>;

std::string SettingsGroupFormat::Serialize(const Contents& contents) {
  pugi::xml_document document;
  pugi::xml_node top = document.append_child("settings-groups");
  // Left out when false, because Parse reads a missing attribute as false.
  if (contents.elementWriteOpen) top.append_attribute("write-open") = true;
  if (contents.currentList) top.append_attribute("current-list") = *contents.currentList;
  const SettingsGroups& groups = contents.groups;
  pugi::xml_node nodes[3];
  // Each group gets its node even when it has no settings, since the node also carries the group's
  // fault.
  for (size_t at = 0; at < 3; ++at) {
    nodes[at] = top.append_child(kGroupNames[at]);
    WriteAnswerFault(nodes[at], contents.faults[at]);
  }
  for (size_t at = 0; at < groups.trailer.size(); ++at) {
    nodes[0].append_attribute(("trailer" + std::to_string(at)).c_str()) = groups.trailer[at];
  }
  for (const Settings22Element& element : groups.elements) {
    pugi::xml_node node = nodes[0].append_child("element");
    node.append_attribute("byte") = element.byte;
    node.append_attribute("first") = element.first;
    node.append_attribute("second") = element.second;
    node.append_attribute("one-byte") = element.oneByte;
    PutBytes(node, "first-bytes", element.firstBytes);
    PutBytes(node, "second-bytes", element.secondBytes);
    node.append_attribute("text-kind") = element.textKind;
    PutText(node, "text", element.text);
    PutBytes(node, "block", element.block);
  }
  nodes[1].append_attribute("list-byte") = groups.listByte;
  for (const Settings3EList& list : groups.lists) {
    pugi::xml_node node = nodes[1].append_child("list");
    node.append_attribute("byte") = list.byte;
    PutText(node, "name", list.name);
    for (const std::optional<Settings3EItem>& item : list.items) {
      if (!item) {
        node.append_child("none");
        continue;
      }
      pugi::xml_node kept = node.append_child("item");
      kept.append_attribute("first") = item->first;
      kept.append_attribute("second") = item->second;
      kept.append_attribute("value") = item->value;
      PutText(kept, "text", item->text);
    }
  }
  nodes[2].append_attribute("first") = groups.stateFirst;
  nodes[2].append_attribute("second") = groups.stateSecond;
  for (const auto& [id, settings] : groups.groups) {
    pugi::xml_node group = nodes[2].append_child("group");
    group.append_attribute("id") = id;
    if (const auto cursor = contents.cursors.find(id); cursor != contents.cursors.end()) {
      group.append_attribute("next") = cursor->second;
    }
    for (const Settings39Setting& setting : settings) {
      pugi::xml_node node = group.append_child("setting");
      node.append_attribute("byte") = setting.byte;
      node.append_attribute("set") = setting.set;
      node.append_attribute("value-type") = setting.valueType;
      node.append_attribute("kind") = setting.kind;
      node.append_attribute("number") = setting.number;
      PutText(node, "text", setting.text);
    }
  }
  return DocumentText(document);
}

}  // namespace

SettingsGroups DefaultSettingsGroups() {
  SettingsGroups groups;
  groups.elements = {
      {1, 0x0102, 0x0304, 5, {0xA1, 0xA2}, {0xB1}, 2, u"Provisioning", {0xC1, 0xC2, 0xC3}},
      {2, 7, 0, 0, {}, {0x01, 0x02, 0x03}, 0, u"", {}},
  };
  groups.trailer = {1, 0, 3};
  groups.listByte = 1;
  // The lists have 3, 1 and 2 slots, so ReadItem knows the ids 0 to 5 here, and id 1 is the slot
  // without an item.
  groups.lists = {
      {0, u"Internet", {Settings3EItem{1, 2, 0x100, u"apn.example"}, std::nullopt, Settings3EItem{3, 4, 7, u"user"}}},
      {1, u"Operator", {Settings3EItem{0, 0, 1, u"locked"}}},
      {0, u"MMS", {Settings3EItem{5, 6, 0x2000, u"mms.example"}, Settings3EItem{0, 1, 0, u""}}},
  };
  groups.stateFirst = 0;
  groups.stateSecond = 1;
  // Only the groups 1, 3 and 5 exist by default; reading or writing group 2 answers
  // Settings39StatusNoGroup.
  groups.groups[1] = {{0, 1, 2, 1, 5, u""}, {1, 1, 0, Settings39KindText, 0, u"Operator"},
                      {0, 1, 1, 2, 0x10000, u""}, {0, 1, 0, Settings39KindText, 0, u"unsent"}};
  groups.groups[3] = {{0, 1, Settings39ValueTypeFile, Settings39KindFile, Settings39NoFile, u""},
                      {0, 1, 2, 4, 3, u""}, {0, 0, 0, 5, 9, u""}};
  groups.groups[5] = {{2, 1, 0, Settings39KindText, 0, u"Ringing"}};
  return groups;
}

// `file_` holds the address of a path that `device_` hands out, so it is taken from the member;
// the parameter has been moved from by then.
SettingsGroupStore::SettingsGroupStore(Device device)
    : device_(std::move(device)), file_(&device_.StoreFile("settings-groups.xml")) {}

// Runs one request of a group and answers its status, zero for success. With `kChanges` false
// `answer` sees constant contents; with true it may change them, and they are kept only if it
// answers zero.
template <bool kChanges, class Answer>
uint32_t SettingsGroupStore::Use(SettingsGroup group, Answer&& answer) const {
  const size_t faultAt = static_cast<size_t>(group);
  try {
    // A read with no fault pending is answered from the current contents without taking the lock.
    // With one pending it goes on below, because counting the fault changes the file.
    if constexpr (!kChanges) {
      const auto current = SettingsFiles::Current(*file_);
      if (!current->faults[faultAt].Pending()) return answer(*current);
    }
    WorldLock lock(device_.World());
    uint32_t status = 0;
    SettingsFiles::Update(lock, *file_, [&](Contents& contents) {
      // Looked up again under the lock, as another process may have changed the fault meanwhile,
      // and noted before Take can use it up. It tells later whether the file must be written
      // although no setting changed.
      const bool counting = contents.faults[faultAt].Pending();
      // When the fault strikes, its status is the answer and `answer` is never called, so settings
      // and write progress stay as they were.
      if (counting && contents.faults[faultAt].Take(status)) return true;
      if constexpr (!kChanges) {
        status = answer(std::as_const(contents));
        return counting;
      } else {
        // A message that fails changes nothing but the faults it counted.
        Contents before = contents;
        status = answer(contents);
        if (status != 0) {
          // The faults as counted are carried into the restored copy; without this a failing
          // message would be undone together with its count.
          before.faults = contents.faults;
          contents = std::move(before);
          return counting;
        }
        return true;
      }
    });
    return status;
  } catch (uint32_t code) {
    // Failures of the store are thrown as a status, such as the SettingsStatusStoreFailed given to
    // the parsing helpers, and become the answer here.
    return code;
  }
}

// Unlike Use, this neither counts faults nor catches a failure: a status thrown by the store
// reaches the caller.
template <class Change>
void SettingsGroupStore::Edit(Change&& change) const {
  WorldLock lock(device_.World());
  SettingsFiles::Update(lock, *file_, [&](Contents& contents) {
    change(contents);
    return true;
  });
}

uint32_t SettingsGroupStore::ReadElements(std::vector<Settings22Element>& elements,
                                          std::array<uint8_t, 3>& trailer) const {
  return Use<false>(SettingsGroup::Group22, [&](const Contents& contents) -> uint32_t {
    elements = contents.groups.elements;
    trailer = contents.groups.trailer;
    return 0;
  });
}

uint32_t SettingsGroupStore::OpenElementWrite() {
  return Use<true>(SettingsGroup::Group22, [&](Contents& contents) -> uint32_t {
    contents.elementWriteOpen = true;
    return 0;
  });
}

uint32_t SettingsGroupStore::WriteElements(const std::vector<Settings22Element>& elements,
                                           const std::array<uint8_t, 3>& trailer) {
  return Use<true>(SettingsGroup::Group22, [&](Contents& contents) -> uint32_t {
    // One opening allows one write, so a second WriteElements needs a new OpenElementWrite. A
    // fault that answers in place of the write leaves the opening in force.
    if (!contents.elementWriteOpen) return Settings22StatusBadRecord;
    contents.elementWriteOpen = false;
    contents.groups.elements = elements;
    contents.groups.trailer = trailer;
    return 0;
  });
}

uint32_t SettingsGroupStore::ReadLists(uint8_t& listByte, std::vector<Settings3EList>& lists) const {
  return Use<false>(SettingsGroup::Group3E, [&](const Contents& contents) -> uint32_t {
    listByte = contents.groups.listByte;
    lists = contents.groups.lists;
    return 0;
  });
}

// Ids run on through all lists in order, empty slots included. With lists of 3, 1 and 2 slots, id
// 4 is past the first (0 to 2) and the second (3), so `first` is 4 and slot 0 of the third list is
// answered. An empty slot still answers zero, with `item` empty.
uint32_t SettingsGroupStore::ReadItem(uint8_t id, std::optional<Settings3EItem>& item) const {
  return Use<false>(SettingsGroup::Group3E, [&](const Contents& contents) -> uint32_t {
    size_t first = 0;
    for (const Settings3EList& list : contents.groups.lists) {
      if (id < first + list.items.size()) {
        item = list.items[id - first];
        return 0;
      }
      first += list.items.size();
    }
    return Settings3EStatusNoSuchId;
  });
}

uint32_t SettingsGroupStore::SelectList(uint8_t mode, uint8_t value) {
  return Use<true>(SettingsGroup::Group3E, [&](Contents& contents) -> uint32_t {
    const std::vector<Settings3EList>& lists = contents.groups.lists;
    if (mode == Settings3ESelectIndex) {
      if (value >= lists.size()) return Settings3EStatusPastLast;
      contents.currentList = value;
      return 0;
    }
    if (mode != Settings3ESelectGroup) return Settings3EStatusBadRecord;
    // Lists may share a byte, and the first one wins: in the default settings value 0 selects
    // "Internet" and never "MMS", which can be reached by index.
    const auto found = std::find_if(lists.begin(), lists.end(), [&](const auto& list) { return list.byte == value; });
    if (found == lists.end()) return Settings3EStatusPastLast;
    contents.currentList = static_cast<size_t>(found - lists.begin());
    return 0;
  });
}

uint32_t SettingsGroupStore::CreateList(uint8_t listByte, uint8_t byte, const std::u16string& name, uint8_t count) {
  return Use<true>(SettingsGroup::Group3E, [&](Contents& contents) -> uint32_t {
    std::vector<Settings3EList>& lists = contents.groups.lists;
    // All `count` slots start empty, to be filled by WriteItem.
    const Settings3EList made{byte, name, std::vector<std::optional<Settings3EItem>>(count)};
    // A list of the same name is replaced where it stands and loses its items. Creating the
    // default "Operator" anew with 2 slots keeps it at index 1, but moves the ids of the "MMS"
    // items from 4 and 5 to 5 and 6.
    auto found = std::find_if(lists.begin(), lists.end(), [&](const auto& list) { return list.name == name; });
    // The iterator insert returns is valid even when the vector had to grow, so the index can be
    // taken from it below.
    if (found == lists.end()) found = lists.insert(lists.end(), made);
    *found = made;
    contents.groups.listByte = listByte;
    contents.currentList = static_cast<size_t>(found - lists.begin());
    return 0;
  });
}

uint32_t SettingsGroupStore::WriteItem(uint8_t index, const Settings3EItem& item) {
  return Use<true>(SettingsGroup::Group3E, [&](Contents& contents) -> uint32_t {
    std::vector<Settings3EList>& lists = contents.groups.lists;
    // The index comes from the file and may lie past the lists, so it is checked at each use.
    if (!contents.currentList || *contents.currentList >= lists.size()) return Settings3EStatusPastLast;
    Settings3EList& list = lists[*contents.currentList];
    // Writing never adds a slot; the number given to CreateList is the limit.
    if (index >= list.items.size()) return Settings3EStatusPastLast;
    list.items[index] = item;
    return 0;
  });
}

uint32_t SettingsGroupStore::ReadState(uint8_t& first, uint8_t& second) const {
  return Use<false>(SettingsGroup::Group39, [&](const Contents& contents) -> uint32_t {
    first = contents.groups.stateFirst;
    second = contents.groups.stateSecond;
    return 0;
  });
}

uint32_t SettingsGroupStore::ReadGroup(uint8_t group, std::vector<Settings39Setting>& settings) const {
  return Use<false>(SettingsGroup::Group39, [&](const Contents& contents) -> uint32_t {
    const auto found = contents.groups.groups.find(group);
    // An unknown group is an error, while a known one without settings answers zero and an empty
    // vector.
    if (found == contents.groups.groups.end()) return Settings39StatusNoGroup;
    settings = found->second;
    return 0;
  });
}

uint32_t SettingsGroupStore::BeginGroupWrite() {
  return Use<true>(SettingsGroup::Group39, [&](Contents& contents) -> uint32_t {
    // Clears the cursors of all groups, so the next WriteSetting of each begins at its first
    // setting.
    contents.cursors.clear();
    return 0;
  });
}

uint32_t SettingsGroupStore::WriteSetting(uint8_t group, const Settings39Setting& setting) {
  return Use<true>(SettingsGroup::Group39, [&](Contents& contents) -> uint32_t {
    const auto found = contents.groups.groups.find(group);
    if (found == contents.groups.groups.end()) return Settings39StatusNoGroup;
    // A group without a cursor gets one at zero. Cursors are separate, so writes to groups 1, 3
    // and 1 set the settings 0 and 1 of group 1 and setting 0 of group 3.
    size_t& next = contents.cursors[group];
    // Settings are replaced, never added: default group 5 has one, so its second write answers
    // Settings39StatusPastLast.
    if (next >= found->second.size()) return Settings39StatusPastLast;
    found->second[next++] = setting;
    return 0;
  });
}

uint32_t SettingsGroupStore::EndGroupWrite(uint8_t closing) {
  return Use<true>(SettingsGroup::Group39, [&](Contents& contents) -> uint32_t {
    // The closing byte is what ReadState later gives as `first`. Settings the write did not reach
    // keep their old values.
    contents.groups.stateFirst = closing;
    contents.cursors.clear();
    return 0;
  });
}

// Goes past Use, so a pending fault is neither answered nor counted, and a failure of the store is
// thrown.
SettingsGroups SettingsGroupStore::Groups() const { return SettingsFiles::Current(*file_)->groups; }

void SettingsGroupStore::SetGroups(const SettingsGroups& groups) {
  Edit([&](Contents& contents) {
    contents.groups = groups;
    // The selected list and the cursors are positions in the old groups and would point at
    // unrelated entries of the new ones.
    contents.currentList.reset();
    contents.cursors.clear();
  });
}

void SettingsGroupStore::Reset() {
  Edit([](Contents& contents) {
    // Faults outlive the reset; settings return to their defaults, and an open write, the selected
    // list and the cursors are dropped.
    const std::array<AnswerFault, 3> faults = contents.faults;
    contents = Contents{};
    contents.faults = faults;
  });
}

// Replaces the fault set earlier for this group, if there is one; the other two groups keep
// theirs.
void SettingsGroupStore::AnswerNext(SettingsGroup group, uint32_t status, uint32_t count, uint32_t after) {
  Edit([&](Contents& contents) { contents.faults[static_cast<size_t>(group)] = AnswerFault{status, count, after}; });
}

// Gives the text of a store holding these groups with no write in progress, and touches no file.
std::string SettingsGroupStore::FileText(const SettingsGroups& groups) {
  Contents contents;
  contents.groups = groups;
  return SettingsGroupFormat::Serialize(contents);
}

}  // namespace sim
