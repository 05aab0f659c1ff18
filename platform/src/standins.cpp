/* Installing the stand-ins of tests/standins into a sandbox root. */
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/standins.h>

namespace {

constexpr const char kMountEcryptfs[] =
#include "../../tests/standins/mount.ecryptfs.inc"
    ;

}  // namespace

extern "C" TAVO_EXPORT int TAVOStandInsInstall(const char *szRoot) {
  if (!szRoot || !*szRoot) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::string root = szRoot;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // With the root "/" the stand-in would shadow the real helper of the machine.
  if (root == "/") {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::string dir = root + "/usr/sbin";
  if (TAVOFSMkdirP(dir.c_str(), 0755, -1, -1) < 0) return -1;
  std::string path = dir + "/mount.ecryptfs";
  if (!tavo::WriteFileAtomic(path, std::string(kMountEcryptfs, strlen(kMountEcryptfs)), 0755)) return -1;
  if (chmod(path.c_str(), 0755) != 0) {
    VESKCErrSet(ERR_WRITE_FAILED);
    return -1;
  }
  return 0;
}
