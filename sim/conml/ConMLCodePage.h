// The one code page of the ConML WBXML form: every element a task, a reply, a
// status query or the cancel document holds, each with its tag token. The
// tokens are part of the form the phone reads, so names are only ever added
// at the end.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sim::conml {

// The header of every message: WBXML 1.3, the form's own public id, UTF-8,
// no string table.
inline constexpr uint8_t kWbxmlVersion = 0x03;
inline constexpr uint32_t kPublicId = 0x0A20;
inline constexpr uint32_t kCharsetUtf8 = 106;

inline constexpr uint8_t kFirstTagToken = 0x05;

inline constexpr std::array<std::string_view, 45> kElementNames = {
    // The envelope: a task to run (with its id when it continues one), a status
    // query, a reply with its id, status and data, the cancel document.
    "ConML", "Execute", "GetStatus", "Status", "Task", "ID", "Data", "Results", "Cancel", "All",
    // Device information, the owner listing and the backup mode.
    "UpdateDeviceInfo", "DeviceInfo", "Version", "SupportedMethods", "ListDataOwners", "SetBURMode",
    "GetDataSize", "RequestData", "SupplyData", "MaxObjectSize", "DataOwners", "SID", "Type", "UID",
    "Drives", "Drive", "Name", "PackageInfo", "BUROptions", "RequiresBoot", "HasFiles", "SupportsInc",
    "DelayToPrepareData", "PartialType", "IncType",
    // Owner status, sizes and data, the reboot, the public files.
    "GetDataOwnerStatus", "DataOwnerStatus", "TransferDataType", "Size", "Reboot", "ListPublicFiles",
    "Files", "File", "Modified", "UserPerm"};

// The tag token of an element name; 0 for a name outside the page.
constexpr uint8_t TagToken(std::string_view name) {
  for (size_t index = 0; index < kElementNames.size(); ++index) {
    if (kElementNames[index] == name) return static_cast<uint8_t>(kFirstTagToken + index);
  }
  return 0;
}

// The element name of a tag token (content and attribute bits cleared); empty
// for a token outside the page.
constexpr std::string_view ElementName(uint8_t tag) {
  if (tag < kFirstTagToken || size_t{tag} - kFirstTagToken >= kElementNames.size()) return {};
  return kElementNames[tag - kFirstTagToken];
}

inline constexpr uint8_t kTokenConML = TagToken("ConML");
inline constexpr uint8_t kTokenExecute = TagToken("Execute");
inline constexpr uint8_t kTokenGetStatus = TagToken("GetStatus");
inline constexpr uint8_t kTokenStatus = TagToken("Status");
inline constexpr uint8_t kTokenTask = TagToken("Task");
inline constexpr uint8_t kTokenID = TagToken("ID");
inline constexpr uint8_t kTokenData = TagToken("Data");
inline constexpr uint8_t kTokenSupplyData = TagToken("SupplyData");
inline constexpr uint8_t kTokenSID = TagToken("SID");

// A tag token holds six bits of tag.
static_assert(kFirstTagToken + kElementNames.size() - 1 <= 0x3F);

}  // namespace sim::conml
