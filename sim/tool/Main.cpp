/*
 * Passes the arguments after the program name to RunWorldCommand and exits with its answer.
 */
#include <iostream>

#include "sim/tool/WorldCommands.h"

int main(int argc, char** argv) {
  return sim::RunWorldCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
