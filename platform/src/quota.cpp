/* Share quotas (qgroup limits, with a record under the subvolume's UUID) and the user-quota
 * database of a subvolume. */
#include <tavo/quota.h>

#include <tavo/btrfs.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/szhash.h>

#include <errno.h>
#include <fcntl.h>
#include <linux/btrfs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <string>

#include "core_internal.h"

namespace {

constexpr unsigned long long kMiB = 1024ULL * 1024ULL;
/* The qgroup limit value that removes a limit. */
constexpr unsigned long long kNoLimit = ~0ULL;

/* The subvolume a path stands for: the path itself, or the lower folder of an encrypted share. */
bool SubvolOf(const char *szPath, std::string &subvol) {
  if (!szPath || !*szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return false;
  }
  if (TAVOBtrfsIsSubVol(szPath) == 1) {
    subvol = szPath;
    return true;
  }
  char lower[4096];
  if (VESKShareEncryptPathGet(szPath, lower, sizeof(lower)) == 0 && TAVOBtrfsIsSubVol(lower) == 1) {
    subvol = lower;
    return true;
  }
  VESKCErrSet(ERR_NOT_SUPPORTED);
  return false;
}

bool RecordKey(const std::string &subvol, std::string &key) {
  char uuid[64];
  if (TAVOBtrfsSubVolUuidGet(subvol.c_str(), uuid, sizeof(uuid)) < 0) return false;
  key = uuid;
  return true;
}

/* The qgroup limit of the subvolume; quotas that are not enabled on the volume are no error. */
bool ApplyQgroupLimit(const std::string &subvol, unsigned long long limitMiB) {
  tavo::core::Fd fd(open(subvol.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.ok()) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return false;
  }
  struct btrfs_ioctl_qgroup_limit_args args = {};
  args.qgroupid = 0;  // the subvolume the descriptor is in
  args.lim.flags = BTRFS_QGROUP_LIMIT_MAX_RFER;
  args.lim.max_rfer = limitMiB ? limitMiB * kMiB : kNoLimit;
  if (ioctl(fd.get(), BTRFS_IOC_QGROUP_LIMIT, &args) == 0 || errno == ENOTCONN) return true;
  VESKCErrSet(ERR_OPERATION_FAILED);
  return false;
}

}  // namespace

extern "C" {

int TAVOQuotaShareQuotaGet(const char *szPath, TAVOSHAREQUOTA *pQuota) {
  PLATFORM_GUARD_BEGIN
  std::string subvol, key;
  if (!pQuota) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (!SubvolOf(szPath, subvol) || !RecordKey(subvol, key)) return -1;
  pQuota->limitMiB = 0;
  pQuota->warnPercent = 0;
  const std::string conf = tavo::RootPath(TAVO_QUOTA_CONFIG);
  char value[64];
  if (VESKCFileGetSectionValue(conf.c_str(), key.c_str(), "limit_mib", value, sizeof(value)) > 0)
    pQuota->limitMiB = strtof(value, nullptr);
  if (VESKCFileGetSectionValue(conf.c_str(), key.c_str(), "warn_percent", value, sizeof(value)) > 0)
    pQuota->warnPercent = static_cast<unsigned int>(strtoul(value, nullptr, 10));
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOQuotaShareQuotaSet(const char *szPath, unsigned long long limitMiB, unsigned int warnPercent) {
  PLATFORM_GUARD_BEGIN
  std::string subvol, key;
  if (!SubvolOf(szPath, subvol) || !RecordKey(subvol, key)) return -1;
  if (!ApplyQgroupLimit(subvol, limitMiB)) return -1;
  const std::string conf = tavo::RootPath(TAVO_QUOTA_CONFIG);
  if (limitMiB == 0) return VESKCFileRemoveSection(conf.c_str(), key.c_str()) == 0 ? 0 : -1;
  tavo::SzHashPtr hash(VESKCSzHashAlloc(4));
  if (!hash) return -1;
  PVESKSZHASH raw = hash.release();
  int rc = VESKCSzHashSetValue(&raw, "limit_mib", std::to_string(limitMiB).c_str());
  if (rc == 0) rc = VESKCSzHashSetValue(&raw, "warn_percent", std::to_string(warnPercent).c_str());
  hash.reset(raw);
  if (rc != 0) return -1;
  return VESKCFileSetSection(conf.c_str(), key.c_str(), nullptr, hash.get(), "\t%s=%s\n") == 0 ? 0 : -1;
  PLATFORM_GUARD_END(-1)
}

int TAVOQuotaDbPathGet(const char *szPath, char *szBuf, size_t cbBuf) {
  PLATFORM_GUARD_BEGIN
  std::string subvol;
  if (!SubvolOf(szPath, subvol)) return -1;
  return tavo::core::CopyOut(subvol + "/" + TAVO_QUOTA_USER_DB_NAME, szBuf, cbBuf);
  PLATFORM_GUARD_END(-1)
}

int TAVOQuotaShareQuotaSync(const char *szPath) {
  PLATFORM_GUARD_BEGIN
  char db[4096];
  if (TAVOQuotaDbPathGet(szPath, db, sizeof(db)) < 0) return -1;
  struct stat st;
  if (lstat(db, &st) != 0) return 0;
  if (!S_ISREG(st.st_mode)) {  // a link planted in the share is not followed
    VESKCErrSet(ERR_BAD_FORMAT);
    return -1;
  }
  std::string text;
  if (!tavo::ReadFile(db, text)) return -1;
  // This file system has no per-user limits to set; what is applied is what parses.
  size_t pos = 0;
  while (pos < text.size()) {
    std::string line = tavo::core::Trim(tavo::core::TakeLine(text, pos));
    if (line.empty()) continue;
    size_t eq = line.find('=');
    char *end = nullptr;
    if (eq == std::string::npos || eq == 0 || (strtoul(line.c_str(), &end, 10), end != line.c_str() + eq)) {
      VESKCErrSet(ERR_BAD_FORMAT);
      return -1;
    }
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
