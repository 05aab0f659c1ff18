#pragma once
/* Mounts made by program (never by a shell): "/bin/mount" for bind mounts, "/usr/bin/umount"
 * to take them away, both resolved under the system root like every program. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* "/bin/mount -o bind SRC DST": the program's exit status (0 mounted), below 0 when it did not run. */
TAVO_EXPORT int TAVOMountBind(const char *szSrc, const char *szDst);
/* "/bin/mount -o remount,ro,bind DST": makes a bind mount read-only. Exit status as above. */
TAVO_EXPORT int TAVOMountRemountReadOnlyBind(const char *szDst);
/* "/usr/bin/umount [OPTIONS] PATH"; szOptions is one option word ("-l", "-Rl") or NULL. */
TAVO_EXPORT int TAVOUnmount(const char *szPath, const char *szOptions);
/* 1 when szPath is the mount point of a real mount (/proc/self/mountinfo), 0 when not,
 * -1 (ERR_OPEN_FAILED) when the mount table cannot be read. */
TAVO_EXPORT int TAVOMountIsMounted(const char *szPath);
/* Number of real mounts whose mount point is szPath (stacked mounts count each), -1 on failure. */
TAVO_EXPORT int TAVOMountCount(const char *szPath);
TAVO_END_DECLS
