/* Disc-image and remote mounts below a folder. */
#include <tavo/isomount.h>

#include <tavo/errors.h>
#include <tavo/exec.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::set<std::string> kIsoTypes = {"iso9660", "udf"};
const std::set<std::string> kRemoteTypes = {"cifs", "smb3", "nfs", "nfs4", "davfs", "fuse.davfs2", "fuse.sshfs"};

/* Mount points in mountinfo escape blanks and backslashes as octal. */
std::string Unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '7') {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Mount {
  std::string point;
  std::string type;
};

bool ReadMounts(std::vector<Mount> &mounts) {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root point options [optional...] - type source super
    std::istringstream ls(line);
    std::string id, parent, dev, root, point, word;
    if (!(ls >> id >> parent >> dev >> root >> point)) continue;
    while (ls >> word && word != "-") {
    }
    std::string type;
    if (!(ls >> type)) continue;
    mounts.push_back({Unescape(point), type});
  }
  return true;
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
    std::vector<Mount> mounts;
    if (!ReadMounts(mounts)) {
      VESKCErrSet(ERR_OPEN_FAILED);
      return -1;
    }
    // Deepest first, so a mount inside another goes before it.
    std::vector<std::string> targets;
    for (const Mount &m : mounts) {
      bool wanted = ((kinds & TAVO_ISOMOUNT_ISO) && kIsoTypes.count(m.type)) ||
                    ((kinds & TAVO_ISOMOUNT_REMOTE) && kRemoteTypes.count(m.type));
      if (wanted && Below(m.point, dir, blRecursive != 0)) targets.push_back(m.point);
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
