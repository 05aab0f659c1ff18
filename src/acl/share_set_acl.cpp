// Setting one principal's level: its entries are replaced, the rest of the ACL is kept.
#include <fcntl.h>
#include <cerrno>
#include <sys/file.h>
#include <unistd.h>

#include <tavo/beneath.h>
#include <tavoshare/acl.h>

#include "acl/acl_internal.h"

namespace {
// The share folder held open, below its volume and without following a link, with an exclusive
// flock on it while its ACL is read, changed and written through the same descriptor: two callers
// setting different principals at once do not lose one of the changes, and a folder swapped for
// a link meanwhile is not the one written. A folder that cannot be opened so is left to the ACL
// read (by path) to report.
class LockedFolder {
 public:
  explicit LockedFolder(const char *path) {
    tavo::ErrorStateSaver keep;  // the read reports what is wrong with the folder
    fd_ = TAVOBeneathOpen(nullptr, path, O_RDONLY | O_DIRECTORY, 0);
    if (fd_ >= 0) {
      while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~LockedFolder() {
    if (fd_ >= 0) close(fd_);  // closing releases the lock
  }
  LockedFolder(const LockedFolder &) = delete;
  LockedFolder &operator=(const LockedFolder &) = delete;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

struct LevelEntry {
  int level;
  int allow;
  int permission;
};
constexpr LevelEntry kLevels[] = {
    {TAVO_SHARE_ACL_RO, 1, TAVO_ACL_PERM_RO},
    {TAVO_SHARE_ACL_RW, 1, TAVO_ACL_PERM_RW},
    {TAVO_SHARE_ACL_NA, 0, TAVO_ACL_PERM_FULL},
};
}  // namespace

extern "C" int TAVOShareSetAcl(const TAVOSHARE *pShare, int type, const char *szName, int level) {
  TAVO_C_GUARD(-1, {
    const char *path = tavo::SharePrincipalAclFolder(pShare, type);
    if (!path) return -1;

    // Everything below changes only the copy in memory; the folder is written in the last step.
    LockedFolder folder(path);
    tavo::AclPtr acl;
    if (tavo::ShareAclLoad(path, acl, false, folder.fd()) != 0) return -1;
    int id = -1;
    if (tavo::ShareAclPrincipalId(type, szName, &id) != 0) return -1;
    if (TAVOACLAceRemove(acl.get(), type, id) < 0) return -1;

    if (level != TAVO_SHARE_ACL_NONE) {
      const LevelEntry *entry = nullptr;
      for (const auto &e : kLevels)
        if (e.level == level) entry = &e;
      if (!entry) {
        // A caller must be able to tell a refused level from a stale error of an earlier call.
        TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
        return -1;
      }
      tavo::AcePtr ace(TAVOACLAceAlloc());
      if (!ace) {
        TAVO_LOG(LOG_ERR, "Failed to alloc ace, errno = %m");
        TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
      }
      ace->tag = type;
      ace->id = id;
      ace->inherit = TAVO_ACL_INHERIT_DEFAULT;
      ace->allow = entry->allow;
      ace->permission = entry->permission;
      if (TAVOACLAceAppend(acl.get(), ace.get()) != 0) {
        TAVO_LOG_ERR_TIGHT(LOG_ERR, " Failed to append ace into acl of [%s]", path);
        return -1;
      }
      ace.release();  // the ACL owns it now
    }

    if (TAVOACLSet(folder.fd() >= 0 ? nullptr : path, folder.fd(), acl.get()) != 0) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, " Failed to set acl of [%s]", path);
      return -1;
    }
    return 0;
  })
}
