/*
 * Lists the mounted volumes and describes a single one for callers of the C interface. Both work
 * with two forms of a path: the system path callers see, and the real path that the mount look-up
 * uses. The exported functions only wrap the internal ones, turning exceptions from the string
 * work into -1 with an error.
 */
#include <tavo/root.h>
#include <tavo/str.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include <string>

#include "frame/report.h"

namespace {

int VolumeEnum(PVESKSZLIST *ppList) {
  TAVO_CHECK_PTR(ppList, -1);
  PVESKSZLIST raw = nullptr;
  if (TAVOVolumeEnum(&raw) < 0) return -1;
  tavo::SzListPtr mounts(raw);
  // One more than the count, so that an empty enumeration still asks for a list of at least one
  // slot.
  tavo::SzListPtr paths(VESKCSzListAlloc(VESKCSzListCount(mounts.get()) + 1));
  if (!paths) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  for (size_t i = 0; i < VESKCSzListCount(mounts.get()); ++i) {
    std::string sysPath = tavo::RootStrip(VESKCSzListGet(mounts.get(), i));
    // The push takes the list's address and may change the pointer, so ownership is given up for
    // the call and taken back before the result is checked; that way the early return frees the
    // list.
    raw = paths.release();
    int pushed = VESKCSzListPush(&raw, sysPath.c_str());
    paths.reset(raw);
    if (pushed < 0) return -1;
  }
  *ppList = paths.release();
  return 0;
}

int VolumeGet(const char *szVolume, TAVOSHAREVOLUME *pVolume) {
  TAVO_CHECK_PTR(szVolume, -1);
  TAVO_CHECK_PTR(pVolume, -1);
  // Brings the name to one form before the comparison with the mount path: "volume1/" becomes
  // "/volume1", while "/" stays as it is.
  std::string sysPath = szVolume[0] == '/' ? szVolume : std::string("/") + szVolume;
  while (sysPath.size() > 1 && sysPath.back() == '/') sysPath.pop_back();
  const std::string realPath = tavo::RootPath(sysPath);
  TAVOVOLINFO info{};
  // The volume holding the path must be mounted right there: a folder on a volume is none.
  if (TAVOMountVolInfoGet(realPath.c_str(), &info) < 0 || realPath != info.szMountPath) {
    TAVO_ERR_SET(ERR_VOLUME_INFO_FAILED);
    return -1;
  }
  *pVolume = TAVOSHAREVOLUME{};
  VESKCStrlcpy(pVolume->szPath, sysPath.c_str(), sizeof(pVolume->szPath));
  VESKCStrlcpy(pVolume->szRealPath, info.szMountPath, sizeof(pVolume->szRealPath));
  VESKCStrlcpy(pVolume->szFsType, TAVOFSTypeName(info.fsType), sizeof(pVolume->szFsType));
  VESKCStrlcpy(pVolume->szUuid, info.szUuid, sizeof(pVolume->szUuid));
  pVolume->fsType = info.fsType;
  pVolume->locType = info.locType;
  pVolume->writable = info.writable;
  pVolume->aclSupport = info.aclSupport;
  pVolume->declared = info.declared;
  return 0;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareVolumeEnum(PVESKSZLIST *ppList) {
  TAVO_C_GUARD(-1, { return VolumeEnum(ppList); })
}

extern "C" TAVO_EXPORT int TAVOShareVolumeGet(const char *szVolume, TAVOSHAREVOLUME *pVolume) {
  TAVO_C_GUARD(-1, { return VolumeGet(szVolume, pVolume); })
}
