// The settings a feature phone hands out over its three settings message
// groups (outside/VeskSettings.h): the device-management elements (0x2200),
// the settings lists with their items (0x3E00) and the settings groups 1 to 8
// (0x3900), every value kept as the bytes and texts the messages carry.
// Kept as "settings-groups.xml" in the device's folder and held as the other
// stores are (sim/phone/CachedStore.h); a phone without the file answers
// the default set (DefaultSettingsGroups).
//
// The lists' items are numbered across the lists, in list order: the first
// list's items have the ids 0 to n-1, the next list's go on from n. A list
// names every id it has room for; an id without an item answers none.
//
// Every operation answers a status of its message group: 0, or one of the
// statuses of outside/VeskSettings.h.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "outside/VeskSettings.h"
#include "sim/phone/World.h"

namespace sim {

inline constexpr uint32_t SettingsStatusStoreFailed = 0x220B;

struct Settings22Element {
  uint8_t byte = 0;
  uint16_t first = 0;
  uint16_t second = 0;
  uint8_t oneByte = 0;
  std::vector<uint8_t> firstBytes;
  std::vector<uint8_t> secondBytes;
  // A text of kind 0 without characters is no text record at all.
  uint8_t textKind = 0;
  std::u16string text;
  std::vector<uint8_t> block;

  bool operator==(const Settings22Element&) const = default;
};

struct Settings3EItem {
  uint8_t first = 0;   // byte 12
  uint8_t second = 0;  // byte 14
  uint32_t value = 0;
  std::u16string text;

  bool operator==(const Settings3EItem&) const = default;
};

struct Settings3EList {
  uint8_t byte = 0;  // 0 for a list a backup keeps
  std::u16string name;
  // One per id the list has room for.
  std::vector<std::optional<Settings3EItem>> items;

  bool operator==(const Settings3EList&) const = default;
};

struct Settings39Setting {
  uint8_t byte = 0;
  uint32_t set = 1;  // 1 for a setting that holds a value
  uint8_t valueType = 0;
  uint8_t kind = 0;
  uint32_t number = 0;  // a file's id in the phonebook's file table for kind 3
  std::u16string text;  // kind 0x0C

  bool operator==(const Settings39Setting&) const = default;
};

struct SettingsGroups {
  std::vector<Settings22Element> elements;
  std::array<uint8_t, 3> trailer{};
  uint8_t listByte = 0;
  std::vector<Settings3EList> lists;
  uint8_t stateFirst = 0;
  uint8_t stateSecond = 0;
  std::map<uint8_t, std::vector<Settings39Setting>> groups;

  bool operator==(const SettingsGroups&) const = default;
};

// What a phone without a settings file holds: a few values of each group.
SettingsGroups DefaultSettingsGroups();

enum class SettingsGroup : uint8_t { Group22 = 0, Group3E = 1, Group39 = 2 };

class SettingsGroupStore {
 public:
  explicit SettingsGroupStore(Device device);

  // 0x2200: the elements and the three trailing bytes; a write replaces
  // them once 0x2203 has opened it.
  uint32_t ReadElements(std::vector<Settings22Element>& elements, std::array<uint8_t, 3>& trailer) const;
  uint32_t OpenElementWrite();
  uint32_t WriteElements(const std::vector<Settings22Element>& elements, const std::array<uint8_t, 3>& trailer);

  // 0x3E00.
  uint32_t ReadLists(uint8_t& listByte, std::vector<Settings3EList>& lists) const;
  // The item of an id: none for an id a list names without an item.
  uint32_t ReadItem(uint8_t id, std::optional<Settings3EItem>& item) const;
  // Makes a list current: by index (Settings3ESelectIndex) or by its byte.
  uint32_t SelectList(uint8_t mode, uint8_t value);
  // Creates or replaces the list of that name with `count` empty items and
  // makes it current.
  uint32_t CreateList(uint8_t listByte, uint8_t byte, const std::u16string& name, uint8_t count);
  // The item at `index` of the current list.
  uint32_t WriteItem(uint8_t index, const Settings3EItem& item);

  // 0x3900.
  uint32_t ReadState(uint8_t& first, uint8_t& second) const;
  uint32_t ReadGroup(uint8_t group, std::vector<Settings39Setting>& settings) const;
  // A restore begins: each group's next setting is its first again.
  uint32_t BeginGroupWrite();
  // Sets the group's next setting, in the group's order.
  uint32_t WriteSetting(uint8_t group, const Settings39Setting& setting);
  uint32_t EndGroupWrite(uint8_t closing);

  // What the phone holds, for those who look at it.
  SettingsGroups Groups() const;
  // These change the file under the world's lock.
  void SetGroups(const SettingsGroups& groups);
  // The default set again, as after a factory reset.
  void Reset();
  // A fault of one group: after `after` more of its messages answered as
  // usual, the next `count` answer `status`.
  void AnswerNext(SettingsGroup group, uint32_t status, uint32_t count, uint32_t after = 0);

  static std::string FileText(const SettingsGroups& groups);

  struct Contents;

 private:
  template <bool kChanges, class Answer>
  uint32_t Use(SettingsGroup group, Answer&& answer) const;
  template <class Change>
  void Edit(Change&& change) const;

  Device device_;
  const std::filesystem::path* file_;
};

}  // namespace sim
