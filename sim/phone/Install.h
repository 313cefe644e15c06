// The world's install step, as installing the maker's software would be: the
// root's default world is created and the stand-in servers are registered in
// the root's registry, so that the library finds them by class id. It runs by
// itself the first time a process uses a root (sim::WorldFolder()); a caller
// does nothing but choose the root.
#pragma once

#include <filesystem>

#include "platform/Com.h"

namespace sim {

// The folder of the stand-in modules: the platform library's, beside which the
// library and every run-time module are built and installed.
std::filesystem::path StandInFolder();

// Creates the default world when the world is the root's own and it was never
// filled, and registers every stand-in server of `moduleFolder` under its
// class id (again when an entry names another file). Throws ErrorInitFailed
// (0x80100000) when the registry refuses an entry.
void InstallRoot(const std::filesystem::path& moduleFolder = StandInFolder());

// The servers' part of InstallRoot, once per root and process: what every
// stand-in's first use of a root runs. A registry that refuses the entries is
// left as it is: the library then reports the missing server itself.
void EnsureRootInstalled();

// The file a class is registered with in the root's registry; empty when none.
std::filesystem::path RegisteredServerFile(const CLSID& classId);

}  // namespace sim
