#pragma once
/* Finding (and mending) what interrupted share operations left behind. */
#include <tavoshare/common.h>

/* One finding: its kind (below), what it concerns (a share name, a folder or a map section)
 * and whether it was mended. Kinds:
 *   "forbidden"      a share forbidden by an operation that is no longer running; mended by
 *                    opening it again
 *   "half-deleted"   such a share whose data folder is gone already (a delete was killed after
 *                    moving it away); mended by finishing the delete
 *   "tmp-data"       data of deleted shares waiting in a volume's "@tmp"; mended by removing it
 *   "orphan-folder"  a folder a killed create made without adding its entry; mended by
 *                    removing it
 *   "create-note"    the note of a killed create whose folder needs nothing; mended by removing
 *                    the note
 *   "orphan-entry"   an entry whose data folder is missing on a volume that is there; only
 *                    reported (nothing says where the data went)
 *   "stale-map"      a right-map section for no share; mended by removing it
 *   "missing-map"    a share without a right-map section; mended by writing it
 *   "posix-acl"      a share folder whose POSIX ACLs were changed behind the library's back;
 *                    mended by writing them again from the stored ACL (or the mode bits) */
typedef void (*TAVOSHARE_CHECK_REPORT)(const char *szKind, const char *szSubject, int repaired, void *pCtx);

TAVO_BEGIN_DECLS
/* Looks for leftovers under the share-configuration lock and reports each finding; with repair
 * non-zero mends what can be mended. The number of findings left unmended, or -1 when the
 * check could not run. */
TAVO_EXPORT int TAVOShareCheck(int repair, TAVOSHARE_CHECK_REPORT pfnReport, void *pCtx);
TAVO_END_DECLS
