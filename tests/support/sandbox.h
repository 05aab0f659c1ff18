#pragma once
/* Test fixtures shared by every suite. */
#include <gtest/gtest.h>
#include <tavo/json.h>
#include <string>
#include <vector>

namespace tavotest {

/* A fresh sandbox root per test: a temp dir made with TAVOSandboxInit (one declared volume
 * /volume1), TAVO_ROOT and the platform root pointing at it, and TAVO_LOG_FILE collecting the
 * library's log lines. Removed after the test unless TAVO_KEEP_SANDBOX is set. */
class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string root;                                /* real path of the root */
  std::string Path(const std::string &sysPath) const;  /* root + sysPath */
  std::string Volume1() const { return Path("/volume1"); }

  /* Adds a user to the sandbox's passwd (and to the named groups, which must exist). */
  void AddUser(const std::string &name, int uid, const std::vector<std::string> &groups = {});
  void AddGroup(const std::string &name, int gid, const std::vector<std::string> &members = {});
  /* Declares another directory volume ("/volume2") and makes its folder. */
  void AddVolume(const std::string &sysMountPath, int fsType = 2, int locType = 1, bool writable = true, bool acl = true);
  /* Writes a share section into the database by hand, with the folder made under the volume. */
  void AddShareByHand(const std::string &name, const std::string &sysVolume = "/volume1",
                      const std::vector<std::pair<std::string, std::string>> &keys = {});

  /* Library log lines so far (from TAVO_LOG_FILE), and whether one contains the text. */
  std::vector<std::string> LogLines() const;
  bool LogHas(const std::string &text) const;
  void LogClear();
  /* System events so far (events.log lines parsed). */
  std::vector<Json::Value> Events() const;

  /* Installs a plug-in under <root>/usr/tavo/etc/plugin.d/<category>/<name>/ that appends its
   * TAVO_PLUGIN_* environment as one JSON object per run to the returned file. exitCode is what
   * it exits with; for action-specific failure pass failOn = "PRE" or "POST". */
  std::string InstallRecordingPlugin(const std::string &category, const std::string &name,
                                     int exitCode = 0, const std::string &failOn = "");
  /* The recorded runs: each has "action", "args" (array of "key=value" in order) and "env". */
  std::vector<Json::Value> PluginRuns(const std::string &recordFile) const;

  /* Installs a stand-in for an absolute program path (root + path) running the given shell body;
   * it records argv and environment as JSON lines to the returned file before running the body. */
  std::string InstallStandIn(const std::string &programPath, const std::string &body = "exit 0");
  std::vector<Json::Value> StandInRuns(const std::string &recordFile) const;

  /* Runs the tavoshare command with --root; stdin text given; returns the exit status. */
  int RunCli(const std::vector<std::string> &args, std::string *out = nullptr, std::string *err = nullptr,
             const std::string &stdinText = "");

 private:
  std::string logFile_;
};

/* As Sandbox, but first checks it runs as root and can make a private mount namespace and loop
 * devices; skips otherwise. MountLoop() makes an image, formats it (btrfs or ext4), mounts it at
 * root + sysMountPath in this process's private mount namespace and records it; TearDown
 * unmounts and detaches everything. */
class LoopVolumes : public Sandbox {
 protected:
  void SetUp() override;
  void TearDown() override;
  /* fsType "btrfs" or "ext4"; sizeMiB at least 128 for btrfs. Returns false (and fails) on error. */
  bool MountLoop(const std::string &sysMountPath, const std::string &fsType, int sizeMiB = 256);
 private:
  std::vector<std::string> mounts_;
  std::vector<std::string> loops_;
  std::vector<std::string> images_;
};

/* Shell helpers for tests. */
std::string ReadText(const std::string &path);
void WriteText(const std::string &path, const std::string &text, int mode = 0644);
int Sh(const std::string &command, std::string *out = nullptr);  /* /bin/sh -c, exit status */
/* The one JSON document the text holds; *pOk (when given) says whether it was exactly one. */
Json::Value ParseJsonText(const std::string &text, bool *pOk = nullptr);

}  // namespace tavotest
