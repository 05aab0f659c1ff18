/* Disc-image and remote mounts below a folder. */
#include <tavo/isomount.h>

#include <tavo/errors.h>
#include <tavo/exec.h>

#include <errno.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core_internal.h"
#include "dir_entries.h"
#include "volume_internal.h"

namespace {

using tavo::core::Fd;

/* How much a look below a folder may take before the mount table is read instead: a share full
 * of data costs more to walk than the table. */
struct LookBudget {
  int entries = 64;
  int depth = 8;
};

/* The entry name of the folder dir opened without crossing into a mount on it: -1 with EXDEV when
 * something is mounted there. The mounted file system is never asked, so a remote one that no
 * longer answers cannot hang the look; no link is followed. */
int OpenShallow(int dir, const char *name, int flags) {
  struct open_how how = {};
  how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.resolve = RESOLVE_NO_XDEV;
  return static_cast<int>(syscall(SYS_openat2, dir, name, &how, sizeof how));
}

/* Whether nothing below the folder open as dir is a mount point: every entry is opened (a mount
 * on a file counts too). False when one is, or when that cannot be told within the budget. */
bool NothingMountedIn(int dir, LookBudget &budget) {
  if (--budget.depth < 0) return false;
  bool clean = true;
  bool listed = tavo::core::ForEachEntry(dir, [&](const char *name, unsigned char type) {
    if (--budget.entries < 0 || type == DT_UNKNOWN) return clean = false;
    const bool folder = type == DT_DIR;
    Fd entry(OpenShallow(dir, name, folder ? O_RDONLY | O_DIRECTORY : O_PATH));
    if (!entry.ok()) return clean = errno == ENOENT;  // gone since the listing
    return clean = !folder || NothingMountedIn(entry.get(), budget);
  });
  ++budget.depth;
  return listed && clean;
}

// Constant tables: nothing to build at every start of a program that links this.
constexpr std::string_view kIsoTypes[] = {"iso9660", "udf"};
constexpr std::string_view kRemoteTypes[] = {"cifs", "smb3", "nfs", "nfs4", "davfs", "fuse.davfs2", "fuse.sshfs"};

template <size_t N>
bool Among(const std::string_view (&types)[N], const std::string &type) {
  return std::find(std::begin(types), std::end(types), type) != std::end(types);
}

bool Below(const std::string &point, const std::string &dir, bool recursive) {
  if (point.size() <= dir.size() + 1 || point.compare(0, dir.size(), dir) != 0 || point[dir.size()] != '/') {
    return false;
  }
  return recursive || point.find('/', dir.size() + 1) == std::string::npos;
}

std::string WithoutTrailingSlashes(const char *szPath) {
  std::string dir = szPath;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

}  // namespace

extern "C" int TAVOFSMayHaveMountBelow(const char *szPath) {
  if (szPath == nullptr || *szPath == '\0') {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  try {
    Fd top(open(WithoutTrailingSlashes(szPath).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top.ok()) return 1;
    // A folder that is a mount root itself may hide mounts made on the folder it covers.
    struct statx sx;
    if (statx(top.get(), "", AT_EMPTY_PATH, 0, &sx) != 0 || !(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) ||
        (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT))
      return 1;
    LookBudget budget;
    return NothingMountedIn(top.get(), budget) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

extern "C" int TAVOFSISORemoteUnmount(const char *szPath, int kinds, int blRecursive) {
  try {
    if (szPath == nullptr || *szPath == '\0') {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    std::string dir = WithoutTrailingSlashes(szPath);
    if (TAVOFSMayHaveMountBelow(dir.c_str()) == 0) return 0;
    std::shared_ptr<const std::vector<tavo::volume::MountEntry>> mounts = tavo::volume::MountTable();
    if (!mounts) {
      VESKCErrSet(ERR_OPEN_FAILED);
      return -1;
    }
    // Deepest first, so a mount inside another goes before it.
    std::vector<std::string> targets;
    for (const auto &m : *mounts) {
      bool wanted = ((kinds & TAVO_ISOMOUNT_ISO) && Among(kIsoTypes, m.fsType)) ||
                    ((kinds & TAVO_ISOMOUNT_REMOTE) && Among(kRemoteTypes, m.fsType));
      if (wanted && Below(m.mountPoint, dir, blRecursive != 0)) targets.push_back(m.mountPoint);
    }
    std::sort(targets.begin(), targets.end(), [](const std::string &a, const std::string &b) { return a.size() > b.size(); });
    int count = 0;
    bool failed = false;
    for (const std::string &t : targets) {
      if (VESKCExec("/usr/bin/umount", "-l", t.c_str(), nullptr, nullptr) == 0) {
        ++count;
      } else {
        failed = true;
      }
    }
    if (failed) {
      VESKCErrSet(ERR_UNMOUNT_FAILED);
      return -1;
    }
    return count;
  } catch (...) {
    VESKCErrSet(ERR_SYSTEM);
    return -1;
  }
}
