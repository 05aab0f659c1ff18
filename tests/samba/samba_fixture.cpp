/*
 * Runs a real smbd as a child process on a sandbox's smb.conf and talks to it through smbclient,
 * so tests see what a client would see. SetUp chooses a loopback port and has the command line
 * write the configuration; AddSambaUser then leaves a credentials file that Client and ListShares
 * need. StartSmbd keeps the child's pid for StopSmbd, which also ends the RPC helper. AsLocalUser
 * goes round SMB and runs a command under the same user's ids, for comparing both ways in.
 */
#include "samba_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <sstream>
#include <thread>

#include <tavo/sandbox.h>
#include <tavo/user.h>

extern char **environ;

namespace sambatest {
namespace {

constexpr const char *kSmbd = "/usr/sbin/smbd";
constexpr const char *kPassword = "Sandbox pw 1";

// Wraps the text in single quotes for the shell. A quote inside closes the string, adds an escaped
// quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string &s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Binding to port 0 lets the kernel pick an unused port, which getsockname then reads back. The
// socket is closed so that smbd can bind the number itself; -1 means failure, and SetUp asserts on
// it.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = Loopback(port);
  bool ok = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The pid in a Samba pid file, when that process still runs on this sandbox's configuration
// (a stale pid file must never make us signal somebody else's process).
pid_t SambaPid(const std::string &pidFile, const std::string &conf) {
  // Text without a leading number gives 0. Values up to 1 are refused because callers negate the
  // pid for kill, where 0 means our own group and -1 means every process we may signal.
  pid_t pid = static_cast<pid_t>(atol(tavotest::ReadText(pidFile).c_str()));
  if (pid <= 1) return -1;
  std::string cmdline = tavotest::ReadText("/proc/" + std::to_string(pid) + "/cmdline");
  return cmdline.find(conf) != std::string::npos ? pid : -1;
}

}  // namespace

// A skip here still runs TearDown, possibly before the sandbox has a root; StopSmbd therefore
// checks root before it looks for a pid file.
void SambaSandbox::SetUp() {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: smbd switches to the sandbox's users";
  if (access(kSmbd, X_OK) != 0 || tavotest::Sh("command -v smbclient smbpasswd") != 0)
    GTEST_SKIP() << "needs Debian's samba and smbclient";
  if (access(TAVO_NSS_WRAPPER_LIB, R_OK) != 0) GTEST_SKIP() << "needs libnss-wrapper";
  Sandbox::SetUp();
  // A failed assertion in the base SetUp returns only from that function, so it has to be checked
  // here.
  if (HasFatalFailure()) return;
  // smbd works as each user: the way to the volume must be open to them.
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  port = FreePort();
  ASSERT_GT(port, 0);
  ASSERT_EQ(RunCli({"init", "--smb-port", std::to_string(port)}), 0);
  smbConf = Path("/etc/samba/smb.conf");
  // Helpers smbd starts (samba-dcerpcd) leave it; as their reaper we can collect them.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
}

// smbd goes first: its configuration and the helper's pid file lie in the sandbox, and StopSmbd
// still needs them.
void SambaSandbox::TearDown() {
  StopSmbd();
  Sandbox::TearDown();
}

void SambaSandbox::AddSambaUser(const std::string &name, const std::vector<std::string> &groups) {
  std::vector<std::string> args = {"user", "add", name, "--password-stdin"};
  for (const auto &g : groups) args.insert(args.end(), {"--group", g});
  std::string err;
  ASSERT_EQ(RunCli(args, nullptr, &err, std::string(kPassword) + "\n"), 0) << err;
  // The client reads the password from a file, never from its arguments.
  tavotest::WriteText(Path("/clients/" + name), "username=" + name + "\npassword=" + kPassword + "\n", 0600);
}

// A skip inside this function returns only to the test, so callers must check IsSkipped() before
// they use the server.
void SambaSandbox::StartSmbd() {
  std::string log = Path("/var/log/samba/smbd.out");
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0) env.push_back(*e);
  // Only smbd gets nss_wrapper: preloaded into this (sanitized) process it would come before
  // the sanitizer's runtime.
  env.push_back(std::string("LD_PRELOAD=") + TAVO_NSS_WRAPPER_LIB);
  // nss_wrapper answers user and group lookups from these files instead of the system's, so smbd
  // knows the sandbox's users.
  env.push_back("NSS_WRAPPER_PASSWD=" + Path("/etc/passwd"));
  env.push_back("NSS_WRAPPER_GROUP=" + Path("/etc/group"));
  // In the foreground the forked pid stays the server's own, which the waiting and stopping below
  // rely on.
  std::vector<std::string> args = {"smbd", "--foreground", "--no-process-group", "--debug-stdout", "-d", "1", "-s", smbConf};
  // These point into the strings of args and env, so neither vector may change before execve. They
  // are built before the fork, leaving the child nothing to allocate.
  std::vector<char *> av, ev;
  for (auto &a : args) av.push_back(a.data());
  for (auto &e : env) ev.push_back(e.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    setpgid(0, 0);                   // its own group, stopped as one
    prctl(PR_SET_PDEATHSIG, SIGTERM);  // and never outlives a crashed test
    // The descriptor closes on exec, but its copies made by dup2 stay open as stdout and stderr.
    // If the open fails, smbd runs with the inherited output.
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    if (chdir(root.c_str()) != 0) _exit(126);
    execve(kSmbd, av.data(), ev.data());
    _exit(127);
  }
  smbd_ = pid;
  // Up to 150 tries 100 ms apart, about 15 seconds. A child that has already ended was reaped by
  // waitpid, so smbd_ is cleared and StopSmbd cannot signal a reused pid.
  for (int i = 0; i < 150; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      smbd_ = -1;
      GTEST_SKIP() << "smbd cannot start here:\n" << tavotest::ReadText(log);
    }
    if (Accepts(port)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::string text = tavotest::ReadText(log);
  StopSmbd();
  GTEST_SKIP() << "smbd did not listen on 127.0.0.1:" << port << ":\n" << text;
}

void SambaSandbox::StopSmbd() {
  if (smbd_ > 0) {
    // The negative pid addresses the whole group, whose id is smbd's pid because the child called
    // setpgid(0, 0).
    kill(-smbd_, SIGTERM);
    // waitpid returns 0 while smbd runs and its pid once reaped. After about 5 seconds the group
    // is killed instead and smbd waited for without a limit.
    for (int i = 0; i < 50 && waitpid(smbd_, nullptr, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (kill(smbd_, 0) == 0) {
      kill(-smbd_, SIGKILL);
      waitpid(smbd_, nullptr, 0);
    }
    smbd_ = -1;
  }
  // smbd starts the RPC helpers in a group of their own; they are found by their pid file.
  if (!root.empty()) {
    pid_t helper = SambaPid(Path("/run/samba/samba-dcerpcd.pid"), smbConf);
    if (helper > 0) {
      // The group signal arrives only if the helper leads a group of its own, so the helper is
      // signalled by itself as well.
      kill(-helper, SIGTERM);
      kill(helper, SIGTERM);
      for (int i = 0; i < 50 && kill(helper, 0) == 0; ++i) {
        // An ended helper that nobody has reaped still answers kill(helper, 0), so without this
        // call the loop would run its full 5 seconds.
        waitpid(-1, nullptr, WNOHANG);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (kill(helper, 0) == 0) kill(-helper, SIGKILL);
    }
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// Returns 0 only when smbclient exits with 0 and its output holds no NT_STATUS_ text. With several
// commands in one call, a single failing one makes the whole call fail.
int SambaSandbox::Client(const std::string &user, const std::string &share, const std::string &commands, std::string *out) {
  std::string cmd = "timeout 60 smbclient -s " + Quote(smbConf) + " -p " + std::to_string(port) + " -A " +
                    Quote(Path("/clients/" + user)) + " " + Quote("//127.0.0.1/" + share) + " -c " + Quote(commands);
  std::string text;
  int rc = tavotest::Sh(cmd, &text);
  // smbclient reports a failing command on its output but may still exit 0.
  if (rc == 0 && text.find("NT_STATUS_") != std::string::npos) rc = 1;
  if (out) *out = text;
  return rc;
}

std::vector<std::string> SambaSandbox::ListShares(const std::string &user) {
  std::string text;
  tavotest::Sh("timeout 60 smbclient -s " + Quote(smbConf) + " -p " + std::to_string(port) + " -A " +
                   Quote(Path("/clients/" + user)) + " -g -L 127.0.0.1",
               &text);
  std::vector<std::string> names;
  std::istringstream in(text);
  // Grepable lines read type|name|comment. In "Disk|docs|x" the second bar is at 9, so 9 - 5 = 4
  // characters from 5 give "docs"; other types, such as IPC, are passed over.
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Disk|", 0) == 0) names.push_back(line.substr(5, line.find('|', 5) - 5));
  return names;
}

// Returns -1 when the user is unknown, otherwise the command's exit status. The group ids are
// joined as "100,65536" and passed as numbers, so setpriv need not find the sandbox's names in the
// system's files.
int SambaSandbox::AsLocalUser(const std::string &user, const std::string &command) {
  PTAVOUSER raw = nullptr;
  if (TAVOUserGet(user.c_str(), &raw) != 0) return -1;
  tavo::UserPtr u(raw);
  PVESKSZLIST names = nullptr;
  std::string groups;
  if (TAVOUserGroupsGet(user.c_str(), &names) == 0) {
    for (size_t i = 0; i < VESKCSzListCount(names); ++i) {
      gid_t gid;
      if (TAVOGroupGetGID(VESKCSzListGet(names, i), &gid) == 0) groups += (groups.empty() ? "" : ",") + std::to_string(gid);
    }
    VESKCSzListFree(names);
  }
  return tavotest::Sh("cd / && setpriv --reuid=" + std::to_string(u->uid) + " --regid=" + std::to_string(u->gid) +
                      " --groups=" + groups + " sh -c " + Quote(command));
}

}  // namespace sambatest
