#pragma once
/* Making a sandbox root: the folder tree, an empty share database, passwd and group files,
 * and declared volumes. Used by `tavoshare init` and by the tests. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* Makes szRoot a fresh sandbox root with one declared directory volume /volume1 (ext4, internal,
 * writable, ACLs supported) and users root, admin (group administrators) and guest. Existing
 * files are kept. Does not change the root in force. */
TAVO_EXPORT int TAVOSandboxInit(const char *szRoot);
/* As TAVOSandboxInit; smbPort > 0 also (re)writes the root's smb.conf with an SMB listener on
 * that port of the loopback only (interfaces lo, bind interfaces only, no NetBIOS). */
TAVO_EXPORT int TAVOSandboxInitEx(const char *szRoot, int smbPort);
/* Declares another directory volume szSysMountPath ("/volume2") under szRoot and makes its folder. */
TAVO_EXPORT int TAVOSandboxAddVolume(const char *szRoot, const char *szSysMountPath, int fsType, int locType, int writable, int aclSupport);
/* Users of the sandbox in force (refused with ERR_NOT_SUPPORTED on the real root "/", whose users
 * are the system's). Add: a new line in root + "/etc/passwd" (first free uid from 1026, primary
 * group "users"), membership of each named group (made when missing, first free gid from 65536;
 * the list ends with NULL, may be NULL) and a Samba password in the root's password database
 * (smbpasswd on the root's smb.conf; the password on its standard input). Names are useradd's
 * ([a-z_][a-z0-9_-]*, at most 32); ERR_FILE_EXISTS for a known user; when Samba refuses, the
 * files are left as they were. Del: the Samba account, the passwd line and every membership;
 * ERR_NOT_FOUND for an unknown user. */
TAVO_EXPORT int TAVOSandboxUserAdd(const char *szName, const char *const *pszGroups, const char *szPassword);
TAVO_EXPORT int TAVOSandboxUserDel(const char *szName);
TAVO_END_DECLS
