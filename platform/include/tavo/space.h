#pragma once
/* Storage-space information: the block devices under a volume. On this platform a volume on
 * /dev/mdN is one RAID device; a sandbox may describe spaces in <root>/etc/tavo/spaces.conf,
 * one line per device: "<system mount path> md<N> <device-type flags>". */
#include <tavo/export.h>
#include <stddef.h>

#define TAVO_SPACE_DEV_RAID 0x4
#define TAVO_SPACE_DEV_RAID_MEMBER 0x8
#define TAVO_SPACE_DEV_CACHE 0x40
#define TAVO_SPACE_TABLE "/etc/tavo/spaces.conf"

typedef struct _TAVOSPACEDEV {
  char szName[64];       /* "md2" */
  int mdNumber;          /* N of /dev/mdN, -1 for other devices */
  unsigned int devType;  /* TAVO_SPACE_DEV_* bits */
} TAVOSPACEDEV;

typedef struct _TAVOSPACEINFO {
  char szVolPath[4096];
  size_t nDevices;
  TAVOSPACEDEV *pDevices; /* NULL when the space has no device list */
} TAVOSPACEINFO, *PTAVOSPACEINFO;

TAVO_BEGIN_DECLS
/* The space of the volume mounted at szVolPath (a real path). 0 with *ppInfo set (free with
 * TAVOSpaceInfoFree), -1 on failure. */
TAVO_EXPORT int TAVOSpaceInfoFilter(const char *szVolPath, PTAVOSPACEINFO *ppInfo);
TAVO_EXPORT void TAVOSpaceInfoFree(PTAVOSPACEINFO pInfo);
TAVO_END_DECLS
