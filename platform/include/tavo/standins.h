#pragma once
/* Stand-ins for programs this machine may lack, installed into a sandbox root. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* Installs under szRoot the stand-in "/usr/sbin/mount.ecryptfs" (a bind-mount imitation of the
 * eCryptfs mount helper for kernels without eCryptfs). Refuses the root "/". 0 on success. */
TAVO_EXPORT int TAVOStandInsInstall(const char *szRoot);
TAVO_END_DECLS
