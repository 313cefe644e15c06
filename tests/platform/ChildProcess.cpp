/*
 * Spawns the running executable again with an environment variable naming an action, and runs that
 * action in the copy before main. Settings travel to the child as environment entries, and its
 * exit code comes back through waitpid.
 */
#include "ChildProcess.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

extern char** environ;

namespace synctest {
namespace {

// A compile-time constant, so it is ready even when a global ChildAction in another source file is
// constructed first.
constexpr const char* kActionSetting = "RUV_TEST_CHILD_ACTION";

}  // namespace

ChildAction::ChildAction(const char* name, const std::function<int()>& body) {
  const char* wanted = std::getenv(kActionSetting);
  if (wanted != nullptr && std::strcmp(wanted, name) == 0) _exit(body());
}

ChildProcess::ChildProcess(const std::string& action, const Settings& settings) {
  std::vector<std::string> entries{std::string(kActionSetting) + "=" + action};
  for (const auto& [name, value] : settings) entries.push_back(name + "=" + value);
  // Inherited entries with a name set here are dropped, since a duplicate name could give the
  // child the old value.
  const auto overridden = [&](std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == kActionSetting) return true;
    for (const auto& setting : settings) {
      if (name == setting.first) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) entries.emplace_back(*entry);
  }
  std::vector<char*> environment;
  // Pointers are taken only once entries is complete, because growth would move the strings.
  for (auto& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* arguments[] = {self, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, self, nullptr, nullptr, arguments, environment.data()) == 0) pid_ = pid;
}

ChildProcess::~ChildProcess() { Finish(); }

int ChildProcess::Finish() {
  if (pid_ <= 0) return -1;
  int status = 0;
  // Clearing pid_ first keeps the destructor from waiting twice; a second Finish returns -1.
  const pid_t ended = waitpid(std::exchange(pid_, -1), &status, 0);
  return ended > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace synctest
