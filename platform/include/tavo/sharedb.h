#pragma once
/* The share database <root>/etc/samba/smb.share.conf: one Samba section per share.
 * An open handle holds the parsed file; changes are written by TAVOShareDBDump (atomic
 * replace; a handle without changes writes nothing). Callers that change it hold the share-configuration lock around
 * open-change-dump-close; readers never lock. Names compare case-insensitively, as Samba's. */
#include <tavo/export.h>
#include <tavo/share.h>
#include <stddef.h>

typedef struct _TAVOSHAREDB TAVOSHAREDB, *PTAVOSHAREDB;

#define TAVO_SHARE_DB_PATH "/etc/samba/smb.share.conf"

TAVO_BEGIN_DECLS
/* mode TAVO_SHAREDB_READ or TAVO_SHAREDB_WRITE; a missing file is an empty database. NULL on failure (ERR_OPEN_FAILED). */
TAVO_EXPORT PTAVOSHAREDB TAVOShareDBOpen(int mode);
/* 0 when found (*ppShare allocated), -1 with ERR_SHARE_NOT_FOUND. */
TAVO_EXPORT int TAVOShareDBGet(PTAVOSHAREDB pDB, const char *szName, PTAVOSHARE *ppShare);
/* Adds the share, or replaces the entry named szOldName (the share's own name when NULL). 0 on success. */
TAVO_EXPORT int TAVOShareDBSet(PTAVOSHAREDB pDB, const char *szOldName, const TAVOSHARE *pShare);
/* 0, or -1 with ERR_NOT_FOUND when absent. */
TAVO_EXPORT int TAVOShareDBDelete(PTAVOSHAREDB pDB, const char *szName);
/* Walks the shares in file order: *pCursor starts at 0; 1 with the next share (*ppShare
 * allocated), 0 past the last one, -1 on failure. */
TAVO_EXPORT int TAVOShareDBNext(PTAVOSHAREDB pDB, size_t *pCursor, PTAVOSHARE *ppShare);
/* Names of every entry in file order. */
TAVO_EXPORT int TAVOShareDBEnum(PTAVOSHAREDB pDB, PVESKSZLIST *ppList);
TAVO_EXPORT int TAVOShareDBDump(PTAVOSHAREDB pDB);
/* For a handle opened for writing: 1 when the file still holds what the handle read at its open
 * (or wrote at its last dump), so a writer that let go of the lock may go on with it (changes
 * made through it and not yet written are kept); 0 when the file changed; -1 on failure. An
 * unchanged file costs a stat once its change time is old enough to be trusted, else a read. */
TAVO_EXPORT int TAVOShareDBIsCurrent(PTAVOSHAREDB pDB);
TAVO_EXPORT void TAVOShareDBClose(PTAVOSHAREDB pDB);
TAVO_END_DECLS

#ifdef __cplusplus
#include <memory>
namespace tavo {
struct ShareDBDeleter { void operator()(TAVOSHAREDB *p) const { TAVOShareDBClose(p); } };
using ShareDBPtr = std::unique_ptr<TAVOSHAREDB, ShareDBDeleter>;
}  // namespace tavo
#endif
