/* A sandbox root: the folders and files a real system has where the library looks, with one
 * declared directory volume. The Samba configuration includes the share database by its real
 * path and keeps Samba's own state inside the sandbox, so testparm (and a real smbd pointed at
 * it) sees exactly the library's shares without touching the machine's Samba. */
#include <tavo/sandbox.h>

#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/numbers.h>
#include <tavo/sharedb.h>
#include <tavo/volume.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "share_internal.h"
#include "volume_internal.h"

namespace {

/* The caller's root without trailing slashes; empty, with ERR_INVALID_ARGUMENT, when it is "/"
 * or resolves to it. A sandbox is a directory of its own: made on "/", it would declare
 * volumes, write service settings and users into the live system. */
std::string SandboxRoot(const char *szRoot) {
  std::string r = szRoot;
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  char real[PATH_MAX];
  if (r.find_first_not_of('/') == std::string::npos || (realpath(r.c_str(), real) && strcmp(real, "/") == 0)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return std::string();
  }
  return r;
}

bool MakeDirs(const std::string &dir, mode_t mode) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (mkdir(part.c_str(), mode) == 0) continue;
    struct stat st;
    if (errno == EEXIST && stat(part.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : ERR_MKDIR_FAILED);
    return false;
  }
  return true;
}

/* Existing files are the sandbox owner's: only missing ones are written, unless replace. */
bool WriteIfMissing(const std::string &path, const std::string &text, unsigned int mode = 0644, bool replace = false) {
  if (!replace && access(path.c_str(), F_OK) == 0) return true;
  if (!tavo::WriteFileAtomic(path, text, mode)) {
    if (VESKCErrGet() == ERR_NONE) VESKCErrSet(ERR_WRITE_FAILED);
    return false;
  }
  return true;
}

/* smbPort > 0 adds a listener on the loopback only, so a sandbox smbd never meets the
 * machine's real Samba nor anything outside this host. */
std::string SmbConf(const std::string &root, int smbPort) {
  std::string r = root == "/" ? "" : root;
  std::string listen;
  if (smbPort > 0)
    listen = "\tsmb ports = " + std::to_string(smbPort) + "\n"
             "\tinterfaces = lo\n"
             "\tbind interfaces only = yes\n"
             "\tdisable netbios = yes\n";
  /* The include stays the last line of [global]: Samba reads the included sections in place,
   * so anything after it would belong to the last share. */
  return "[global]\n"
         "\tworkgroup = WORKGROUP\n"
         "\tserver role = standalone server\n" + listen +
         "\tpassdb backend = tdbsam\n"
         "\tguest account = guest\n"
         "\tlock directory = " + r + "/run/samba\n"
         "\tpid directory = " + r + "/run/samba\n"
         "\tncalrpc dir = " + r + "/run/samba/ncalrpc\n"
         "\tstate directory = " + r + "/var/lib/samba\n"
         "\tprivate dir = " + r + "/var/lib/samba/private\n"
         "\tbinddns dir = " + r + "/var/lib/samba/bind-dns\n"
         "\tusershare path = " + r + "/var/lib/samba/usershares\n"
         "\tcache directory = " + r + "/var/cache/samba\n"
         "\tlog file = " + r + "/var/log/samba/log.%m\n"
         "\tload printers = no\n"
         "\tprinting = bsd\n"
         "\tprintcap name = /dev/null\n"
         "\tdisable spoolss = yes\n"
         /* New files take the folder's default ACL unmasked, as the share levels mean them: no
          * create mask, and no chmod afterwards to keep DOS attributes in mode bits. */
         "\tinherit acls = yes\n"
         "\tcreate mask = 0777\n"
         "\tdirectory mask = 0777\n"
         "\tmap archive = no\n"
         /* The library's own folders inside a share are none of a client's business. */
         "\tveto files = /@eaDir/@tmp/@sharesnap/\n"
         "\tdelete veto files = no\n"
         "\tinclude = " + r + TAVO_SHARE_DB_PATH + "\n";
}

bool Declared(const std::string &table, const std::string &sys) {
  PVESKSZHASH hash = nullptr;
  int r = VESKCFileGetSection(table.c_str(), sys.c_str(), &hash);
  VESKCSzHashFree(hash);
  return r > 0;
}

/* Makes the volume's folder under the root and declares it in the root's volume table. */
int DeclareVolume(const std::string &root, const std::string &sys, int fsType, int locType, int writable,
                  int aclSupport) {
  TAVOVOLINFO v;
  memset(&v, 0, sizeof v);
  v.fsType = fsType;
  v.locType = locType;
  unsigned int kind = 0;
  tavo::volume::ShapeLocType(sys, &kind, nullptr);
  v.kind = kind;
  v.writable = writable ? 1 : 0;
  v.aclSupport = aclSupport ? 1 : 0;
  v.attribute = TAVO_VOLATTR_NONE;
  if (!MakeDirs(root + sys, 0755)) return -1;
  return tavo::volume::DeclareIn(root + TAVO_VOLUME_TABLE, sys, v);
}

}  // namespace

extern "C" {

int TAVOSandboxInit(const char *szRoot) { return TAVOSandboxInitEx(szRoot, 0); }

int TAVOSandboxInitEx(const char *szRoot, int smbPort) {
  if (!szRoot || szRoot[0] != '/' || smbPort < 0 || smbPort > 65535) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string r = SandboxRoot(szRoot);
  if (r.empty()) return -1;
  static const char *const kDirs[] = {
      "/etc/samba", "/etc/tavo", "/etc.defaults", "/usr/tavo/etc", "/usr/tavo/etc/plugin.d",
      "/var/services", "/var/log/tavo", "/var/log/samba", "/var/lib/samba/private", "/var/lib/samba/usershares",
      "/var/lib/samba/bind-dns", "/var/cache/samba", "/run/samba/ncalrpc", "/run/tavosdk/lock", "/run/lock", "/tmp", "/volume1"};
  for (const char *d : kDirs)
    if (!MakeDirs(r + d, 0755)) return -1;
  chmod((r + "/tmp").c_str(), 01777);
  chmod((r + "/var/lib/samba/private").c_str(), 0700);

  if (!WriteIfMissing(r + TAVO_SHARE_DB_PATH, "")) return -1;
  // A listener asked for rewrites the generated configuration: it belongs in its [global].
  std::string smbConf = r + "/etc/samba/smb.conf";
  if (!WriteIfMissing(smbConf, SmbConf(r, smbPort), 0644, smbPort > 0)) return -1;
  if (!WriteIfMissing(r + "/etc/passwd",
                      "root:x:0:0:root:/root:/bin/sh\n"
                      "admin:x:1024:100:System default user:/var/services/homes/admin:/bin/sh\n"
                      "guest:x:1025:100:Guest:/nonexist:/sbin/nologin\n"))
    return -1;
  if (!WriteIfMissing(r + "/etc/group",
                      "root:x:0:\n"
                      "users:x:100:\n"
                      "administrators:x:101:admin\n"))
    return -1;

  if (!Declared(r + TAVO_VOLUME_TABLE, "/volume1") &&
      DeclareVolume(r, "/volume1", TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, 1, 1) != 0)
    return -1;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOSandboxAddVolume(const char *szRoot, const char *szSysMountPath, int fsType, int locType, int writable,
                         int aclSupport) {
  if (!szRoot || szRoot[0] != '/' || !szSysMountPath || szSysMountPath[0] != '/') {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string r = SandboxRoot(szRoot);
  if (r.empty()) return -1;
  std::string sys = tavo::share::NormalizePath(szSysMountPath);
  if (sys == "/") {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return DeclareVolume(r, sys, fsType, locType, writable, aclSupport);
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
