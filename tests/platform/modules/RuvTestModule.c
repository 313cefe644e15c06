/* A module for the run-time loading tests; the build places it beside the
   other modules under the file name "RuvTestModule.dll". */
#include <stdint.h>

__attribute__((visibility("default"))) intptr_t RuvTestModuleAnswer(void) { return 42; }
