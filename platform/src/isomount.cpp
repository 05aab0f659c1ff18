/* Disc-image and remote mounts below a folder. */
#include <tavo/isomount.h>

#include <tavo/errors.h>
#include <tavo/exec.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "volume_internal.h"

namespace {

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

}  // namespace

extern "C" int TAVOFSISORemoteUnmount(const char *szPath, int kinds, int blRecursive) {
  try {
    if (szPath == nullptr || *szPath == '\0') {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    std::string dir = szPath;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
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
