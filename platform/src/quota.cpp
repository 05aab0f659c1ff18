/* User quotas of shares: the file-backed stand-in for btrfs qgroup limits. */
#include <tavo/quota.h>

#include <tavo/btrfs.h>
#include <tavo/errors.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/str.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "guard.h"

namespace {

std::string Conf() { return tavo::RootPath(TAVO_USER_QUOTA_CONF); }

/* The share's name, when its folder can hold quotas; NULL with the error set otherwise. */
const char *QuotaShare(const TAVOSHARE *pShare) {
  const char *name = pShare ? VESKShareNameGet(pShare) : nullptr;
  const char *path = pShare ? VESKSharePathGet(pShare) : nullptr;
  if (!name || !*name || !path || !*path) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  if (TAVOBtrfsIsSubVol(path) != 1) {
    VESKCErrSet(ERR_NOT_SUPPORTED);
    return nullptr;
  }
  return name;
}

}  // namespace

extern "C" {

int TAVOQuotaShareUserQuotaGetByShare(const TAVOSHARE *pShare, TAVOUSERQUOTA **ppList, int *pCount) {
  if (!ppList || !pCount) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  *ppList = nullptr;
  *pCount = 0;
  PLATFORM_GUARD_BEGIN
  const char *name = QuotaShare(pShare);
  if (!name) return -1;
  PVESKSZHASH hash = nullptr;
  int n = VESKCFileGetSection(Conf().c_str(), name, &hash);
  tavo::SzHashPtr owned(hash);
  if (n < 0) return VESKCErrGet() == ERR_FILE_NOT_FOUND ? 0 : -1;
  if (n == 0) return 0;
  size_t count = VESKCSzHashCount(hash);
  auto *list = static_cast<TAVOUSERQUOTA *>(calloc(count, sizeof(TAVOUSERQUOTA)));
  if (!list) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    VESKCStrlcpy(list[i].szUser, VESKCSzHashKeyAt(hash, i), sizeof(list[i].szUser));
    list[i].limitMiB = strtoull(VESKCSzHashValueAt(hash, i), nullptr, 10);
  }
  *ppList = list;
  *pCount = static_cast<int>(count);
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOQuotaShareUserQuotaSetByShare(const TAVOSHARE *pShare, const TAVOUSERQUOTA *pList, int count) {
  if (count < 0 || (count > 0 && !pList)) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  const char *name = QuotaShare(pShare);
  if (!name) return -1;
  if (count == 0) return VESKCFileRemoveSection(Conf().c_str(), name) < 0 ? -1 : 0;
  tavo::SzHashPtr hash(VESKCSzHashAlloc(static_cast<size_t>(count)));
  if (!hash) return -1;
  PVESKSZHASH raw = hash.release();
  for (int i = 0; i < count; ++i) VESKCSzHashSetValue(&raw, pList[i].szUser, std::to_string(pList[i].limitMiB).c_str());
  hash.reset(raw);
  return VESKCFileSetSection(Conf().c_str(), name, nullptr, hash.get(), "\t%s=%s\n") < 0 ? -1 : 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOQuotaUsrQuotaRemove(const TAVOSHARE *pShare) {
  const char *name = pShare ? VESKShareNameGet(pShare) : nullptr;
  if (!name || !*name) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string conf = Conf();
  if (access(conf.c_str(), F_OK) != 0) return 0;
  return VESKCFileRemoveSection(conf.c_str(), name) < 0 ? -1 : 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
