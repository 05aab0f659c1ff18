#pragma once
/* Files and folders. */
#include <tavo/export.h>
#include <tavo/szlist.h>
#include <stddef.h>
#include <sys/stat.h>

#define VESKC_ENUM_DIR_FILES 0x1
#define VESKC_ENUM_DIR_DIRS 0x2
#define VESKC_ENUM_DIR_ALL 0x3
#define VESKC_ENUM_DIR_FULLPATH 0x4 /* items are full paths, not bare names */

TAVO_BEGIN_DECLS
/* 1: exists (lstat), 0: absent. */
TAVO_EXPORT int VESKCFileExist(const char *szPath);
/* 1: directory, 0: something else or absent, -1 (ERR_STAT_FAILED) when stat fails otherwise. */
TAVO_EXPORT int VESKCFileCheckDir(const char *szPath);
/* stat(2) with the last error set on failure (ERR_FILE_NOT_FOUND or ERR_STAT_FAILED). */
TAVO_EXPORT int VESKCFileStat(const char *szPath, struct stat *pStat);
/* Entries of szDir (no "." and ".."), sorted, optionally only names containing szFilter. Count or -1. */
TAVO_EXPORT int VESKCFileEnumDir(const char *szDir, const char *szFilter, PVESKSZLIST *ppList, int flags);
/* Lines of a text file without their newlines. Count or -1. */
TAVO_EXPORT int VESKCFileReadLines(const char *szPath, PVESKSZLIST *ppList);
/* Writes a whole file atomically (temporary file in the same folder, fsync, rename). */
TAVO_EXPORT int VESKCFileWriteAtomic(const char *szPath, const void *pData, size_t cbData, unsigned int mode);
/* mkdir -p; 0 also when it exists as a directory. */
TAVO_EXPORT int TAVOFSMkdirP(const char *szPath, unsigned int mode, int uid, int gid);
TAVO_END_DECLS

#ifdef __cplusplus
#include <functional>
#include <string>
namespace tavo {
TAVO_EXPORT bool ReadFile(const std::string &path, std::string &out);
/* The same read of the file open at fd, from its current position. */
TAVO_EXPORT bool ReadFd(int fd, std::string &out);
TAVO_EXPORT bool WriteFileAtomic(const std::string &path, const std::string &data, unsigned int mode = 0644);
/* The same durable replace of a content that write puts into the temporary file (its descriptor
 * given) as it makes it: write returns 0, or the error code (ERR_*) the replace then fails with,
 * leaving the file as it was. */
TAVO_EXPORT bool WriteFileAtomicWith(const std::string &path, const std::function<int(int fd)> &write,
                                     unsigned int mode = 0644);
/* The same replace without fsync: readers never see a half-written file, not even after the
 * writer is killed, but after a power loss the old content or none may be back. For files that
 * only matter while the system keeps running. */
TAVO_EXPORT bool WriteFileAtomicNoSync(const std::string &path, const std::string &data, unsigned int mode = 0644);
}  // namespace tavo
#endif
