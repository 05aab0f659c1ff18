/* Reading shares without an open handle: look-up, existence, enumeration (all, filtered, by
 * volume). All of them read through the process-wide cache of the share database: an unchanged
 * file costs a stat, a single look-up reads only its section, repeated ones a hash look-up. */
#include <tavo/share.h>

#include <tavo/errors.h>
#include <tavo/volume.h>

#include <string>
#include <vector>

#include "share_internal.h"

namespace {


/* Mount paths strictly below mnt; a share on one of them belongs to that volume instead. */
std::vector<std::string> VolumesBelow(const std::string &mnt) {
  std::vector<std::string> below;
  PVESKSZLIST list = nullptr;
  // A failed or empty enumeration is no error here: the result stays empty, and the caller then
  // counts each share under mnt as its own.
  if (TAVOVolumeEnum(&list) == 0 && list) {
    for (size_t i = 0; i < list->nItem; ++i) {
      std::string v = list->pszItem[i];
      // PathIsAtOrBelow also accepts mnt itself, which must stay out or TAVOShareEnumByMntPath
      // would drop every share. For "/volume1", "/volume1/ext" is kept.
      if (v != mnt && tavo::share::PathIsAtOrBelow(v, mnt)) below.push_back(v);
    }
  }
  VESKCSzListFree(list);
  return below;
}

}  // namespace

extern "C" {

// On success *ppShare receives a new record; on failure it is left as it was.
int TAVOShareGet(const char *szName, PTAVOSHARE *ppShare) {
  if (!szName || !*szName || !ppShare) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string written;
  tavo::share::KeyList keys;
  int found = tavo::share::CachedSection(szName, written, keys);
  if (found < 0) return -1;
  if (found == 0) {
    VESKCErrSet(ERR_SHARE_NOT_FOUND);
    return -1;
  }
  // The record takes the name as the database spells it, so asking for "photo" can return "Photo".
  TAVOSHARE *p = tavo::share::RecordFromKeys(written.c_str(), keys);
  if (!p) return -1;
  *ppShare = p;
  return 0;
  PLATFORM_GUARD_END(-1)
}

// An absent share is a success with *pExists 0; -1 means the look-up failed and *pExists was not
// written.
int VESKShareIsExist(const char *szName, int *pExists) {
  if (!szName || !pExists) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string written;
  tavo::share::KeyList keys;
  int found = tavo::share::CachedSection(szName, written, keys);
  if (found < 0) return -1;
  *pExists = found;
  return 0;
  PLATFORM_GUARD_END(-1)
}

int VESKShareEnum(PVESKSZLIST *ppList, const TAVOSHARE_ENUM_FILTER *pFilter) {
  if (!ppList) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  auto snap = tavo::share::CachedDatabase();
  if (!snap) return -1;
  // A list passed in is appended to, and names already pushed stay in it after a failure. The
  // extra slot keeps the requested size above zero for an empty database.
  if (!*ppList && !(*ppList = VESKCSzListAlloc(snap->sections.size() + 1))) return -1;
  bool filtered = pFilter && pFilter->callback;
  // Names and keys are views into the snapshot, so snap must be held until the loop ends.
  for (const auto &sec : snap->sections) {
    if (!tavo::share::IsShareSection(sec.name)) continue;
    std::string name(sec.name);
    if (filtered) {
      tavo::SharePtr rec(tavo::share::RecordFromKeys(sec.name, sec.keys));
      if (!rec) return -1;
      // Only a return of 1 keeps the share; other values skip it without ending the enumeration.
      // The record lasts for this round only, so the callback must not keep the pointer.
      if (pFilter->callback(rec.get(), pFilter->pContext) != 1) continue;
    }
    if (VESKCSzListPush(ppList, name.c_str()) < 0) return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

int TAVOShareEnumByMntPath(PVESKSZLIST *ppList, const char *szMountPath) {
  if (!ppList || !szMountPath || !*szMountPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  std::string mnt = tavo::share::NormalizePath(szMountPath);
  auto snap = tavo::share::CachedDatabase();
  if (!snap) return -1;
  std::vector<std::string> below = VolumesBelow(mnt);
  if (!*ppList && !(*ppList = VESKCSzListAlloc(16))) return -1;
  for (const auto &sec : snap->sections) {
    if (!tavo::share::IsShareSection(sec.name)) continue;
    std::string_view path;
    // No break: the last path wins, as keys of repeated sections are appended. "/volume1/a"
    // followed by "/volume2/b" gives "/volume2/b".
    for (const auto &kv : sec.keys)
      if (tavo::share::NormalizeKey(kv.key) == "path") path = kv.value;
    if (path.empty()) continue;
    std::string p = tavo::share::NormalizePath(std::string(path));
    if (!tavo::share::PathIsAtOrBelow(p, mnt)) continue;
    bool onOther = false;
    for (const auto &v : below)
      if (tavo::share::PathIsAtOrBelow(p, v)) onOther = true;
    // With mnt "/volume1" and a volume at "/volume1/ext", "/volume1/ext/a" is skipped and
    // "/volume1/a" is listed.
    if (onOther) continue;
    if (VESKCSzListPush(ppList, std::string(sec.name).c_str()) < 0) return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
