// Share clone: the new share's subvolume is a writable snapshot of the source's (through the
// snapshot module), with the default ACL, the key of an encryption share copied under the new
// share's salt, the database entry, the service link and the right map. A clone that fails
// before its database entry leaves nothing behind.
#include <string.h>
#include <sys/stat.h>

#include <string>

#include <tavo/btrfs.h>
#include <tavo/lock.h>
#include <tavo/numbers.h>
#include <tavo/services.h>
#include <tavo/snapshot.h>
#include <tavoshare/acl.h>
#include <tavoshare/clone.h>
#include <tavoshare/delete.h>
#include <tavoshare/enc.h>
#include <tavoshare/links.h>
#include <tavoshare/map.h>
#include <tavoshare/setplugin.h>

#include "frame/report.h"
#include "share/share_create_internal.h"

namespace {

/* The folder the clone lands in: the new share's lower folder for an encryption source. */
int PrepareTarget(const TAVOSHARE *pSource, PTAVOSHARE pShare, std::string &target) {
  int encryption = 0;
  if (VESKShareIsEncryptionGet(pSource, &encryption) < 0) return -1;
  if (!encryption) {
    target = pShare->path;
    return 0;
  }
  // The flag must be on the new share before CloneLocked, since CopyKey reads it from both shares
  // and skips the key if either lacks it.
  if (VESKShareIsEncryptionSet(pShare, encryption) < 0) return -1;
  // As with a newly created encryption share, the clone starts out locked.
  pShare->status |= TAVO_SHARE_STATUS_LOCKED;
  char lower[4096];
  if (VESKShareEncryptPathGet(pShare->path, lower, sizeof(lower)) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to get the encrypted path from [%s]", pShare->path);
    return -1;
  }
  target = lower;
  return 0;
}

// With ACL status on, the share gets the default ACL; otherwise the target folder is opened with
// mode 0777. A failed chmod is only logged and does not fail the clone, while a failed ACL does.
int ApplyAcl(const TAVOSHARE *pShare, const std::string &target) {
  int aclStatus = 0;
  if (VESKShareACLStatusGet(pShare, &aclStatus) < 0) return -1;
  if (aclStatus) return TAVOShareDefaultAclSet(pShare) < 0 ? -1 : 0;
  if (chmod(target.c_str(), 0777) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", target.c_str());
  return 0;
}

/* The source's key verifier, wrapped again with the new share's salt. */
int CopyKey(const TAVOSHARE *pSource, const TAVOSHARE *pShare) {
  int sourceEnc = 0, shareEnc = 0;
  if (VESKShareIsEncryptionGet(pSource, &sourceEnc) < 0 || VESKShareIsEncryptionGet(pShare, &shareEnc) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to copy enc key file from [%s] to [%s]", pSource->name, pShare->name);
    return -1;
  }
  if (!sourceEnc || !shareEnc) return 0;
  char key[1024] = "", keyFile[4096], salt[64] = "";
  // Stays -1 unless the whole chain below passes. Each step runs only if those before it
  // succeeded, so the key file is written last, with key, path and salt all at hand.
  int rc = -1;
  if (TAVOShareEncDefaultKeyFileRead(pSource->name, key, sizeof(key)) < 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to read key file for the orginal share [%s]", pSource->name);
  else if (TAVOShareEncKeyFileGet(pShare, keyFile, sizeof(keyFile)) < 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to get key file path for the new share[%s]", pShare->name);
  else if (TAVOShareEncKeySaltGet(pShare->name, salt, sizeof(salt)) < 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to get salt for the new share[%s]", pShare->name);
  else if (TAVOShareEncKeyFileWrite(keyFile, salt, key) < 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to write key file for share[%s]", pShare->name);
  else
    rc = 0;
  // Both buffers are wiped on success and failure alike, before the function returns.
  explicit_bzero(key, sizeof(key));
  explicit_bzero(salt, sizeof(salt));
  if (rc != 0) TAVO_LOG(LOG_ERR, "Failed to copy enc key file from [%s] to [%s]", pSource->name, pShare->name);
  return rc;
}

// Runs once the database entry exists, so failures of the service link or right map are logged and
// the clone still counts as successful.
void AnnounceCloned(const TAVOSHARE *pShare) {
  if (VESKShareIsServiceShareName(pShare->name) == 1 && TAVOShareServiceLinkSet(pShare->name, pShare->path) < 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to create %s with path %s", pShare->name, pShare->path);
  if (TAVOShareMapSet(pShare->name, pShare, nullptr) < 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set share right map: [%s], errno=0x%04X", pShare->name, VESKCErrGet());
}

/* Steps 4 to 9, under the share-configuration lock. */
int CloneLocked(const TAVOSHARE *pSource, PTAVOSHARE pShare, int option, const std::string &target) {
  tavo::ShareConfLock lock;
  if (!lock.held()) {
    TAVO_ERR_SET(ERR_LOCK_FAILED);
    return -1;
  }
  int exists = 0;
  // Looked up again under the lock, because the pre-check ran without it.
  if (VESKShareIsExist(pShare->name, &exists) < 0) return -1;
  if (exists) {  // another process created the name since the pre-check
    TAVO_ERR_SET(ERR_SHARE_EXISTS);
    return -1;
  }
  NewEncryptionShare keys;
  if (!keys.Prepare(pShare)) return -1;
  // When the snapshot fails, only the key preparation is undone; the subvolume is deleted only for
  // failures after this call.
  if (TAVOShareSnapClone(pSource, pShare, option) != 0) {
    keys.Undo(pShare);
    return -1;
  }
  int result = -1;
  // ACL and key come before the database entry, so a share whose key could not be copied is never
  // listed.
  if (ApplyAcl(pShare, target) != 0 || CopyKey(pSource, pShare) != 0) {
    // undone below
  } else if (WriteShareConfToDB(pShare) < 0) {
    // Logged before the keys are removed, so the message carries the write's error and not one
    // from the removal.
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "WriteShareConfToDB failed. ");
    RemoveEncryptionKeys(pShare);
  } else {
    AnnounceCloned(pShare);
    result = 0;
  }
  if (result != 0) {
    // Keeps the failed step's error code from being replaced by the cleanup below.
    tavo::ErrorStateSaver keep;
    if (TAVOBtrfsDeleteSubvolFaultTolerant(target.c_str()) != 0)
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to revert subvol [%s]", target.c_str());
    keys.Undo(pShare);
  }
  // Outside the saver's scope, so an unlock failure does replace the error code. The result is
  // unchanged: a finished clone still returns 0.
  if (!lock.Release()) TAVO_ERR_SET(ERR_UNLOCK_FAILED);
  return result;
}

}  // namespace

// PrepareTarget comes first because it puts the encryption flag and locked bit on pShare, which
// the pre-check then validates; pShare keeps them even if the clone fails later. Plug-ins run
// outside the lock: PRE before it is taken, POST after CloneLocked returns, with its result. Their
// failures are only logged, and the saver keeps POST from replacing the clone's own error.
int TAVOShareClone(const TAVOSHARE *pSource, PTAVOSHARE pShare, int option) {
  TAVO_C_GUARD(-1, {
    if (!pSource || !pShare || !pSource->name || !pShare->name || !pShare->path) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    std::string target;
    if (PrepareTarget(pSource, pShare, target) != 0) return -1;
    if (ShareCreatePreCheck(pShare) != 0) return -1;
    PVESKPLUGIN rawPlugin = nullptr;
    if (ShareSetPluginInit(&rawPlugin) < 0) return -1;
    tavo::PluginPtr plugin(rawPlugin);
    if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), pShare, pShare, 0) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");

    int result = CloneLocked(pSource, pShare, option, target);

    tavo::ErrorStateSaver keep;
    if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin.get(), pShare, pShare, result) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
    ShareSetPluginExit(plugin.release());
    return result;
  })
}
