// Folders made on the phone one below the other, as a restore needs them
// before it writes a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Types.h"

namespace backup {

// Creates, starting in `parent` ("\\C:\"), each folder that `rest` names
// before a backslash, each in the one before it ("A\B\file.txt" makes A,
// then B in A); one that exists already counts as made. The first other
// failure, and nothing after it is made.
uint32_t CreateDeviceFolders(HANDLE session, std::u16string parent, std::u16string_view rest);

}  // namespace backup
