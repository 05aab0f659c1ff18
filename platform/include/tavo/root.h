#pragma once
/* The system root: "/" on a real system, any directory for a sandbox.
 * Every fixed system path goes through TAVORootPath; nothing else concatenates the root. */
#include <tavo/export.h>
#include <stddef.h>

TAVO_BEGIN_DECLS
/* The root in force: TAVORootSet's, else $TAVO_ROOT, else "/". Never ends in "/" unless it is "/". */
TAVO_EXPORT const char *TAVORootGet(void);
TAVO_EXPORT int TAVORootSet(const char *szRoot);
/* root + system path ("/etc/samba/smb.share.conf" -> "<root>/etc/samba/smb.share.conf"). */
TAVO_EXPORT int TAVORootPath(const char *szSysPath, char *szBuf, size_t cbBuf);
/* The path with the root stripped ("<root>/volume1/a" -> "/volume1/a"); the path itself when
 * it is not under the root. */
TAVO_EXPORT int TAVORootStrip(const char *szPath, char *szBuf, size_t cbBuf);
/* A program run by absolute path P: root + P when that file exists, else P. */
TAVO_EXPORT int TAVORootProgramPath(const char *szProgram, char *szBuf, size_t cbBuf);
TAVO_END_DECLS

#ifdef __cplusplus
#include <string>
namespace tavo {
TAVO_EXPORT std::string RootPath(const std::string &sysPath);
TAVO_EXPORT std::string RootStrip(const std::string &path);
TAVO_EXPORT std::string ProgramPath(const std::string &program);
}  // namespace tavo
#endif
