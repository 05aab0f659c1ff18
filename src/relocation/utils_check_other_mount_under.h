#pragma once
/* Whether something other than an encrypted share's own mount is mounted on a share folder. */

/* 1 when something is mounted at szPath or below it, other than the share's own eCryptfs mount
 * on szPath itself; 0 when nothing is; -1 on error (ERR_INVALID_ARGUMENT, ERR_OPEN_FAILED).
 * The share's own mount is one of type "ecryptfs", or one that shows the share's lower folder
 * or a folder inside it (the form the eCryptfs stand-in of a sandbox takes, a bind mount). */
int ShareCheckOtherMountUnder(const char *szPath);
