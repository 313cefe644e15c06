/* A module for the run-time loading tests; the build places it beside the
   other modules under the file name "RuvTestModule.dll". */
__attribute__((visibility("default"))) int RuvTestModuleAnswer(void) { return 42; }
