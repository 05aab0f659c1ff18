#pragma once
/* Pieces of restore from disk that its own sources share. */
#include <string>

#include <tavoshare.h>

#include "frame/report.h"

namespace tavo {

/* A folder of the share folder that may become a share, under the name it has now. */
enum class FolderCheck { kSkip, kCandidate };

/* The folder check: an encrypted share's mount point beside its lower folder is skipped (a
 * mount point), removed (empty) or renamed aside to "<name>_<seconds>" (holding data, which
 * then becomes a candidate under that name). szName (TAVO_RESTORE_NAME_MAX bytes) may change. */
FolderCheck RestoreFolderCheck(const char *szShareDir, char *szName, size_t cbName);

/* "@<share name>@" (a share name without "@"): the lower folder of an encrypted share. */
bool IsEncryptionShareName(const char *szName);

/* Stand-in for the platform's share map lookup until the platform has one: the share right
 * map section named szKey ("<name>", "<volume uuid>|<name>" or a device key) as a share record
 * named szName. 1 with *ppShare set, 0 when there is no such section (or it has no path), -1 on
 * failure. szName NULL (a device's section): the record takes the name the section was last
 * published under ("display name"), and the answer is 2 when another share whose folder exists
 * (not at szMountPath) holds that name now. */
int ShareMapGet(const char *szKey, const char *szName, PTAVOSHARE *ppShare, const char *szMountPath = nullptr);

/* The read-only flag follows the share's hold: on while another package holds it. */
void RestoreReadOnlySet(PTAVOSHARE pShare);

/* Applies the NFS rules kept for a share that left to its path again (models with NFS). */
void RestoreNfsRules(const char *szName, const char *szSharePath);

/* Makes the next restore read again whether the model has NFS (for tests that change it). */
void RestoreNfsSupportForget();

/* Deletes the share's database entry and side data, keeping its folder (logged on failure). */
int ShareEntryDelete(const char *szName);

/* The USB-volume walk over the folder names of szShareDir. */
int ShareRestoreUsbWalk(const char *szVolPath, const char *szShareDir, const VESKSZLIST *pNames);

}  // namespace tavo
