/* The share settings saved with a snapshot, brought back after a restore. */
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include <tavo/copy.h>
#include <tavo/numbers.h>
#include <tavo/quota.h>
#include <tavo/snapshot.h>
#include <tavoshare/update.h>

#include "frame/report.h"
#include "snapshot/snapshot_restore_internal.h"

namespace {

/* Whether the share is encrypted and locked follows what it is now, not what it was then. */
constexpr unsigned int kLiveStatusBits = TAVO_SHARE_STATUS_LOCKED | TAVO_SHARE_STATUS_ENCRYPTION;

// Lets unique_ptr release the info with free instead of its default delete.
struct InfoFree {
  void operator()(TAVOSNAPSHAREINFO *p) const { free(p); }
};
using InfoPtr = std::unique_ptr<TAVOSNAPSHAREINFO, InfoFree>;

// Copies the new text before freeing the old one, so a failed strdup leaves the member as it was.
// A null value sets the member to null.
int ReplaceText(char *&member, const char *value) {
  char *copy = value ? strdup(value) : nullptr;
  if (value && !copy) return -1;
  free(member);
  member = copy;
  return 0;
}

/* The record settings of the mask, applied to the record read under the lock. */
int ApplySettings(PTAVOSHARE pShare, void *pCtx) {
  // The context is the info that Restore hands to the update call. A setting whose mask bit is
  // clear keeps its present value.
  const TAVOSNAPSHAREINFO &info = *static_cast<const TAVOSNAPSHAREINFO *>(pCtx);
  if ((info.mask & TAVO_SNAP_INFO_COMMENT) && ReplaceText(pShare->comment, info.comment) != 0) return -1;
  // Takes the saved status except for the live bits. If those were 0x6, a saved 0x5 and a present
  // 0x2 would give (0x5 & ~0x6) | (0x2 & 0x6) = 0x1 | 0x2 = 0x3.
  if (info.mask & TAVO_SNAP_INFO_STATUS)
    pShare->status = (info.status & ~kLiveStatusBits) | (pShare->status & kLiveStatusBits);
  if ((info.mask & TAVO_SNAP_INFO_HIDDEN) && VESKShareFieldSet(pShare, TAVO_SHARE_KEY_HIDDEN, info.hidden ? "yes" : "no") < 0)
    return -1;
  // One mask bit stands for all three lists, and a list that is null in the info clears the
  // share's own.
  if ((info.mask & TAVO_SNAP_INFO_PERMISSIONS) &&
      (ReplaceText(pShare->readList, info.readList) != 0 || ReplaceText(pShare->writeList, info.writeList) != 0 ||
       ReplaceText(pShare->denyList, info.denyList) != 0))
    return -1;
  if ((info.mask & TAVO_SNAP_INFO_BROWSEABLE) && VESKShareBrowseableSet(pShare, info.browseable) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set browseable bit for share [%s]", pShare->name);
    return -1;
  }
  return 0;
}

/* The user quotas of the snapshot replace the share's, when the snapshot has any. */
int RestoreUserQuotas(const TAVOSHARE *pShare, const char *szSnap) {
  char db[4096], inSnap[4096];
  if (TAVOQuotaDbPathGet(pShare->path, db, sizeof(db)) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed get user quota db path for share [%s]", pShare->name);
    return -1;
  }
  if (TAVOShareSnapUserQuotaDBPathGet(pShare, szSnap, db, inSnap, sizeof(inSnap)) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to get user quota db path in snapshot for share [%s]", pShare->name);
    return -1;
  }
  struct stat st;
  // lstat does not follow links, so a symbolic link in the snapshot is treated like a missing
  // database: the share keeps its present user quotas and the call succeeds.
  if (lstat(inSnap, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  if (TAVOFileCopy(inSnap, db) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to get share [%s] configration", pShare->name);
    return -1;
  }
  // The copy replaces just the database file. The sync has to follow it, as it carries the limits
  // from there to the file system.
  if (TAVOQuotaShareQuotaSync(pShare->path) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to sync user quota from db to fs for share [%s]", pShare->name);
    return -1;
  }
  return 0;
}

// Sets the share quota, then the user quotas, then the record. The first failure ends the
// sequence, and the steps already done are not undone.
int Restore(const char *szName, const char *szSnap) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(szName, &raw) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get share for share [%s]", szName);
    return -1;
  }
  tavo::SharePtr share(raw);
  TAVOSNAPSHAREINFO *rawInfo = nullptr;
  if (TAVOShareSnapShareInfoGet(share.get(), szSnap, &rawInfo) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to get share config for share [%s]", szName);
    return -1;
  }
  // Owned from here on, so each return below frees the info.
  InfoPtr info(rawInfo);
  if ((info->mask & TAVO_SNAP_INFO_QUOTA) &&
      TAVOQuotaShareQuotaSet(share->path, static_cast<unsigned long long>(info->quota.limitMiB), info->quota.warnPercent) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set share quota for share [%s]", szName);
    return -1;
  }
  if (RestoreUserQuotas(share.get(), szSnap) != 0) return -1;
  // The share fetched above serves for its path and name alone. The settings go into the record
  // that the update reads itself, so a change made to other fields in the meantime is not
  // overwritten with older values.
  if (TAVOShareUpdateByName(szName, ApplySettings, info.get()) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to update share [%s]", szName);
    return -1;
  }
  return 0;
}

}  // namespace

// Gives callers one error code for any failed step. The log line comes first, while the error of
// that step is still set.
int SnapRestoreSavedSettings(const char *szName, const char *szSnap) {
  if (Restore(szName, szSnap) == 0) return 0;
  TAVO_LOG_ERR(LOG_ERR, "Failed to restore share config for share [%s] from snapshot[%s]", szName, szSnap);
  TAVO_ERR_SET(ERR_CONFIG_RESTORE_FAILED);
  return -1;
}
