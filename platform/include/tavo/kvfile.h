#pragma once
/* key="value" files (tavoinfo.conf and friends). Writes are atomic and locked. */
#include <tavo/export.h>
#include <stddef.h>

/* Flag of VESKCFileSetKeyValue: a new file is made with mode 0600 instead of 0644 (files that
 * hold secrets are never readable by others, not even for a moment). */
#define VESKC_KVFILE_PRIVATE 0x1

TAVO_BEGIN_DECLS
/* > 0: found (length of the value), 0: key absent, empty or file missing, < 0: failure. */
TAVO_EXPORT int VESKCFileGetKeyValue(const char *szPath, const char *szKey, char *szBuf, size_t cbBuf, int flags);
/* Sets (adds or replaces) a key; the file is created when missing. 0 on success. */
TAVO_EXPORT int VESKCFileSetKeyValue(const char *szPath, const char *szKey, const char *szValue, int flags);
/* Removes a key; 0 also when it was absent. */
TAVO_EXPORT int VESKCFileRemoveKey(const char *szPath, const char *szKey);
/* Non-zero when the key holds exactly szValue. */
TAVO_EXPORT int VESKCFileCheckKeyValue(const char *szPath, const char *szKey, const char *szValue, int flags);
/* Sets a key of the system configuration <root>/etc/tavoinfo.conf. */
TAVO_EXPORT int VESKCINFOSetKeyValue(const char *szKey, const char *szValue);
/* Reads a key of the system configuration: /etc/tavoinfo.conf, then /etc.defaults/tavoinfo.conf. */
TAVO_EXPORT int VESKCINFOGetKeyValue(const char *szKey, char *szBuf, size_t cbBuf);
TAVO_END_DECLS
