/* Users of a sandbox root: its passwd and group files and the Samba password database kept in
 * the root. smbpasswd runs with nss_wrapper preloaded so it sees the sandbox's users the way a
 * sandbox smbd does; the password reaches it on standard input only. */
#include <tavo/sandbox.h>

#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/file.h>
#include <tavo/lock.h>
#include <tavo/root.h>

#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core_internal.h"

extern char **environ;

namespace {

constexpr unsigned kFirstUid = 1026;  // after the sandbox's admin (1024) and guest (1025)
constexpr unsigned kFirstGid = 65536;

// The names useradd accepts: they become fields of colon-separated files and arguments of
// smbpasswd, so a colon, a newline or a leading dash must never get through.
bool ValidName(const std::string &name) {
  static const std::regex kName("[a-z_][a-z0-9_-]{0,31}");
  return std::regex_match(name, kName);
}

using Row = std::vector<std::string>;

std::vector<Row> ReadRows(const std::string &path) {
  std::string text;
  std::vector<Row> rows;
  if (!tavo::ReadFile(path, text)) return rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Row row;
    size_t start = 0;
    for (size_t p; (p = line.find(':', start)) != std::string::npos; start = p + 1) row.push_back(line.substr(start, p - start));
    row.push_back(line.substr(start));
    rows.push_back(row);
  }
  return rows;
}

std::string Join(const std::vector<Row> &rows) {
  std::string out;
  for (const auto &row : rows) {
    for (size_t i = 0; i < row.size(); ++i) out += (i ? ":" : "") + row[i];
    out += "\n";
  }
  return out;
}

std::vector<std::string> Members(const Row &group) {
  std::vector<std::string> out;
  if (group.size() < 4) return out;
  std::istringstream in(group[3]);
  for (std::string m; std::getline(in, m, ',');)
    if (!m.empty()) out.push_back(m);
  return out;
}

void SetMembers(Row &group, const std::vector<std::string> &members) {
  group.resize(std::max<size_t>(group.size(), 4));
  std::string joined;
  for (const auto &m : members) joined += (joined.empty() ? "" : ",") + m;
  group[3] = joined;
}

unsigned FreeId(const std::vector<Row> &rows, unsigned first) {
  std::set<unsigned long> used;
  for (const auto &row : rows)
    if (row.size() > 2) used.insert(strtoul(row[2].c_str(), nullptr, 10));
  unsigned id = first;
  while (used.count(id)) ++id;
  return id;
}

Row *Find(std::vector<Row> &rows, const std::string &name) {
  for (auto &row : rows)
    if (!row.empty() && row[0] == name) return &row;
  return nullptr;
}

// A Samba tool on the root's smb.conf, with the sandbox's users visible through nss_wrapper.
int SambaTool(const char *program, const std::vector<std::string> &args, const std::string &input) {
#ifndef TAVO_NSS_WRAPPER
  VESKCErrSet(ERR_NOT_SUPPORTED);
  return -1;
#else
  std::vector<std::string> env;
  for (char **e = environ; *e; ++e)
    if (strncmp(*e, "LD_PRELOAD=", 11) != 0 && strncmp(*e, "NSS_WRAPPER_", 12) != 0) env.push_back(*e);
  env.push_back(std::string("LD_PRELOAD=") + TAVO_NSS_WRAPPER);
  env.push_back("NSS_WRAPPER_PASSWD=" + tavo::RootPath("/etc/passwd"));
  env.push_back("NSS_WRAPPER_GROUP=" + tavo::RootPath("/etc/group"));
  // smbpasswd names its configuration file with -c, pdbedit with -s.
  std::string confOption = strcmp(program, "pdbedit") == 0 ? "-s" : "-c";
  std::vector<std::string> argv = {program, confOption, tavo::RootPath("/etc/samba/smb.conf")};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char *> av, ev;
  for (auto &a : argv) av.push_back(a.data());
  for (auto &e : env) ev.push_back(e.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  VESKCEXECIO io{};
  io.pStdin = input.c_str();
  io.cbStdin = input.size();
  io.inheritFd = -1;
  int rc = tavo::ExecvEnv((std::string("/usr/bin/") + program).c_str(), av.data(), ev.data(), VESKC_EXEC_QUIET, &io);
  if (rc != 0) {
    VESKCErrSet(ERR_OPERATION_FAILED);
    return -1;
  }
  return 0;
#endif
}

// The sandbox's passwd and group tables, read under its account lock (as lckpwdf takes it on a
// real system), which is held until the change is written. Never those of the system itself
// (root "/"): its own users are not ours to change (ERR_NOT_SUPPORTED).
class LockedAccounts {
 public:
  LockedAccounts() {
    if (strcmp(TAVORootGet(), "/") == 0) {
      VESKCErrSet(ERR_NOT_SUPPORTED);
      return;
    }
    VESKCFileLockByFile(tavo::RootPath("/etc/.pwd.lock").c_str(), 1, &fd_);
    if (!ok()) return;
    users = ReadRows(passwdPath);
    groups = ReadRows(groupPath);
  }
  ~LockedAccounts() {
    if (fd_ >= 0) VESKCFileUnlockByFile(fd_);
  }
  LockedAccounts(const LockedAccounts &) = delete;
  LockedAccounts &operator=(const LockedAccounts &) = delete;
  bool ok() const { return fd_ >= 0; }

  const std::string passwdPath = tavo::RootPath("/etc/passwd"), groupPath = tavo::RootPath("/etc/group");
  std::vector<Row> users, groups;

 private:
  int fd_ = -1;
};

}  // namespace

extern "C" {

int TAVOSandboxUserAdd(const char *szName, const char *const *pszGroups, const char *szPassword) {
  if (!szName || !szPassword || !ValidName(szName) || strchr(szPassword, '\n')) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  for (const char *const *g = pszGroups; g && *g; ++g)
    if (!ValidName(*g)) {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
  PLATFORM_GUARD_BEGIN
  LockedAccounts accounts;
  if (!accounts.ok()) return -1;
  const std::string &passwdPath = accounts.passwdPath, &groupPath = accounts.groupPath;
  auto &users = accounts.users, &groups = accounts.groups;
  std::string oldPasswd, oldGroup;
  tavo::ReadFile(passwdPath, oldPasswd);
  tavo::ReadFile(groupPath, oldGroup);
  if (Find(users, szName)) {
    VESKCErrSet(ERR_FILE_EXISTS);
    return -1;
  }
  Row *primary = Find(groups, "users");
  std::string gid = primary && primary->size() > 2 ? (*primary)[2] : "100";
  std::string uid = std::to_string(FreeId(users, kFirstUid));
  for (const char *const *g = pszGroups; g && *g; ++g) {
    Row *group = Find(groups, *g);
    if (!group) {
      groups.push_back({*g, "x", std::to_string(FreeId(groups, kFirstGid)), ""});
      group = &groups.back();
    }
    auto members = Members(*group);
    if (std::find(members.begin(), members.end(), szName) == members.end()) members.push_back(szName);
    SetMembers(*group, members);
  }
  users.push_back({szName, "x", uid, gid, "", "/nonexist", "/sbin/nologin"});
  if (!tavo::WriteFileAtomic(groupPath, Join(groups)) || !tavo::WriteFileAtomic(passwdPath, Join(users))) {
    tavo::WriteFileAtomic(groupPath, oldGroup);
    VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  std::string input = std::string(szPassword) + "\n" + szPassword + "\n";
  int rc = SambaTool("smbpasswd", {"-s", "-a", szName}, input);
  explicit_bzero(input.data(), input.size());
  if (rc != 0) {  // no half-made user: the files go back as they were
    int err = VESKCErrGet();
    tavo::WriteFileAtomic(passwdPath, oldPasswd);
    tavo::WriteFileAtomic(groupPath, oldGroup);
    VESKCErrSet(err);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOSandboxUserDel(const char *szName) {
  if (!szName || !ValidName(szName)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  LockedAccounts accounts;
  if (!accounts.ok()) return -1;
  auto &users = accounts.users, &groups = accounts.groups;
  Row *user = Find(users, szName);
  if (!user) {
    VESKCErrSet(ERR_NOT_FOUND);
    return -1;
  }
  // The Samba account goes first: a user left in passdb without a passwd line could come back
  // to life under a new user of the same name.
  // (A user never given a Samba password has nothing to remove.)
  if (SambaTool("smbpasswd", {"-s", "-x", szName}, "") != 0 && SambaTool("pdbedit", {"-u", szName}, "") == 0) return -1;
  users.erase(users.begin() + (user - users.data()));
  for (auto &group : groups) {
    auto members = Members(group);
    auto end = std::remove(members.begin(), members.end(), std::string(szName));
    if (end == members.end()) continue;
    members.erase(end, members.end());
    SetMembers(group, members);
  }
  if (!tavo::WriteFileAtomic(accounts.passwdPath, Join(users)) ||
      !tavo::WriteFileAtomic(accounts.groupPath, Join(groups))) {
    VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
