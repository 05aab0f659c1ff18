// From the stored ACL to the POSIX access and default ACLs the kernel enforces.
#include "acl_posix.h"

#include <tavo/errors.h>
#include <tavo/share.h>
#include <tavo/szlist.h>
#include <tavo/user.h>

#include <acl/libacl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tavo::acl {
namespace {

constexpr unsigned kR = 4, kW = 2, kX = 1;
// A POSIX "w" on a folder lets one add files, add folders and delete children all at once.
constexpr unsigned kWriteBits = TAVO_ACL_PERM_WRITE_DATA | TAVO_ACL_PERM_APPEND_DATA | TAVO_ACL_PERM_DELETE_CHILD;

// An allow grants a POSIX bit only when it allows everything that bit lets one do; a deny
// takes the bit away when it denies any of it. Both ways the POSIX reading grants less.
unsigned AllowedRwx(unsigned mask) {
  return ((mask & TAVO_ACL_PERM_READ_DATA) ? kR : 0) | ((mask & kWriteBits) == kWriteBits ? kW : 0) |
         ((mask & TAVO_ACL_PERM_EXECUTE) ? kX : 0);
}
unsigned DeniedRwx(unsigned mask) {
  return ((mask & TAVO_ACL_PERM_READ_DATA) ? kR : 0) | ((mask & kWriteBits) ? kW : 0) |
         ((mask & TAVO_ACL_PERM_EXECUTE) ? kX : 0);
}

enum class Scope { kAccess, kDefault };

// Which entries the folder itself obeys, and which ones what is created in it inherits. POSIX
// inherits to files and folders at every depth alike, so an allow that stops short of that is
// left out of the default ACL, and a deny that reaches any of it is put in.
bool Applies(const TAVOACE &e, Scope scope) {
  if (scope == Scope::kAccess) return !(e.inherit & TAVO_ACL_INHERIT_ONLY);
  constexpr unsigned both = TAVO_ACL_INHERIT_FILE | TAVO_ACL_INHERIT_DIR;
  if (e.allow) return (e.inherit & both) == both && !(e.inherit & TAVO_ACL_INHERIT_NO_PROPAGATE);
  return (e.inherit & both) != 0;
}

bool AuthenticatedCounts(long uid) { return uid >= 1024 && uid != 1025; }
bool SystemCounts(long uid) { return uid >= 0 && uid <= 1023; }

// The gids of the groups a user belongs to now; nothing when the uid names no user.
std::optional<std::set<int>> GroupsOf(uid_t uid) {
  PTAVOUSER raw = nullptr;
  if (TAVOUserGetByUID(uid, &raw) != 0) return std::nullopt;
  UserPtr user(raw);
  PVESKSZLIST names = nullptr;
  if (TAVOUserGroupsGet(user->szName, &names) != 0) return std::nullopt;
  SzListPtr list(names);
  std::set<int> gids{static_cast<int>(user->gid)};
  for (size_t i = 0; i < VESKCSzListCount(list.get()); ++i) {
    gid_t gid;
    if (TAVOGroupGetGID(VESKCSzListGet(list.get(), i), &gid) == 0) gids.insert(static_cast<int>(gid));
  }
  return gids;
}

using Match = std::function<bool(const TAVOACE &)>;

// The rwx a class of users gets from the entries in scope: allows and denies of the principals
// every member of the class is (sure), minus the denies of those some member may be (maybe).
class Rights {
 public:
  Rights(const TAVOACL *acl, Scope scope) {
    for (const TAVOACE *e = acl->pHead; e; e = e->next)
      if (Applies(*e, scope)) entries_.push_back(*e);
  }
  bool empty() const { return entries_.empty(); }

  unsigned Of(const Match &sure, const Match &maybe) const {
    unsigned allow = 0, deny = 0;
    for (const auto &e : entries_) {
      auto mask = static_cast<unsigned>(e.permission);
      if (sure(e))
        (e.allow ? allow : deny) |= mask;
      else if (!e.allow && maybe(e))
        deny |= mask;
    }
    return AllowedRwx(allow) & ~DeniedRwx(deny);
  }

  // A user is matched by his own entries before any group, so his entry says all he gets.
  unsigned User(uid_t uid) const {
    auto groups = GroupsOf(uid);
    long u = uid;
    return Of(
        [&](const TAVOACE &e) {
          switch (e.tag) {
            case TAVOSDK_ACL_ID_USER: return e.id == static_cast<int>(uid);
            case TAVOSDK_ACL_ID_GROUP: return groups && groups->count(e.id) > 0;
            case TAVOSDK_ACL_ID_EVERYONE: return true;
            case TAVOSDK_ACL_ID_AUTHENTICATED: return AuthenticatedCounts(u);
            case TAVOSDK_ACL_ID_BUILT_IN: return SystemCounts(u);
            default: return false;
          }
        },
        // A uid without a user may be in any group.
        [&](const TAVOACE &e) { return !groups && e.tag == TAVOSDK_ACL_ID_GROUP; });
  }

  // Members of a group may be in any other group, and may or may not count as authenticated
  // or system: those denies all apply, their allows do not.
  unsigned Group(std::optional<int> gid) const {
    return Of([&](const TAVOACE &e) {
      return e.tag == TAVOSDK_ACL_ID_EVERYONE || (gid && e.tag == TAVOSDK_ACL_ID_GROUP && e.id == *gid);
    }, [](const TAVOACE &e) {
      return e.tag == TAVOSDK_ACL_ID_GROUP || e.tag == TAVOSDK_ACL_ID_AUTHENTICATED || e.tag == TAVOSDK_ACL_ID_BUILT_IN;
    });
  }

  unsigned Other() const {
    return Of([](const TAVOACE &e) { return e.tag == TAVOSDK_ACL_ID_EVERYONE; },
              [](const TAVOACE &e) { return e.tag == TAVOSDK_ACL_ID_AUTHENTICATED || e.tag == TAVOSDK_ACL_ID_BUILT_IN; });
  }

  std::set<int> Ids(int tag) const {
    std::set<int> ids;
    for (const auto &e : entries_)
      if (e.tag == tag && e.id >= 0) ids.insert(e.id);
    return ids;
  }

 private:
  std::vector<TAVOACE> entries_;
};

// One POSIX entry as a comparable value: tag, qualifier, rwx.
using Entry = std::tuple<int, long, unsigned>;
using Entries = std::vector<Entry>;

Entries Mapped(const TAVOACL *acl, Scope scope, const struct stat &st) {
  Rights rights(acl, scope);
  Entries out;
  bool access = scope == Scope::kAccess;
  // Whoever owns a file may rewrite its POSIX ACL at any time, so a narrower owner class would
  // protect nothing and only lock the owner's own tools (and the creator of a new file) out.
  out.emplace_back(ACL_USER_OBJ, -1, kR | kW | kX);
  std::optional<int> owningGroup;
  if (access) owningGroup = static_cast<int>(st.st_gid);
  out.emplace_back(ACL_GROUP_OBJ, -1, rights.Group(owningGroup));
  out.emplace_back(ACL_OTHER, -1, rights.Other());
  unsigned mask = std::get<2>(out[1]);
  bool named = false;
  for (int uid : rights.Ids(TAVOSDK_ACL_ID_USER)) {
    if (access && static_cast<uid_t>(uid) == st.st_uid) continue;  // the owner class decides
    unsigned bits = rights.User(static_cast<uid_t>(uid));
    out.emplace_back(ACL_USER, uid, bits);
    mask |= bits;
    named = true;
  }
  for (int gid : rights.Ids(TAVOSDK_ACL_ID_GROUP)) {
    if (owningGroup && gid == *owningGroup) continue;
    unsigned bits = rights.Group(gid);
    out.emplace_back(ACL_GROUP, gid, bits);
    mask |= bits;
    named = true;
  }
  if (named) out.emplace_back(ACL_MASK, -1, mask);
  std::sort(out.begin(), out.end());
  return out;
}

bool HasDefaultScope(const TAVOACL *acl) {
  for (const TAVOACE *e = acl ? acl->pHead : nullptr; e; e = e->next)
    if (Applies(*e, Scope::kDefault)) return true;
  return false;
}

// The default ACL goes through its extended attribute in the kernel's layout (a version word,
// then tag, permission and id per entry, in canonical order): libacl reaches a default ACL only
// by path, and a process that changed its uid cannot use /proc/self/fd paths.
constexpr const char *kDefaultXattr = "system.posix_acl_default";
constexpr uint32_t kXattrVersion = 2;

std::vector<unsigned char> EncodeDefault(const Entries &entries) {
  std::vector<unsigned char> out;
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  put(kXattrVersion, 4);
  for (const auto &[tag, id, bits] : entries) {
    put(static_cast<uint32_t>(tag), 2);
    put(bits, 2);
    put(static_cast<uint32_t>(id), 4);
  }
  return out;
}

std::optional<Entries> DecodeDefault(const std::vector<unsigned char> &raw) {
  if (raw.empty()) return Entries{};
  if (raw.size() < 4 || (raw.size() - 4) % 8 != 0) return std::nullopt;
  auto get = [&raw](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(raw[at + i]) << (8 * i);
    return v;
  };
  if (get(0, 4) != kXattrVersion) return std::nullopt;
  Entries out;
  for (size_t at = 4; at < raw.size(); at += 8) {
    int tag = static_cast<int>(get(at, 2));
    long id = tag == ACL_USER || tag == ACL_GROUP ? static_cast<long>(get(at + 4, 4)) : -1;
    out.emplace_back(tag, id, get(at + 2, 2) & (kR | kW | kX));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The raw default ACL of a folder; empty when it has none.
bool ReadDefault(int fd, std::vector<unsigned char> &raw) {
  raw.clear();
  ssize_t n = fgetxattr(fd, kDefaultXattr, nullptr, 0);
  if (n < 0) return errno == ENODATA;
  raw.resize(static_cast<size_t>(n));
  n = fgetxattr(fd, kDefaultXattr, raw.data(), raw.size());
  if (n < 0) return false;
  raw.resize(static_cast<size_t>(n));
  return true;
}

bool WriteDefault(int fd, const std::vector<unsigned char> &raw) {
  if (!raw.empty()) return fsetxattr(fd, kDefaultXattr, raw.data(), raw.size(), 0) == 0;
  return fremovexattr(fd, kDefaultXattr) == 0 || errno == ENODATA;
}

struct AclFree {
  void operator()(void *p) const { acl_free(p); }
};
using PosixAcl = std::unique_ptr<struct __acl_ext, AclFree>;

PosixAcl Build(const Entries &entries) {
  acl_t acl = acl_init(static_cast<int>(entries.size()));
  if (!acl) return nullptr;
  PosixAcl owned(acl);
  for (const auto &[tag, id, bits] : entries) {
    acl_entry_t entry;
    acl_permset_t perms;
    if (acl_create_entry(&acl, &entry) != 0) return nullptr;
    (void)owned.release();
    owned.reset(acl);  // acl_create_entry may move the ACL
    if (acl_set_tag_type(entry, tag) != 0) return nullptr;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      id_t q = static_cast<id_t>(id);
      if (acl_set_qualifier(entry, &q) != 0) return nullptr;
    }
    if (acl_get_permset(entry, &perms) != 0 || acl_clear_perms(perms) != 0) return nullptr;
    if ((bits & kR) && acl_add_perm(perms, ACL_READ) != 0) return nullptr;
    if ((bits & kW) && acl_add_perm(perms, ACL_WRITE) != 0) return nullptr;
    if ((bits & kX) && acl_add_perm(perms, ACL_EXECUTE) != 0) return nullptr;
    if (acl_set_permset(entry, perms) != 0) return nullptr;
  }
  return owned;
}

std::optional<Entries> Read(acl_t acl) {
  Entries out;
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t perms;
    if (acl_get_tag_type(entry, &tag) != 0 || acl_get_permset(entry, &perms) != 0) return std::nullopt;
    long id = -1;
    if (tag == ACL_USER || tag == ACL_GROUP) {
      auto *q = static_cast<id_t *>(acl_get_qualifier(entry));
      if (!q) return std::nullopt;
      id = static_cast<long>(*q);
      acl_free(q);
    }
    unsigned bits = (acl_get_perm(perms, ACL_READ) == 1 ? kR : 0) | (acl_get_perm(perms, ACL_WRITE) == 1 ? kW : 0) |
                    (acl_get_perm(perms, ACL_EXECUTE) == 1 ? kX : 0);
    out.emplace_back(tag, id, bits);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// With no stored ACL a file has only its mode bits: the three classes, as they are now.
Entries ModeOnly(const Entries &now) {
  Entries out;
  for (const auto &e : now)
    if (std::get<0>(e) == ACL_USER_OBJ || std::get<0>(e) == ACL_GROUP_OBJ || std::get<0>(e) == ACL_OTHER)
      out.push_back(e);
  return out;
}

int Fail(int err) {
  VESKCErrSet(err == ENOTSUP ? ERR_NOT_SUPPORTED : err == ENOMEM ? ERR_OUT_OF_MEMORY : ERR_WRITE_FAILED);
  return -1;
}

}  // namespace

int PosixWrite(int fd, const TAVOACL *pAcl) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(errno);
  PosixAcl current(acl_get_fd(fd));
  // A file system without POSIX ACLs is already at plain mode bits; only granting needs them.
  if (!current) return !pAcl && errno == ENOTSUP ? 0 : Fail(errno);
  auto now = Read(current.get());
  if (!now) return Fail(errno);
  PosixAcl access(Build(pAcl ? Mapped(pAcl, Scope::kAccess, st) : ModeOnly(*now)));
  if (!access || acl_set_fd(fd, access.get()) != 0) return Fail(errno);
  if (!S_ISDIR(st.st_mode)) return 0;
  Entries inherited = HasDefaultScope(pAcl) ? Mapped(pAcl, Scope::kDefault, st) : Entries{};
  if (!WriteDefault(fd, inherited.empty() ? std::vector<unsigned char>{} : EncodeDefault(inherited))) return Fail(errno);
  return 0;
}

int PosixInSync(int fd, const TAVOACL *pAcl) {
  struct stat st;
  if (fstat(fd, &st) != 0) return Fail(errno);
  PosixAcl access(acl_get_fd(fd));
  auto now = access ? Read(access.get()) : std::nullopt;
  if (!now) {
    VESKCErrSet(errno == ENOTSUP ? ERR_NOT_SUPPORTED : ERR_READ_FAILED);
    return -1;
  }
  Entries wantAccess = pAcl ? Mapped(pAcl, Scope::kAccess, st) : ModeOnly(*now);
  if (*now != wantAccess) return 0;
  if (!S_ISDIR(st.st_mode)) return 1;
  std::vector<unsigned char> raw;
  auto nowDefault = ReadDefault(fd, raw) ? DecodeDefault(raw) : std::nullopt;
  if (!nowDefault) {
    VESKCErrSet(ERR_READ_FAILED);
    return -1;
  }
  Entries wantDefault = HasDefaultScope(pAcl) ? Mapped(pAcl, Scope::kDefault, st) : Entries{};
  return *nowDefault == wantDefault ? 1 : 0;
}

PosixSaved::PosixSaved(int fd) : fd_(fd), access_(acl_get_fd(fd)) {
  struct stat st;
  isDir_ = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && ReadDefault(fd, default_);
}

PosixSaved::~PosixSaved() {
  if (access_) acl_free(access_);
}

void PosixSaved::Restore() const {
  if (!access_) return;
  int saved = errno;
  acl_set_fd(fd_, access_);
  if (isDir_) WriteDefault(fd_, default_);
  errno = saved;
}

}  // namespace tavo::acl
