#pragma once
/* Encrypted shares: key files and passwords, mount, unmount.
 *
 * A share's key file "TAVO@.encrypt" in its extended-attribute folder holds the key verifier of
 * its password; shares that mount at boot also keep the password itself in an auto-mount key
 * file under /usr/tavo/etc/.encrypt. Both are wrapped with the share salt (crypt(3) of the share
 * name with the build's fixed key salt) by the eCryptfs user-space tools. Secrets only ever reach
 * those tools through pipes or inherited descriptors. */
#include <tavoshare/common.h>

/* Buffer sizes the key-file functions work with. */
#define TAVO_ENC_PASSWORD_BUF 64 /* at most 63 bytes of a password take part */
#define TAVO_ENC_SALT_BUF 64
#define TAVO_ENC_PATH_BUF 4096

TAVO_BEGIN_DECLS

/* ---- key files and passwords ---- */

/* The share key file path (ea folder + "/TAVO@.encrypt"); creates the ea folder when missing. */
TAVO_EXPORT int TAVOShareEncKeyFileGet(const TAVOSHARE *pShare, char *szPath, size_t cbPath);
/* The auto-mount key file path: /usr/tavo/etc/.encrypt/<name>@<volume uuid>, or .../<name>
 * when the volume has no UUID. */
TAVO_EXPORT int TAVOShareEncAutoKeyFileGet(const TAVOSHARE *pShare, char *szPath, size_t cbPath);
/* The share salt of a share name (34 characters, truncated to the buffer). */
TAVO_EXPORT int TAVOShareEncKeySaltGet(const char *szShareName, char *szSalt, size_t cbSalt);
/* The fixed key salt of this build (a constant owned by the library). */
TAVO_EXPORT const char *TAVOShareEncExportKeySaltGet(void);
/* 1 when the password obeys the rule (8 to 64 bytes, no "=" and no ","), else 0; sets no error. */
TAVO_EXPORT int TAVOShareEncIsValidPassword(const char *szPassword);
/* Wraps szPassphrase (at most 63 bytes) with szWrapPassphrase into szKeyFile (mode 0600). The
 * previous file stays in place unless the new one was written and unwraps. */
TAVO_EXPORT int TAVOShareEncKeyFileWrite(const char *szKeyFile, const char *szWrapPassphrase, const char *szPassphrase);
/* Unwraps szKeyFile with szWrapPassphrase into szBuf. ERR_WRONG_PASSWORD when it does not unwrap. */
TAVO_EXPORT int TAVOShareEncKeyFileRead(const char *szKeyFile, const char *szWrapPassphrase, char *szBuf, size_t cbBuf);
/* Removes the auto-mount key file; silent. */
TAVO_EXPORT void TAVOShareEncKeyFileUnlink(const TAVOSHARE *pShare);
/* Removes the share key file and, when auto-decrypt is off, the auto-mount key file. */
TAVO_EXPORT int TAVOShareEncKeyFileSafeRemove(const char *szShareName);
/* Writes the share key file (after a time-stamped backup) and, with auto-decrypt, the
 * auto-mount key file. The password rule is not applied here. */
TAVO_EXPORT int TAVOShareEncKeySave(const TAVOSHARE *pShare, const char *szPassword);
/* 0 when the password matches the share key file (ERR_WRONG_PASSWORD otherwise). A share
 * without a key file takes the offered password as its key. */
TAVO_EXPORT int TAVOShareEncKeyVerify(const TAVOSHARE *pShare, const char *szPassword);
/* The key verifier stored for the share (fetched from the database by name). */
TAVO_EXPORT int TAVOShareEncDefaultKeyFileRead(const char *szShareName, char *szBuf, size_t cbBuf);
/* Installs key files from an uploaded file: mode non-zero, the file holds the password wrapped
 * with the share salt (auto-decrypt is set in the record, which the caller saves); mode 0, the
 * file is a share key file copied into place. */
TAVO_EXPORT int TAVOShareEncKeyFileImport(const char *szTmpFile, int mode, PTAVOSHARE pShare);
/* After a rename in the database: rewraps (and for auto-mount, renames) the key files. */
TAVO_EXPORT int TAVOShareEncRenameKeyFile(const char *szOldName, const char *szNewName);

/* ---- mount ---- */

/* Unlocks an encrypted share: verifies the password, mounts the lower folder on the share path,
 * checks the data decrypts, saves the record unlocked. 0 also when it was already unlocked. */
TAVO_EXPORT int TAVOShareEncShareMount(const char *szShareName, const char *szPassword);
/* Runs the eCryptfs mount helper: szLower mounted on szPath with szPassword (handed over on an
 * inherited pipe, never in the arguments) and keyBytes 16 or 32. The helper's exit status
 * (0 mounted), below 0 when it did not run. No checks of the share, no database change. */
TAVO_EXPORT int ShareEncLowerMount(const char *szLower, const char *szPath, const char *szPassword, int keyBytes);
/* Turns write-bio off on the md RAID devices under the share path's volume. */
TAVO_EXPORT int TAVOShareEncWriteBioDisable(const char *szSharePath);

/* ---- unmount ---- */

/* Locks an encrypted share by name and saves the record. ERR_NOT_ENCRYPTED for plain shares. */
TAVO_EXPORT int TAVOShareEncShareUnmount(const char *szShareName);
/* Locks the share of the record (flags and notifications only; the caller saves the record).
 * Plain or already locked shares are left alone. */
TAVO_EXPORT int TAVOShareEncShareUnmountPure(PTAVOSHARE pShare);
/* Removes the path's NFS rule and mount and the folder itself. ERR_UNMOUNT_FAILED when it
 * stays a mount point. */
TAVO_EXPORT int TAVOShareEncShareUnmountAction(const char *szPath);

TAVO_END_DECLS
