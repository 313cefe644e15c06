// Shared helpers of the platform tests: a fresh root folder per test, child
// processes, and UTF-16 literals from plain text.
#pragma once

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/Text.h"

namespace platform_test {

// Gives the test its own RUVAPI_ROOT and removes it afterwards.
class FreshRoot : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ruv-platform-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ::setenv("RUVAPI_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("RUVAPI_ROOT");
    std::error_code ignored;
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }
  const std::string& Root() const { return root_; }

 private:
  std::string root_;
};

inline std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

inline std::string ReadText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Runs `body` in a forked child; answers its exit code, or 128 + the signal
// that ended it.
inline int RunInChild(const std::function<int()>& body) {
  const pid_t child = ::fork();
  // The child is a copy of one thread of a process that runs many: it ends
  // without the exit work of the parent's run time, whose checks (a
  // sanitizer's look for threads never joined, say) would judge threads that
  // the child does not have.
  if (child == 0) ::syscall(SYS_exit_group, body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Makes permission bits bind the calling process even when it runs as root.
inline void DropFileCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  ::syscall(SYS_capget, &header, data);
  const unsigned dropped = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
  data[0].effective &= ~dropped;
  data[0].permitted &= ~dropped;
  ::syscall(SYS_capset, &header, data);
}

}  // namespace platform_test
