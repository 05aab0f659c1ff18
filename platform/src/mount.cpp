/* Bind mounts and unmounts by program, and the mount table of this process. */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include <tavo/errors.h>
#include <tavo/exec.h>
#include <tavo/mount.h>

namespace {

/* Mount points in mountinfo escape space, tab, newline and backslash as \ooo. */
std::string Unescape(const std::string &field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      int v = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        else v = v * 8 + (c - '0');
      }
      if (octal) {
        out += static_cast<char>(v);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

/* The path as the kernel names it in the mount table: resolved when it exists, trailing
 * slashes dropped otherwise. */
std::string Canonical(const char *szPath) {
  char real[PATH_MAX];
  if (realpath(szPath, real)) return real;
  std::string p = szPath;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOMountBind(const char *szSrc, const char *szDst) {
  if (!szSrc || !szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return VESKCExecl("/bin/mount", VESKC_EXEC_QUIET, "-o", "bind", szSrc, szDst, (char *)nullptr);
}

extern "C" TAVO_EXPORT int TAVOMountRemountReadOnlyBind(const char *szDst) {
  if (!szDst) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return VESKCExecl("/bin/mount", VESKC_EXEC_QUIET, "-o", "remount,ro,bind", szDst, (char *)nullptr);
}

extern "C" TAVO_EXPORT int TAVOUnmount(const char *szPath, const char *szOptions) {
  if (!szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (szOptions && *szOptions)
    return VESKCExecl("/usr/bin/umount", VESKC_EXEC_QUIET, szOptions, szPath, (char *)nullptr);
  return VESKCExecl("/usr/bin/umount", VESKC_EXEC_QUIET, szPath, (char *)nullptr);
}

extern "C" TAVO_EXPORT int TAVOMountCount(const char *szPath) {
  if (!szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::ifstream in("/proc/self/mountinfo");
  if (!in) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  std::string want = Canonical(szPath);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, devno, rootField, mountPoint;
    if (!(fields >> id >> parent >> devno >> rootField >> mountPoint)) continue;
    if (Unescape(mountPoint) == want) ++count;
  }
  return count;
}

extern "C" TAVO_EXPORT int TAVOMountIsMounted(const char *szPath) {
  int count = TAVOMountCount(szPath);
  return count < 0 ? -1 : (count > 0 ? 1 : 0);
}
