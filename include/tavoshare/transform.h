#pragma once
/* Turning a plain share into an encrypted one or an encrypted share into a plain one, keeping
 * its name, in place or onto another volume. */
#include <tavoshare/move.h>

TAVO_BEGIN_DECLS
/* Encrypts a plain share, or decrypts an encrypted one (its record says which), where it is
 * when szDestVolume is its own volume, else on szDestVolume. pArgs carries the password: the
 * new one when encrypting (the password rule applies), the share's own when decrypting (checked
 * against its key file; it opens a locked share to read it). An encrypted share ends unlocked
 * with its key files written; a decrypted one keeps no auto-mount key file. The share is closed
 * to access while it works and opened on every exit; a failure or SIGTERM leaves it as it was.
 * 0, or -1: ERR_INVALID_ARGUMENT, ERR_SHARE_NOT_FOUND, ERR_NOT_SUPPORTED (a cluster share),
 * ERR_MOUNT_POINT (something mounted in the folder other than the share's own eCryptfs mount),
 * ERR_INVALID_PASSWORD, ERR_WRONG_PASSWORD, ERR_KEY_FILE_MISSING (a locked share without key
 * file), the move validation's codes onto another volume, the entity move's (ERR_NO_SPACE...). */
TAVO_EXPORT int TAVOShareTransform(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress,
                                   void *pUserData, PCTAVOSHAREARGS pArgs);
/* The same with the caller's mover, without the snapshot-browsing unbind and rebind and the
 * mount check. */
TAVO_EXPORT int TAVOShareCustomTransform(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress,
                                         void *pUserData, TAVOSHAREMOVER pfnMover, PCTAVOSHAREARGS pArgs);
TAVO_END_DECLS
