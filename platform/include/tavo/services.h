#pragma once
/* System services that the share library keeps in step: service links under "/var/services",
 * the service map, the share-name classes, the anonymous FTP root and chroot, the AFP Time
 * Machine share. Settings are small key-value files under the root:
 *   root + "/etc/tavo/ftp.conf": anonymous_root, anonymous_chroot ("yes"/"no")
 *   root + "/etc/tavo/afp.conf": time_machine_share */
#include <tavo/export.h>
#include <stddef.h>

#define TAVO_SERVICES_DIR "/var/services"
#define TAVO_FTP_CONF "/etc/tavo/ftp.conf"
#define TAVO_AFP_CONF "/etc/tavo/afp.conf"

/* ShareNameCheck bits. */
#define TAVO_SHARE_NAME_SYSTEM_DEFAULT 0x1 /* a share the system makes itself ("public", "homes", ...) */
#define TAVO_SHARE_NAME_RESERVED 0x2       /* never a share: "@..." (but not "@<name>@"), "#...", ".", "..", "lost+found",
                                              "global", "printers", "print$", "IPC$" (any case) */
#define TAVO_SHARE_NAME_USB 0x8            /* "usbshare..." */
#define TAVO_SHARE_NAME_SATA 0x10          /* "satashare..." */

/* One service-map entry: the service share's name and the service that owns it. */
typedef struct _TAVOSERVICEMAP {
  const char *szShareName;
  const char *szService;
} TAVOSERVICEMAP;

TAVO_BEGIN_DECLS
/* The service map, ended by an entry whose share name is NULL. Static, never freed. */
TAVO_EXPORT const TAVOSERVICEMAP *VESKShareServiceMapGet(void);
/* 1 when the name (letter case ignored) is a service share's, 0 when not. */
TAVO_EXPORT int VESKShareIsServiceShareName(const char *szName);
/* The link name of a service share: its name in lower case. 0, or -1 (ERR_INVALID_ARGUMENT for
 * a name that is not a service share's, ERR_BUFFER_TOO_SMALL). */
TAVO_EXPORT int VESKShareServiceLinkNameGet(const char *szName, char *szBuf, size_t cbBuf);
/* 1 when the service share's link exists and leads to a directory, 0 when not, -1 on error. */
TAVO_EXPORT int TAVOServiceIsLiveLink(const char *szName);
/* The mount path of the volume the link "/var/services/<szLinkName>" leads to: 1 (szBuf set)
 * when the link exists and leads onto a volume, 0 when there is no such link, -1 on failure. */
TAVO_EXPORT int TAVOShareServiceVolumeGetbyLink(const char *szLinkName, char *szBuf, size_t cbBuf);
/* Name classes of a share name: TAVO_SHARE_NAME_* bits (0 for an ordinary name). */
TAVO_EXPORT int ShareNameCheck(const char *szName);

/* Anonymous FTP root: the share name anonymous users see ("" when none). 0 or -1. */
TAVO_EXPORT int TAVOFTPAnonymousRootGet(char *szBuf, size_t cbBuf);
TAVO_EXPORT int TAVOFTPAnonymousRootSet(const char *szShareName);
/* 1 when anonymous users are kept inside the root, 0 when not, -1 on failure. */
TAVO_EXPORT int TAVOFTPAnonymousChrootGet(void);
TAVO_EXPORT int TAVOFTPAnonymousChrootSet(int enable);

/* The Time Machine share: 1 with its name in szBuf, 0 when none is set, -1 on failure. */
TAVO_EXPORT int TAVOAFPTimeMachineGet(char *szBuf, size_t cbBuf);
/* szOldName NULL: the Time Machine share becomes szNewName. Otherwise, when the Time Machine
 * share is szOldName (letter case ignored), it becomes szNewName (NULL or "": none); another
 * share leaves it as it is. 0 or -1. */
TAVO_EXPORT int TAVOAFPTimeMachineSet(const char *szOldName, const char *szNewName);
TAVO_END_DECLS
