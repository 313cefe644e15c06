// A short session of a desktop program with the library.
#include <cstdio>

#include "RuvAPI64.h"

int main() {
  std::printf("RuvAPI64 interface version %u\n", RuvGetAPIVersion());
  return 0;
}
