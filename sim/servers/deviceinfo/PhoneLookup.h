// How the device-information server finds the phone a query names, and what
// it knows of it: the description in the world, read anew for every query so
// that a change a test makes is seen at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/phone/DeviceDescription.h"

namespace sim::servers {

// The connected phone whose device record carries `text` as its string 3
// (the device identity string) or string 4; none when no connected phone does.
std::optional<DeviceDescription> PhoneByIdentity(std::u16string_view identity);
std::optional<DeviceDescription> PhoneByString4(std::u16string_view string4);
std::optional<DeviceDescription> PhoneBySerial(std::u16string_view serial);

// The phone's settings form a tree: a setting named "Yerl\Ext\XNam\Phone\XVal"
// is the value "XVal" under the path Yerl, Ext, XNam, Phone. A name may occur
// several times; its values are answered in the description's order, and
// names compare without regard to case.
std::vector<std::string> SettingValues(const DeviceDescription& phone, const std::u16string& settingName);

}  // namespace sim::servers
