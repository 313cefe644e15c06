// The public files of the task-protocol smartphone's data owners: ordinary
// files of its file system that an owner declares, kept with the owner in
// the data-owner store as phone paths ("C:\Data\Images\photo1.jpg").
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <pugixml.hpp>

#include "sim/phone/PhoneFileSystem.h"

namespace sim {

// Appends to `files` one "File" for each declared path on `drive` (one
// letter, any case) that names a file of the phone, in declared order:
// "Name" (the path as declared, UTF-8), "Modified" (UTC, "20261227T091500Z"),
// "UserPerm" ("R" for a read-only file, else "RW") and "Size". Declared
// paths that are no file are left out.
void AppendPublicFiles(const PhoneFileSystem& fileSystem, const std::vector<std::string>& declared,
                       std::string_view drive, pugi::xml_node files);

// Deletes every declared path that names a file of the phone.
void DeletePublicFiles(PhoneFileSystem& fileSystem, const std::vector<std::string>& declared);

}  // namespace sim
