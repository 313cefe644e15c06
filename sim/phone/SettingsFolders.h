// The phone folders a feature phone keeps its personal settings in: the
// device-management folder and the folders of the settings backup's folder
// table. A factory reset empties them; the folders themselves stay.
#pragma once

#include <string_view>

#include "sim/phone/World.h"

namespace sim {

// Phone paths without the leading backslashes, as DeviceBuilder takes them.
inline constexpr std::string_view kSettingsFolders[] = {
    "C:\\predefomadm",
    "C:\\predefmenuapps\\predeftolvane",
    "C:\\predefhiddenfolder\\predefmenus",
    "C:\\predefhiddenfolder\\usernote",
    "C:\\predefgallery\\predefplaylist",
    "C:\\predefcalendar",
    "C:\\predefinfofolder",
    "C:\\predefdictionary",
    "C:\\predeffiledownload",
    "C:\\predefmenuapps\\predefemail",
    "C:\\predefjava\\predefgames",
};

// Deletes every file below each of those folders the phone has.
void EmptySettingsFolders(const Device& device);

}  // namespace sim
