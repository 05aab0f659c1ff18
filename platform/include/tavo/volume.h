#pragma once
/* Volumes: real mount points under the root (from /proc/self/mountinfo, type from statfs) and
 * volumes declared in the sandbox's volume table <root>/etc/tavo/volumes.conf. A declared volume
 * is a mount point to every query here. Paths given and returned are real paths (root included);
 * rules about the shape of a volume path look at the root-stripped path. */
#include <tavo/export.h>
#include <tavo/szlist.h>
#include <stddef.h>

#define TAVO_VOLUME_TABLE "/etc/tavo/volumes.conf"

typedef struct _TAVOVOLINFO {
  char szMountPath[4096]; /* real path */
  char szDevice[256];     /* source device, or "declared" */
  char szUuid[64];
  int fsType;             /* TAVO_FSTYPE_* */
  int locType;            /* TAVO_LOC_* */
  unsigned int kind;      /* TAVO_VOLKIND_* bits */
  int writable;           /* 1 writable, 0 read-only or not in a writable state */
  int attribute;          /* TAVO_VOLATTR_* */
  int aclSupport;         /* 1 when the volume supports ACLs */
  int declared;           /* 1 when it comes from the volume table */
} TAVOVOLINFO;

/* Kinds of mounts below a share folder. */
#define TAVO_MNT_TYPE_ISO 0x0001         /* disc images (iso9660, udf) */
#define TAVO_MNT_TYPE_REMOTE 0x0002      /* remote folders (nfs, cifs, sshfs, ...) */
#define TAVO_MNT_TYPE_ECRYPTFS 0x0004    /* eCryptfs */
#define TAVO_MNT_TYPE_OTHER 0x4000       /* any other file system or bind mount */
#define TAVO_MNT_TYPE_SNAP_BROWSE 0x8000 /* the share's own snapshot browsing mount "<path>/#snapshot" */

TAVO_BEGIN_DECLS
/* The volume holding szPath (the longest mount path that is szPath or above it, among volumes
 * under the root). 0, or -1 with ERR_VOLUME_INFO_FAILED when the path is on no volume. */
TAVO_EXPORT int TAVOMountVolInfoGet(const char *szPath, TAVOVOLINFO *pInfo);
/* Mount paths of every volume under the root, sorted. */
TAVO_EXPORT int TAVOVolumeEnum(PVESKSZLIST *ppList);
/* File-system type of the volume holding szPath; TAVO_FSTYPE_UNKNOWN (-1) when unknown. */
TAVO_EXPORT int TAVOGetFSType(const char *szPath);
/* The name of a TAVO_FSTYPE_* value ("btrfs", "ext4", ...; "unknown" for any other value). */
TAVO_EXPORT const char *TAVOFSTypeName(int fsType);
TAVO_EXPORT int TAVOFSUuidGet(const char *szPath, char *szBuf, size_t cbBuf);
TAVO_EXPORT int TAVOVolumeAttributeGet(const char *szPath, int *pAttribute);
/* Location type of a path: TAVO_LOC_*, 0 when unknown. */
TAVO_EXPORT int VESKShareLocTypeGet(const char *szPath);
/* Where the path's volume keeps shares (its mount path). */
TAVO_EXPORT int TAVOShareBinPathGet(const char *szPath, char *szBuf, size_t cbBuf);
/* The mount path of the path's volume. */
TAVO_EXPORT int TAVOShareVolPathGet(const char *szPath, char *szBuf, size_t cbBuf);
/* The volume's temporary folder, where work in progress is built: its mount path + "/@tmp". */
TAVO_EXPORT int VESKVolumeTmpPathGet(const char *szPath, char *szBuf, size_t cbBuf);
/* 1 when szPath is a mount point (real or declared), 0 when not, -1 on failure. */
TAVO_EXPORT int TAVOFSDirIsMntPoint(const char *szPath);
/* Real mount points strictly below szPath, from the mount table. Count or -1 (ERR_MOUNT_ENUM_FAILED). */
TAVO_EXPORT int TAVOFSMountPointsUnder(const char *szPath, PVESKSZLIST *ppList);
/* 1 when some real mount point lies strictly below szPath. */
TAVO_EXPORT int TAVOFSHasMountPoint(const char *szPath);
/* 1 when some real mount strictly below szPath is of a type in typeMask (TAVO_MNT_TYPE_*),
 * 0 when none is, -1 (ERR_MOUNT_ENUM_FAILED) when the mount table cannot be read. */
TAVO_EXPORT int TAVOFSHasMountPointType(const char *szPath, unsigned int typeMask);

/* Called for a mount by TAVOFSMountsAt: its mount point (spelled from the path given), its
 * file-system type and, when it shows a folder of a file system that is mounted elsewhere too
 * (a bind mount), that folder's path ("" otherwise). Non-zero stops the walk. */
typedef int (*TAVOMOUNTVISITOR)(const char *szMountPoint, const char *szFsType, const char *szShownFolder, void *pCtx);
/* Visits every real mount whose mount point is szPath or lies below it, in mount-table order.
 * 0 when all were visited, 1 when the visitor stopped, -1 (ERR_MOUNT_ENUM_FAILED). */
TAVO_EXPORT int TAVOFSMountsAt(const char *szPath, TAVOMOUNTVISITOR pfnVisit, void *pCtx);

/* Volume table management (sandboxes and tests). Keys: fs_type, loc_type, kind, writable,
 * attribute, acl, uuid. szSysMountPath is a system path ("/volume2"). */
TAVO_EXPORT int TAVOVolumeDeclare(const char *szSysMountPath, const TAVOVOLINFO *pInfo);
TAVO_EXPORT int TAVOVolumeUndeclare(const char *szSysMountPath);

/* Between Begin and End on one thread (they nest), the volume list is checked against what it was
 * made from (the root, the volume table, the mount namespace) once, at the first look-up; later
 * look-ups on that thread only see whether the mount table changed. One operation then works
 * with one volume list, and a dozen look-ups cost a poll each instead of four system calls. A
 * change of the volume table made through this process is still seen at once. */
TAVO_EXPORT void TAVOVolumeListHoldBegin(void);
TAVO_EXPORT void TAVOVolumeListHoldEnd(void);
TAVO_END_DECLS

#ifdef __cplusplus
namespace tavo {
/* Holds the volume list of this thread for a scope (TAVOVolumeListHoldBegin). */
class VolumeListHold {
 public:
  VolumeListHold() { TAVOVolumeListHoldBegin(); }
  ~VolumeListHold() { TAVOVolumeListHoldEnd(); }
  VolumeListHold(const VolumeListHold &) = delete;
  VolumeListHold &operator=(const VolumeListHold &) = delete;
};
}  // namespace tavo
#endif
