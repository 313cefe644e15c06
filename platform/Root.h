// The layer's root folder: where the registry file, the application-data and
// temporary folders and the default simulated world live.
#pragma once

#include <string>

namespace platform {

// The setting RUVAPI_ROOT when set; otherwise a per-user folder
// ($XDG_DATA_HOME/ruvapi, else $HOME/.local/share/ruvapi). The folder is
// created when missing.
std::string RootFolder();

// The per-user data folder: $XDG_DATA_HOME, else $HOME/.local/share.
std::string UserDataFolder();

// The value of an environment setting; "" when unset.
std::string EnvironmentValue(const char* name);

}  // namespace platform
