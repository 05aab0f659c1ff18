#pragma once
/* A temporary system root for the platform tests, without the rest of the library. */
#include <gtest/gtest.h>

#include <tavo/copy.h>
#include <tavo/file.h>
#include <tavo/root.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace coretest {

class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tavo-core-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root = tmpl;
    setenv("TAVO_ROOT", root.c_str(), 1);
    TAVORootSet(root.c_str());
    logFile = root + "/test.log";
    setenv("TAVO_LOG_FILE", logFile.c_str(), 1);
  }
  void TearDown() override {
    chmod(root.c_str(), 0755);
    VESKCopyRemoveDir(root.c_str());
    unsetenv("TAVO_LOG_FILE");
  }
  /* Only valid once SetUp has made the root: never a path on the machine itself. */
  std::string Path(const std::string &sysPath) const {
    if (root.empty()) abort();
    return root + sysPath;
  }
  static std::string Read(const std::string &path) {
    std::string s;
    tavo::ReadFile(path, s);
    return s;
  }
  static void Write(const std::string &path, const std::string &text, mode_t mode = 0644) {
    TAVOFSMkdirP(path.substr(0, path.rfind('/')).c_str(), 0755, -1, -1);
    ASSERT_TRUE(tavo::WriteFileAtomic(path, text, mode));
    chmod(path.c_str(), mode);
  }
  /* Waits for a forked child; its exit status, -1 when it did not exit. */
  static int Reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
      if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string root;
  std::string logFile;
};

}  // namespace coretest
