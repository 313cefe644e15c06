// The backup description a description-driven smartphone keeps for the PC:
// "backup.xml" in "\\C:\System", an ordinary UTF-8 phone file that says, per
// content, which files and folders belong to it (INCLUDE), which go as one
// unit (INCLUDEATOMIC) and which path prefixes to leave out (EXCLUDE). Tests
// write descriptions of their own with these records; the default world's
// description-driven phones carry DefaultBackupDescription with the files it
// names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/phone/DeviceBuilder.h"

namespace sim {

// The phone path of the description, without the leading backslashes.
inline constexpr const char* BackupDescriptionPath = "C:\\System\\backup.xml";

// One rule element: its FILE and FOLDER texts, written as they stand.
struct BackupRule {
  std::vector<std::string> files;
  std::vector<std::string> folders;
  bool Empty() const { return files.empty() && folders.empty(); }
};

// One content element ("CONTACTS", "USER_DATA", "FULL", ...) and its rules;
// an empty rule is left out of the document.
struct BackupContent {
  std::string element;
  BackupRule include;
  BackupRule atomic;
  BackupRule exclude;
};

// The description's text: <BACKUP> with one element per content, in order.
std::string BackupDescriptionText(const std::vector<BackupContent>& contents);

// The description of the default world's description-driven phones, and
// the phone files it names (and some it leaves out) under their paths.
std::vector<BackupContent> DefaultBackupDescription();
void AddDefaultBackupFiles(DeviceBuilder& builder);

// Deletes every file that a backup of all five content types of the phone's
// description holds: per content, the files its INCLUDE and INCLUDEATOMIC
// entries name, its INCLUDEATOMIC folder trees and its INCLUDE folder trees
// without the files its EXCLUDE prefixes leave out (any letter case); the
// settings with the USER_DATA entries, whose INCLUDE folders count only
// inside "\\C:\System\"; and the whole phone's System trees ("\\C:\System\"
// and "\\D:\System\" on a 0x2000100 phone, "\\E:\System\" on the others)
// without what FULL excludes. The description itself and the
// "\\C:\System\Capability\" tree are kept; folders stay. A phone without a
// description that parses keeps its files.
void WipeDescribedFiles(const Device& device);

}  // namespace sim
