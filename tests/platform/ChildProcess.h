// Runs this test binary again as a second process that performs one named
// action instead of the tests, so that behaviour across processes is tested
// with real processes.
//
// A ChildAction defined at namespace scope runs its body before main when the
// setting RUV_TEST_CHILD_ACTION names it, and the process ends with the body's
// result as its exit code (without running destructors of globals, as a
// process that is killed). Otherwise it does nothing.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace synctest {

class ChildAction {
 public:
  ChildAction(const char* name, const std::function<int()>& body);
};

using Settings = std::vector<std::pair<std::string, std::string>>;

// A running child process; Finish waits for it to end.
class ChildProcess {
 public:
  ChildProcess(const std::string& action, const Settings& settings);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool Started() const { return pid_ > 0; }
  // The child's exit code; -1 when it did not start or did not exit normally.
  int Finish();

 private:
  int pid_ = -1;
};

}  // namespace synctest
