// User and group look-ups: NSS on a real root, the sandbox's passwd and group files otherwise.
#include <tavo/errors.h>
#include <tavo/root.h>
#include <tavo/user.h>

#include "core_internal.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// Answers user, group and membership queries through a C interface. Each query checks its
// arguments, then runs inside Guarded, which turns exceptions into an error code. FindUser and
// FindGroup pick the source, NSS for the real root or colon-separated tables otherwise, and both
// sources yield the same User and Group values. Queries that return a record pass that value to
// HandOut, which builds a heap copy the caller releases with the matching Free function.
struct User {
  std::string name, gecos, home, shell;
  uid_t uid = 0;
  gid_t gid = 0;
};
struct Group {
  std::string name;
  gid_t gid = 0;
  std::vector<std::string> members;
};

// Only the exact spelling "/" selects NSS.
bool RealRoot() { return strcmp(TAVORootGet(), "/") == 0; }

// Empty parts are kept so that column numbers stay right: "a::b" gives "a", "" and "b", and an
// empty string gives one empty part.
std::vector<std::string> Split(const std::string &s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

bool ParseId(const std::string &s, unsigned long &out) {
  // Ten characters are enough for 4294967295, the largest 32-bit id. 9999999999 passes this check
  // too, but the range test at the end rejects it.
  if (s.empty() || s.size() > 10) return false;
  char *end = nullptr;
  // strtoul sets errno only on failure, so an old value would look like an overflow.
  errno = 0;
  out = strtoul(s.c_str(), &end, 10);
  return !errno && *end == '\0' && s[0] != '-' && out <= 0xFFFFFFFFul;
}

// Lines of a sandbox file; false (ERR_OPEN_FAILED) when it cannot be read. A missing file is
// an empty table: a sandbox without groups simply has none.
bool ReadTable(const char *sysPath, std::vector<std::vector<std::string>> &rows, size_t fields) {
  std::string path = tavo::RootPath(sysPath);
  std::ifstream in(path);
  if (!in) {
    // The stream only says that opening failed; access() supplies the errno that tells a missing
    // file from an unreadable one.
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
    VESKCErrSet(ERR_OPEN_FAILED);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto cols = Split(line, ':');
    // This check lets the row converters index their required columns without testing the size:
    // r[3] for users, r[2] for groups.
    if (cols.size() < fields) continue;  // a broken line names nobody
    rows.push_back(std::move(cols));
  }
  return true;
}

// Copies everything into strings, since the pointers in pw refer to the look-up's buffer. Null
// optional fields become empty.
User FromPasswd(const struct passwd &pw) {
  User u;
  u.name = pw.pw_name;
  u.uid = pw.pw_uid;
  u.gid = pw.pw_gid;
  u.gecos = pw.pw_gecos ? pw.pw_gecos : "";
  u.home = pw.pw_dir ? pw.pw_dir : "";
  u.shell = pw.pw_shell ? pw.pw_shell : "";
  return u;
}

// gr_mem ends with a null pointer. The copy also matters to AllGroups, where the next getgrent
// call may overwrite the entry.
Group FromGroup(const struct group &gr) {
  Group g;
  g.name = gr.gr_name;
  g.gid = gr.gr_gid;
  for (char **m = gr.gr_mem; m && *m; m++) g.members.emplace_back(*m);
  return g;
}

// One reentrant NSS look-up, lookUp(entry, buffer, size, result), with the buffer grown up to
// cap while it is too small; the entry is converted while its buffer still lives.
template <class T, class Entry, class LookUp, class Convert>
std::optional<T> NssFind(size_t cap, LookUp lookUp, Convert convert) {
  Entry entry, *res = nullptr;
  std::vector<char> buf(16384);
  int rc;
  // ERANGE means the buffer was too small. Sizes double from 16384, so a cap of 1 << 20 is reached
  // after six doublings and still gets its own try.
  while ((rc = lookUp(&entry, buf.data(), buf.size(), &res)) == ERANGE && buf.size() < cap)
    buf.resize(buf.size() * 2);
  // The reentrant calls report a missing entry as 0 with a null result, so rc alone does not prove
  // a match.
  if (rc == 0 && res) return convert(entry);
  // Some systems report a missing entry as ENOENT or ESRCH. Other codes, including ERANGE at the
  // cap, count as a failed look-up.
  VESKCErrSet(rc == 0 || rc == ENOENT || rc == ESRCH ? ERR_NOT_FOUND : ERR_OPEN_FAILED);
  return std::nullopt;
}

// A group from its sandbox table row; false for a row with an unreadable gid.
bool GroupFromRow(const std::vector<std::string> &r, Group &out) {
  unsigned long g;
  if (!ParseId(r[2], g)) return false;
  out.name = r[0];
  out.gid = static_cast<gid_t>(g);
  // The member column may be absent or empty, and empty names are dropped: "ann,,bob" gives two
  // members.
  if (r.size() > 3 && !r[3].empty())
    for (auto &m : Split(r[3], ','))
      if (!m.empty()) out.members.push_back(m);
  return true;
}

// A user from its sandbox table row; false for a row with an unreadable uid or gid.
bool UserFromRow(const std::vector<std::string> &r, User &out) {
  unsigned long u, g;
  // Column 1, the password field, is ignored.
  if (!ParseId(r[2], u) || !ParseId(r[3], g)) return false;
  out.name = r[0];
  out.uid = static_cast<uid_t>(u);
  out.gid = static_cast<gid_t>(g);
  // The columns after the gid are optional and stay empty when the row is short.
  if (r.size() > 4) out.gecos = r[4];
  if (r.size() > 5) out.home = r[5];
  if (r.size() > 6) out.shell = r[6];
  return true;
}

// The first row of a sandbox table that reads as a T and matches; nullopt with the error set.
template <class T, class FromRow, class Match>
std::optional<T> FindRow(const char *sysPath, size_t fields, FromRow fromRow, Match match) {
  std::vector<std::vector<std::string>> rows;
  if (!ReadTable(sysPath, rows, fields)) return std::nullopt;
  for (auto &r : rows) {
    // A fresh value for each row, because GroupFromRow appends members and a reused one would
    // carry over those of rejected rows.
    T out;
    // A row with a bad id is skipped without ending the search; among duplicates the first match
    // wins.
    if (fromRow(r, out) && match(out)) return out;
  }
  VESKCErrSet(ERR_NOT_FOUND);
  return std::nullopt;
}

// Finds a user by name (name != nullptr) or uid. nullopt with the error set.
std::optional<User> FindUser(const char *name, uid_t uid) {
  // A non-null name takes precedence and uid is then ignored, which is why callers searching by
  // name can pass 0.
  if (RealRoot())
    return NssFind<User, struct passwd>(
        1u << 20,
        [&](struct passwd *pw, char *buf, size_t size, struct passwd **res) {
          return name ? getpwnam_r(name, pw, buf, size, res) : getpwuid_r(uid, pw, buf, size, res);
        },
        FromPasswd);
  return FindRow<User>("/etc/passwd", 4, UserFromRow,
                       [&](const User &u) { return name ? u.name == name : u.uid == uid; });
}

// Works like FindUser, with a larger buffer cap because an entry's whole member list has to fit in
// the buffer. Three columns suffice in the table, as the member list is optional.
std::optional<Group> FindGroup(const char *name, gid_t gid) {
  if (RealRoot())
    return NssFind<Group, struct group>(
        1u << 22,
        [&](struct group *gr, char *buf, size_t size, struct group **res) {
          return name ? getgrnam_r(name, gr, buf, size, res) : getgrgid_r(gid, gr, buf, size, res);
        },
        FromGroup);
  return FindRow<Group>("/etc/group", 3, GroupFromRow,
                        [&](const Group &g) { return name ? g.name == name : g.gid == gid; });
}

// Every group of the table (sandbox) or of NSS (real root), for membership listings.
bool AllGroups(std::vector<Group> &out) {
  if (RealRoot()) {
    // Rewinds the enumeration so that the loop starts at the first group.
    setgrent();
    while (struct group *gr = getgrent()) out.push_back(FromGroup(*gr));
    endgrent();
    return true;
  }
  std::vector<std::vector<std::string>> rows;
  if (!ReadTable("/etc/group", rows, 3)) return false;
  for (auto &r : rows) {
    Group grp;
    if (GroupFromRow(r, grp)) out.push_back(std::move(grp));
  }
  return true;
}

char *Dup(const std::string &s) { return strdup(s.c_str()); }

// Builds the whole record or nothing. calloc leaves unset pointers null, so TAVOUserFree can
// release a partly filled record.
PTAVOUSER ToRecord(const User &u) {
  auto *rec = static_cast<PTAVOUSER>(calloc(1, sizeof(TAVOUSER)));
  if (!rec) return nullptr;
  rec->uid = u.uid;
  rec->gid = u.gid;
  rec->szName = Dup(u.name);
  rec->szGecos = Dup(u.gecos);
  rec->szHome = Dup(u.home);
  rec->szShell = Dup(u.shell);
  if (!rec->szName || !rec->szGecos || !rec->szHome || !rec->szShell) {
    TAVOUserFree(rec);
    return nullptr;
  }
  return rec;
}

PTAVOGROUP ToRecord(const Group &g) {
  auto *rec = static_cast<PTAVOGROUP>(calloc(1, sizeof(TAVOGROUP)));
  if (!rec) return nullptr;
  rec->gid = g.gid;
  rec->szName = Dup(g.name);
  // The extra slot keeps the capacity above zero for a group without members, as 0 would select
  // the default of 8. The pushes below then need no reallocation.
  rec->pMembers = VESKCSzListAlloc(g.members.size() + 1);
  if (!rec->szName || !rec->pMembers) {
    TAVOGroupFree(rec);
    return nullptr;
  }
  for (auto &m : g.members)
    if (VESKCSzListPush(&rec->pMembers, m.c_str()) < 0) {
      TAVOGroupFree(rec);
      return nullptr;
    }
  return rec;
}

// Hands a found user or group out as its C record; -1 with the error set otherwise.
template <class T, class Rec>
int HandOut(const std::optional<T> &found, Rec *ppRec) {
  // The look-up has already set the error, so it is left as it is.
  if (!found) return -1;
  Rec rec = ToRecord(*found);
  if (!rec) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return -1;
  }
  *ppRec = rec;
  return 0;
}

// Runs an entry point's body; nothing here throws but a failed allocation.
template <class Body>
int Guarded(Body body) {
  // Exceptions must not cross the C interface, so they end here as -1.
  try {
    return body();
  } catch (...) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return -1;
  }
}

// A user's primary group counts even when its member list does not name the user, as passwd
// records that link by gid alone.
bool IsMember(const Group &g, const User &u) {
  if (g.gid == u.gid) return true;
  for (auto &m : g.members)
    if (m == u.name) return true;
  return false;
}

}  // namespace

extern "C" {

int TAVOUserGet(const char *szName, PTAVOUSER *ppUser) {
  if (!szName || !*szName || !ppUser) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] { return HandOut(FindUser(szName, 0), ppUser); });
}

// The null name makes FindUser search by uid, so uid 0 is an ordinary value here.
int TAVOUserGetByUID(uid_t uid, PTAVOUSER *ppUser) {
  if (!ppUser) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] { return HandOut(FindUser(nullptr, uid), ppUser); });
}

void TAVOUserFree(PTAVOUSER pUser) {
  if (!pUser) return;
  free(pUser->szName);
  free(pUser->szGecos);
  free(pUser->szHome);
  free(pUser->szShell);
  free(pUser);
}

int TAVOGroupGetGID(const char *szName, gid_t *pGid) {
  if (!szName || !*szName || !pGid) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] {
    auto g = FindGroup(szName, 0);
    if (!g) return -1;
    *pGid = g->gid;
    return 0;
  });
}

int TAVOGroupGetByGID(gid_t gid, PTAVOGROUP *ppGroup) {
  if (!ppGroup) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] { return HandOut(FindGroup(nullptr, gid), ppGroup); });
}

int TAVOGroupGet(const char *szName, PTAVOGROUP *ppGroup) {
  if (!szName || !*szName || !ppGroup) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] { return HandOut(FindGroup(szName, 0), ppGroup); });
}

// Also releases the partial records ToRecord gives up on, since free and VESKCSzListFree both
// accept null.
void TAVOGroupFree(PTAVOGROUP pGroup) {
  if (!pGroup) return;
  free(pGroup->szName);
  VESKCSzListFree(pGroup->pMembers);
  free(pGroup);
}

int TAVOGroupGIDToName(gid_t gid, char *szBuf, size_t cbBuf) {
  if (!szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] {
    auto g = FindGroup(nullptr, gid);
    if (!g) return -1;
    return tavo::core::CopyOut(g->name, szBuf, cbBuf);
  });
}

// Returns 1 or 0 for the answer and -1 when either look-up fails, so the result must not be used
// as a plain boolean.
int TAVOGroupIsMember(const char *szGroup, const char *szUser) {
  if (!szGroup || !*szGroup || !szUser || !*szUser) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] {
    auto g = FindGroup(szGroup, 0);
    if (!g) return -1;
    auto u = FindUser(szUser, 0);
    if (!u) return -1;
    return IsMember(*g, *u) ? 1 : 0;
  });
}

int TAVOUserGroupsGet(const char *szUser, PVESKSZLIST *ppList) {
  if (!szUser || !*szUser || !ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Guarded([&] {
    auto u = FindUser(szUser, 0);
    if (!u) return -1;
    std::vector<Group> groups;
    if (!AllGroups(groups)) return -1;
    std::vector<std::string> names;
    // The first pass puts groups with the user's primary gid at the front of the list.
    for (auto &g : groups)
      if (g.gid == u->gid) names.push_back(g.name);
    // The second pass adds the groups that name the user, leaving out the primary gid so that
    // those groups are not listed twice.
    for (auto &g : groups)
      if (g.gid != u->gid && IsMember(g, *u)) names.push_back(g.name);
    PVESKSZLIST list = VESKCSzListAlloc(names.size() + 1);
    if (!list) {
      VESKCErrSet(ERR_OUT_OF_MEMORY);
      return -1;
    }
    for (auto &n : names)
      if (VESKCSzListPush(&list, n.c_str()) < 0) {
        // The list is still local here, so it is freed and the caller's pointer stays unchanged on
        // failure.
        VESKCSzListFree(list);
        VESKCErrSet(ERR_OUT_OF_MEMORY);
        return -1;
      }
    *ppList = list;
    return 0;
  });
}

}  // extern "C"
