/*
 * Builds a throwaway root directory for a test, points the library at it, and fills it with
 * accounts, shares, volumes and programs that are plain files below that root. Scripts installed
 * there append one JSON object per run to a file, which the readers here parse back into values a
 * test can check. Shell steps go through Sh and are judged by its exit status. The loop-mounted
 * fixture adds real filesystems: it enters a private mount namespace before the root exists, and
 * takes mounts, loop devices and images down before the root is deleted.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tavo/errors.h>
#include <tavo/root.h>
#include <tavo/sandbox.h>
#include <tavo/sharedb.h>

namespace fs = std::filesystem;

namespace tavotest {

// A file that cannot be opened reads as an empty string, so callers cannot tell it from an empty
// file. A plug-in that never ran therefore yields no rows rather than an error.
std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteText(const std::string &path, const std::string &text, int mode) {
  fs::create_directories(fs::path(path).parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  // The inner block has closed the stream by now, so the content is flushed. The mode is set
  // explicitly because a stream creates files without execute bits and subject to the umask, and
  // installed scripts need 0755.
  chmod(path.c_str(), mode);
}

// Returns -1 when the shell cannot be started or ends by a signal, otherwise its exit status. In a
// chain such as "a && b" the appended redirection covers only b. When popen fails, *out keeps its
// old value.
int Sh(const std::string &command, std::string *out) {
  std::string full = command + " 2>&1";
  FILE *fp = popen(full.c_str(), "r");
  if (!fp) return -1;
  char buf[4096];
  std::string text;
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) text.append(buf, n);
  int status = pclose(fp);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
static std::string ShellQuote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += (c == '\'') ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Lines that do not parse are dropped without a failure, so the row count is the number of
// readable records.
static std::vector<Json::Value> ReadJsonLines(const std::string &path) {
  std::vector<Json::Value> rows;
  std::istringstream in(ReadText(path));
  std::string line;
  Json::CharReaderBuilder builder;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    Json::Value v;
    std::string errs;
    std::istringstream ls(line);
    if (Json::parseFromStream(builder, ls, &v, &errs)) rows.push_back(v);
  }
  return rows;
}

void Sandbox::SetUp() {
  char tmpl[] = "/tmp/tavo-sandbox-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  // Set before the library's init, so a failed init still leaves TearDown a directory to remove.
  // If mkdtemp fails, root stays empty and nothing is deleted.
  root = tmpl;
  ASSERT_EQ(TAVOSandboxInit(root.c_str()), 0) << "sandbox init failed: " << VESKCErrName(VESKCErrGet());
  // The variable is inherited by child processes, while TAVORootSet below acts on this one.
  setenv("TAVO_ROOT", root.c_str(), 1);
  ASSERT_EQ(TAVORootSet(root.c_str()), 0);
  logFile_ = root + "/test-log.txt";
  WriteText(logFile_, "");
  setenv("TAVO_LOG_FILE", logFile_.c_str(), 1);
}

void Sandbox::TearDown() {
  if (!getenv("TAVO_KEEP_SANDBOX") && !root.empty()) {
    std::error_code ec;
    // Files carrying the immutable attribute cannot be deleted even by root, so it is cleared
    // before the tree is removed.
    Sh("chattr -R -i " + ShellQuote(root) + " >/dev/null 2>&1");
    fs::remove_all(root, ec);
  }
  unsetenv("TAVO_LOG_FILE");
}

std::string Sandbox::Path(const std::string &sysPath) const { return root + sysPath; }

// Appends one line: name "staff", gid 50 and members a and b give "staff:x:50:a,b". An existing
// group of that name is not looked for.
void Sandbox::AddGroup(const std::string &name, int gid, const std::vector<std::string> &members) {
  std::string line = name + ":x:" + std::to_string(gid) + ":";
  for (size_t i = 0; i < members.size(); ++i) line += (i ? "," : "") + members[i];
  std::ofstream(Path("/etc/group"), std::ios::app) << line << "\n";
}

// The primary gid is fixed at 100. Groups listed here are matched against the group file, and a
// name not found there is ignored, so AddGroup has to come first.
void Sandbox::AddUser(const std::string &name, int uid, const std::vector<std::string> &groups) {
  std::ofstream(Path("/etc/passwd"), std::ios::app)
      << name << ":x:" << uid << ":100::/var/services/homes/" << name << ":/sbin/nologin\n";
  if (groups.empty()) return;
  // Append the user to each named group's member list.
  std::istringstream in(ReadText(Path("/etc/group")));
  std::string line, out;
  while (std::getline(in, line)) {
    std::string gname = line.substr(0, line.find(':'));
    for (const auto &g : groups) {
      // A line ending in a colon has no members yet and takes no comma: "staff:x:50:" becomes
      // "staff:x:50:ann", and a second user makes it "staff:x:50:ann,bob".
      if (g == gname) line += (line.back() == ':' ? "" : ",") + name;
    }
    out += line + "\n";
  }
  WriteText(Path("/etc/group"), out);
}

// A failed assertion here returns only from this helper; the calling test goes on unless it checks
// for a fatal failure.
void Sandbox::AddVolume(const std::string &sysMountPath, int fsType, int locType, bool writable, bool acl) {
  ASSERT_EQ(TAVOSandboxAddVolume(root.c_str(), sysMountPath.c_str(), fsType, locType, writable ? 1 : 0, acl ? 1 : 0), 0);
}

// Goes round the library, so nothing validates the share. The volume need not be declared: its
// folder is simply created, which lets a test store a share on a volume the library does not know.
void Sandbox::AddShareByHand(const std::string &name, const std::string &sysVolume,
                             const std::vector<std::pair<std::string, std::string>> &keys) {
  std::string path = Path(sysVolume) + "/" + name;
  fs::create_directories(path);
  std::ofstream out(Path(TAVO_SHARE_DB_PATH), std::ios::app);
  out << "[" << name << "]\n\tpath=" << path << "\n";
  for (const auto &kv : keys) out << "\t" << kv.first << "=" << kv.second << "\n";
}

std::vector<std::string> Sandbox::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(ReadText(logFile_));
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

bool Sandbox::LogHas(const std::string &text) const { return ReadText(logFile_).find(text) != std::string::npos; }

void Sandbox::LogClear() { WriteText(logFile_, ""); }

std::vector<Json::Value> Sandbox::Events() const { return ReadJsonLines(Path("/var/log/tavo/events.log")); }

// The script finds its output file through TAVO_TEST_RECORD when it runs, so the caller must
// export the returned path under that name first. Without it the Python part fails and records
// nothing, yet the script still exits with the chosen status.
std::string Sandbox::InstallRecordingPlugin(const std::string &category, const std::string &name, int exitCode,
                                            const std::string &failOn) {
  std::string dir = Path("/usr/tavo/etc/plugin.d/" + category + "/" + name);
  std::string record = root + "/plugin-" + category + "-" + name + ".jsonl";
  std::string script = std::string("#!/bin/sh\n") +
                       "python3 - \"$@\" <<'PY'\n"
                       "import json, os\n"
                       "env = {k: v for k, v in os.environ.items() if k.startswith('TAVO_PLUGIN_')}\n"
                       "n = int(env.get('TAVO_PLUGIN_ARGC', '0'))\n"
                       "args = [env.get('TAVO_PLUGIN_ARG_%d' % i, '') for i in range(n)]\n"
                       "with open(os.environ['TAVO_TEST_RECORD'], 'a') as f:\n"
                       "    f.write(json.dumps({'action': env.get('TAVO_PLUGIN_ACTION', ''), 'args': args, 'env': env}) + '\\n')\n"
                       "PY\n";
  // With failOn "POST" and exitCode 3, the PRE run exits 0 and the POST run exits 3. With failOn
  // empty, exitCode applies to both.
  if (!failOn.empty()) {
    script += "[ \"$TAVO_PLUGIN_ACTION\" = \"" + failOn + "\" ] && exit " + std::to_string(exitCode) + "\nexit 0\n";
  } else {
    script += "exit " + std::to_string(exitCode) + "\n";
  }
  WriteText(dir + "/record.sh", script, 0755);
  return record;
}

std::vector<Json::Value> Sandbox::PluginRuns(const std::string &recordFile) const { return ReadJsonLines(recordFile); }

// The record file is named after the program: /usr/bin/uuidgen records to
// standin_usr_bin_uuidgen.jsonl under the root. The body runs last and so decides the output and
// exit status.
std::string Sandbox::InstallStandIn(const std::string &programPath, const std::string &body) {
  std::string flat = programPath;
  for (auto &c : flat) if (c == '/') c = '_';
  std::string record = root + "/standin" + flat + ".jsonl";
  // Unlike the plug-in recorder, the record path is written into the script and needs no
  // environment variable. Passing "$0" first makes argv[0] in the record the path the program was
  // run by.
  std::string script = std::string("#!/bin/bash\n") +
                       "python3 -c 'import json, os, sys; f = open(sys.argv[1], \"a\"); "
                       "f.write(json.dumps({\"argv\": sys.argv[2:], \"env\": dict(os.environ)}) + \"\\n\")' " +
                       ShellQuote(record) + " \"$0\" \"$@\"\n" + body + "\n";
  WriteText(Path(programPath), script, 0755);
  return record;
}

std::vector<Json::Value> Sandbox::StandInRuns(const std::string &recordFile) const { return ReadJsonLines(recordFile); }

int Sandbox::RunCli(const std::vector<std::string> &args, std::string *out, std::string *err,
                    const std::string &stdinText) {
  std::string outFile = root + "/cli-out.txt", errFile = root + "/cli-err.txt", inFile = root + "/cli-in.txt";
  WriteText(inFile, stdinText, 0600);
  std::string cmd = ShellQuote(TAVO_CLI_PATH) + " --root " + ShellQuote(root);
  for (const auto &a : args) cmd += " " + ShellQuote(a);
  cmd += " <" + ShellQuote(inFile) + " >" + ShellQuote(outFile) + " 2>" + ShellQuote(errFile);
  // Sh would merge the two output streams, so the command is run directly with one file for each.
  // The files have fixed names and are overwritten by the next call.
  int status = system(cmd.c_str());
  if (out) *out = ReadText(outFile);
  if (err) *err = ReadText(errFile);
  unlink(inFile.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// ---- loop-mounted volumes ------------------------------------------------------------

void LoopVolumes::SetUp() {
  // A skip returns before Sandbox::SetUp, leaving root empty; TearDown still runs and relies on
  // that to leave the base part out.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount loop-backed volumes";
  if (Sh("command -v mkfs.btrfs && command -v mkfs.ext4 && command -v losetup") != 0)
    GTEST_SKIP() << "needs mkfs.btrfs, mkfs.ext4 and losetup";
  // Each test process gets its own mount namespace so nothing it mounts is seen outside,
  // and propagation is cut so host mounts do not change under the test either.
  static bool unshared = false;
  if (!unshared) {
    if (unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "cannot make a private mount namespace";
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) GTEST_SKIP() << "cannot make / private";
    // Set only once both calls have worked. The namespace belongs to the process, so later tests
    // in it reuse the same one.
    unshared = true;
  }
  Sandbox::SetUp();
}

// Each resource is recorded as soon as it exists, so a failure at a later step still leaves
// TearDown the right list. If mkfs fails, for instance, the image is known but no loop device or
// mount is.
bool LoopVolumes::MountLoop(const std::string &sysMountPath, const std::string &fsType, int sizeMiB) {
  std::string image = root + "/.img" + std::to_string(images_.size()) + "." + fsType;
  std::string mnt = Path(sysMountPath);
  fs::create_directories(mnt);
  std::string out;
  // The image is sparse: its full size is only nominal, and disk space is used as blocks are
  // written.
  if (Sh("truncate -s " + std::to_string(sizeMiB) + "M " + ShellQuote(image), &out) != 0) {
    ADD_FAILURE() << out;
    return false;
  }
  images_.push_back(image);
  std::string mkfs = fsType == "btrfs" ? "mkfs.btrfs -q -f " : "mkfs.ext4 -q -F ";
  if (Sh(mkfs + ShellQuote(image), &out) != 0) {
    ADD_FAILURE() << out;
    return false;
  }
  std::string loop;
  // The device name is read from the command's output. Its trailing newline is trimmed below,
  // since it would otherwise end up inside the quoted path given to mount.
  if (Sh("losetup -f --show " + ShellQuote(image), &loop) != 0) {
    ADD_FAILURE() << loop;
    return false;
  }
  while (!loop.empty() && (loop.back() == '\n' || loop.back() == ' ')) loop.pop_back();
  loops_.push_back(loop);
  std::string opts = fsType == "ext4" ? "-o acl,user_xattr " : "";
  if (Sh("mount " + opts + ShellQuote(loop) + " " + ShellQuote(mnt), &out) != 0) {
    ADD_FAILURE() << out;
    return false;
  }
  mounts_.push_back(mnt);
  return true;
}

void LoopVolumes::TearDown() {
  // Newest first, because a later mount may lie inside an earlier one. If the recursive unmount
  // fails, a lazy one detaches the tree from the namespace.
  for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) {
    // Mounts the test left below the volume go first.
    Sh("umount -R " + ShellQuote(*it) + " || umount -l " + ShellQuote(*it));
  }
  // Only after the unmounts, as a mounted filesystem keeps its loop device in use.
  for (const auto &loop : loops_) Sh("losetup -d " + ShellQuote(loop));
  for (const auto &image : images_) unlink(image.c_str());
  mounts_.clear();
  loops_.clear();
  images_.clear();
  if (!root.empty()) Sandbox::TearDown();
}

Json::Value ParseJsonText(const std::string &text, bool *pOk) {
  Json::CharReaderBuilder builder;
  // Without this the parser stops after the first value and accepts whatever follows, so "{} x"
  // would pass as one document.
  builder["failIfExtra"] = true;
  Json::Value doc;
  std::string errs;
  std::istringstream in(text);
  bool ok = Json::parseFromStream(builder, in, &doc, &errs);
  if (pOk != nullptr) *pOk = ok;
  return ok ? doc : Json::Value();
}

}  // namespace tavotest
