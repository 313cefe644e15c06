/*
 * Walks the devices of the simulated world and answers the first plugged-in one whose description
 * passes a test; the three lookups differ only in the text they compare. The answer is a copy of
 * the description, so SettingValues works on that copy and asks no device again.
 */
#include "sim/servers/deviceinfo/PhoneLookup.h"

#include "platform/Text.h"
#include "sim/phone/Faults.h"
#include "sim/phone/PhonePath.h"
#include "sim/phone/World.h"

namespace sim::servers {

namespace {

template <class Matches>
std::optional<DeviceDescription> FirstConnected(Matches matches) {
  for (const Device& device : Devices()) {
    // The try stands inside the loop so that one unreadable device is passed over and the search
    // goes on.
    try {
      if (!IsPluggedIn(device)) continue;
      DeviceDescription description = device.Description();
      if (matches(description)) return description;
    } catch (uint32_t) {
      // A device whose description cannot be read is not one the server knows.
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<DeviceDescription> PhoneByIdentity(std::u16string_view identity) {
  // The array counts from 0, so index 2 is string 3. Case matters here, unlike in the comparison
  // of serials.
  return FirstConnected([&](const DeviceDescription& d) { return platform::Utf8ToUtf16(d.strings[2]) == identity; });
}

std::optional<DeviceDescription> PhoneByString4(std::u16string_view string4) {
  return FirstConnected([&](const DeviceDescription& d) { return platform::Utf8ToUtf16(d.strings[3]) == string4; });
}

std::optional<DeviceDescription> PhoneBySerial(std::u16string_view serial) {
  return FirstConnected(
      [&](const DeviceDescription& d) { return SameNameNoCase(platform::Utf8ToUtf16(d.serial), serial); });
}

std::vector<std::string> SettingValues(const DeviceDescription& phone, const std::u16string& settingName) {
  std::vector<std::string> values;
  for (const NamedValue& setting : phone.settings) {
    if (SameNameNoCase(platform::Utf8ToUtf16(setting.name), settingName)) values.push_back(setting.value);
  }
  return values;
}

}  // namespace sim::servers
