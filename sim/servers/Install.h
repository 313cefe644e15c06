// The world's install step: what an installer of the maker's software would
// leave in the registry so that the library finds the stand-in COM servers by
// class id. The demo and the tests run it in their fresh root folder before
// they use the library.
#pragma once

#include <filesystem>

namespace sim {

// Registers every stand-in server found in `moduleFolder` (by default the
// folder of the running program, where the build puts all modules). Throws
// ErrorInitFailed (0x80100000) when the registry refuses the entry.
void InstallStandInServers(const std::filesystem::path& moduleFolder);
void InstallStandInServers();

}  // namespace sim
