#pragma once
/* Making a sandbox root: the folder tree, an empty share database, passwd and group files,
 * and declared volumes. Used by `tavoshare init` and by the tests. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* Makes szRoot a fresh sandbox root with one declared directory volume /volume1 (ext4, internal,
 * writable, ACLs supported) and users root, admin (group administrators) and guest. Existing
 * files are kept. Does not change the root in force. */
TAVO_EXPORT int TAVOSandboxInit(const char *szRoot);
/* Declares another directory volume szSysMountPath ("/volume2") under szRoot and makes its folder. */
TAVO_EXPORT int TAVOSandboxAddVolume(const char *szRoot, const char *szSysMountPath, int fsType, int locType, int writable, int aclSupport);
TAVO_END_DECLS
