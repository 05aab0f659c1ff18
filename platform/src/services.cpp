/* Service links, the service map and share-name classes; anonymous FTP and Time Machine
 * settings. */
#include <tavo/services.h>
#include <tavo/errors.h>
#include <tavo/kvfile.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/volume.h>

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include <new>
#include <string>

#include "guard.h"
#include "share_internal.h"

namespace {

/* Service shares and the packages that own their data. */
const TAVOSERVICEMAP kServiceMap[] = {
    {"homes", "user-home"},
    {"web", "web-server"},
    {"web_packages", "web-server"},
    {"surveillance", "surveillance"},
    {"NetBackup", "network-backup"},
    {"docker", "container-manager"},
    {"pgsql", "database"},
    {nullptr, nullptr},
};

// Matched without regard to case by ShareNameCheck, whose loop stops at the closing nullptr. This
// is not the service map: "public" is listed here only, while "docker" and "pgsql" are listed in
// the map only.
const char *const kSystemDefaultShares[] = {"public", "homes", "web", "web_packages", "surveillance", "NetBackup", nullptr};

// Folds only ASCII letters, whatever the locale; other bytes, such as those of UTF-8 characters,
// pass through unchanged.
std::string Lower(const char *sz) {
  std::string s(sz);
  for (auto &c : s) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
  return s;
}

/* "@<share name>@": the lower folder of an encrypted share (of a name that is not reserved). */
bool IsLowerFolderName(const char *sz) {
  size_t len = strlen(sz);
  // The shortest match is "@x@". The length test comes first because sz[len - 1] would read before
  // the string if it were empty.
  if (len < 3 || sz[0] != '@' || sz[len - 1] != '@') return false;
  std::string inner(sz + 1, len - 2);
  // The inner name may hold no '@', which also ends the mutual recursion: ShareNameCheck calls
  // back here for a reserved inner name, and that call fails at the first-character test.
  return inner.find('@') == std::string::npos && VESKShareIsShareName(inner.c_str()) == 1 &&
         !(ShareNameCheck(inner.c_str()) & TAVO_SHARE_NAME_RESERVED);
}

std::string LinkPath(const std::string &linkName) { return tavo::RootPath(std::string(TAVO_SERVICES_DIR) + "/" + linkName); }

// Returns 1 with a value, 0 with value made empty, or -1 on failure. Callers that test only for a
// negative result therefore treat a missing key as an empty setting.
int GetKey(const char *szSysFile, const char *szKey, std::string &value) {
  char buf[4096];
  int rc = VESKCFileGetKeyValue(tavo::RootPath(szSysFile).c_str(), szKey, buf, sizeof(buf), 0);
  if (rc < 0) return -1;
  value = rc > 0 ? buf : "";
  return rc > 0 ? 1 : 0;
}

// Copies whole or not at all: a three-character value needs cbBuf of at least 4, and a smaller
// buffer is left untouched.
int Copy(const std::string &value, char *szBuf, size_t cbBuf) {
  if (value.size() + 1 > cbBuf) { VESKCErrSet(ERR_BUFFER_TOO_SMALL); return -1; }
  memcpy(szBuf, value.c_str(), value.size() + 1);
  return 0;
}

}  // namespace

// Hands out the static table itself, so the caller must not free it; a walk ends at the entry
// whose szShareName is null.
const TAVOSERVICEMAP *VESKShareServiceMapGet(void) { return kServiceMap; }

int VESKShareIsServiceShareName(const char *szName) {
  if (!szName) return 0;
  for (const TAVOSERVICEMAP *p = kServiceMap; p->szShareName; ++p)
    if (strcasecmp(p->szShareName, szName) == 0) return 1;
  return 0;
}

// The link is named after the share in lower case, so "NetBackup" gives "netbackup" and needs a
// buffer of 10 bytes.
int VESKShareServiceLinkNameGet(const char *szName, char *szBuf, size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  if (!szName || !szBuf || cbBuf == 0 || !VESKShareIsServiceShareName(szName)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return Copy(Lower(szName), szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

// Returns -1, not 0, for a name outside the service map, because the link name look-up fails
// first.
int TAVOServiceIsLiveLink(const char *szName) {
  PLATFORM_GUARD_BEGIN
  char link[256];
  if (VESKShareServiceLinkNameGet(szName, link, sizeof(link)) < 0) return -1;
  std::string path = LinkPath(link);
  struct stat st;
  // lstat examines the link itself, so a real folder standing in its place counts as no link. The
  // stat below follows it, so a dangling link or one leading to a file also gives 0.
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  return (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
  PLATFORM_GUARD_END(-1)
}

// Takes the link's own name, which need not be in the service map. Returns 1 with the volume in
// szBuf, or 0 with szBuf untouched when there is no link or its target does not resolve.
int TAVOShareServiceVolumeGetbyLink(const char *szLinkName, char *szBuf, size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  if (!szLinkName || !*szLinkName || strchr(szLinkName, '/') || !szBuf || cbBuf == 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::string path = LinkPath(szLinkName);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
  char target[PATH_MAX];
  if (!realpath(path.c_str(), target)) return 0;  // dangling: no volume behind it
  char volume[4096];
  if (TAVOShareVolPathGet(target, volume, sizeof(volume)) < 0) return -1;
  if (Copy(volume, szBuf, cbBuf) < 0) return -1;
  return 1;
  PLATFORM_GUARD_END(-1)
}

// The flags are independent bits and may combine; 0 means an ordinary name, and also a null or
// empty one.
int ShareNameCheck(const char *szName) {
  if (!szName || !*szName) return 0;
  int flags = 0;
  for (const char *const *p = kSystemDefaultShares; *p; ++p)
    if (strcasecmp(*p, szName) == 0) flags |= TAVO_SHARE_NAME_SYSTEM_DEFAULT;
  // "@name@" is where an encrypted share keeps its data: restore must reach it. Every other
  // name the share-name rule reserves (the system's own folders, Samba's special sections) is
  // never a share.
  if (tavo::share::IsReservedName(szName) && !IsLowerFolderName(szName)) flags |= TAVO_SHARE_NAME_RESERVED;
  // Prefix tests that respect case, unlike the default-share match above: "usbshare1" gets the
  // flag, "USBshare1" does not.
  if (strncmp(szName, "usbshare", 8) == 0) flags |= TAVO_SHARE_NAME_USB;
  if (strncmp(szName, "satashare", 9) == 0) flags |= TAVO_SHARE_NAME_SATA;
  return flags;
}

// Returns 0 with an empty string when no share is configured, so callers must look at the text to
// tell.
int TAVOFTPAnonymousRootGet(char *szBuf, size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  if (!szBuf || cbBuf == 0) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  std::string value;
  if (GetKey(TAVO_FTP_CONF, "anonymous_root", value) < 0) return -1;
  return Copy(value, szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

int TAVOFTPAnonymousRootSet(const char *szShareName) {
  PLATFORM_GUARD_BEGIN
  if (!szShareName) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  return VESKCFileSetKeyValue(tavo::RootPath(TAVO_FTP_CONF).c_str(), "anonymous_root", szShareName, 0) == 0 ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOFTPAnonymousChrootGet(void) {
  PLATFORM_GUARD_BEGIN
  std::string value;
  if (GetKey(TAVO_FTP_CONF, "anonymous_chroot", value) < 0) return -1;
  // Only the exact text "yes" means on; a missing key or any other spelling reads as off.
  return value == "yes" ? 1 : 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOFTPAnonymousChrootSet(int enable) {
  PLATFORM_GUARD_BEGIN
  return VESKCFileSetKeyValue(tavo::RootPath(TAVO_FTP_CONF).c_str(), "anonymous_chroot", enable ? "yes" : "no", 0) == 0 ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

// Unlike the FTP getter, tells set from unset by its result: 1 with the share name, 0 with an
// empty string.
int TAVOAFPTimeMachineGet(char *szBuf, size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  if (!szBuf || cbBuf == 0) { VESKCErrSet(ERR_INVALID_ARGUMENT); return -1; }
  std::string value;
  if (GetKey(TAVO_AFP_CONF, "time_machine_share", value) < 0) return -1;
  if (Copy(value, szBuf, cbBuf) < 0) return -1;
  return value.empty() ? 0 : 1;
  PLATFORM_GUARD_END(-1)
}

// With szOldName the setting changes only if it currently names that share, ignoring case. If it
// holds "Backup", old "backup" and new "Vault" store "Vault", while old "Other" returns 0 and
// writes nothing. A null szOldName sets it unconditionally, and a null szNewName clears it.
int TAVOAFPTimeMachineSet(const char *szOldName, const char *szNewName) {
  PLATFORM_GUARD_BEGIN
  if (szOldName) {
    std::string current;
    if (GetKey(TAVO_AFP_CONF, "time_machine_share", current) < 0) return -1;
    if (current.empty() || strcasecmp(current.c_str(), szOldName) != 0) return 0;
  }
  return VESKCFileSetKeyValue(tavo::RootPath(TAVO_AFP_CONF).c_str(), "time_machine_share", szNewName ? szNewName : "", 0) == 0 ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}
