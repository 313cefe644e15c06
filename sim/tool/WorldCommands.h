// The commands of the world's tool (ruvsim), by which a person drives the
// simulated phones by hand while a program uses them: install the root, list
// the phones, plug and unplug a phone, set and clear its faults, reset it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace sim {

// Runs one command line (without the program name). Answers the exit code: 0
// done, 1 the command failed (an unknown phone, a root that cannot be
// installed), 2 a command line that names no command or misses an argument,
// with the usage on `errors`.
int RunWorldCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& errors);

}  // namespace sim
