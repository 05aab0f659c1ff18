// Share creation: pre-check, PRE notification, lock, creator, temporary folder, database add,
// service link, right map, event, unlock, POST notification with the creation's own error.
#include <sys/stat.h>

#include <tavo/lock.h>
#include <tavo/str.h>
#include <tavo/log.h>
#include <tavo/services.h>
#include <tavo/share.h>
#include <tavo/sharedb.h>
#include <tavo/volume.h>
#include <tavoshare/classify.h>
#include <tavoshare/create.h>
#include <tavoshare/links.h>
#include <tavoshare/map.h>
#include <tavoshare/setplugin.h>
#include <tavoshare/validate.h>

#include "frame/report.h"
#include "frame/scope_guard.h"
#include "frame/share_db_transaction.h"
#include "share/share_create_journal.h"
#include "share/share_create_internal.h"

namespace {

constexpr unsigned int kEventShareCreated = 0x11800D01;
constexpr unsigned int kEventCloudShareCreated = 0x11800D21;

/* Status bits a new share starts with: the name's defaults, locked for an encryption share,
 * and the cold-storage bit from its volume. */
int SetInitialStatus(PTAVOSHARE pShare) {
  int encryption = 0;
  if (VESKShareIsEncryptionGet(pShare, &encryption) < 0) return -1;
  pShare->status |= ShareDefaultStatusGet(pShare->name);
  if (encryption) pShare->status |= TAVO_SHARE_STATUS_LOCKED;
  int attribute = 0;
  if (TAVOVolumeAttributeGet(pShare->path, &attribute) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to get volume attribute upon [%s]", pShare->path);
    return -1;
  }
  if (attribute == TAVO_VOLATTR_COLD_STORAGE) pShare->status |= TAVO_SHARE_STATUS_COLD_STORAGE;
  else pShare->status &= ~TAVO_SHARE_STATUS_COLD_STORAGE;
  return 0;
}

/* What follows the database add is not the creation's purpose: failures are only logged. */
void AnnounceCreated(const TAVOSHARE *pShare) {
  if (VESKShareIsServiceShareName(pShare->name) == 1 && TAVOShareServiceLinkSet(pShare->name, pShare->path) < 0)
    TAVO_LOG(LOG_ERR, "Failed to create %s with path %s", pShare->name, pShare->path);
  if (TAVOShareMapSet(pShare->name, pShare, nullptr) < 0)
    TAVO_LOG(LOG_ERR, "Failed to set share right map: [%s], errno=0x%04X", pShare->name, VESKCErrGet());
  unsigned int type = TAVO_SHARE_TYPE_NORMAL;
  if (TAVOShareTypeGet(pShare, &type) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to get type of share [%s].", pShare->name);
    type = TAVO_SHARE_TYPE_NORMAL;
  }
  TAVOLogSet1(2, 1, type == TAVO_SHARE_TYPE_CLOUD ? kEventCloudShareCreated : kEventShareCreated,
              TAVOShareTypeToString(&type), pShare->name, "", "");
}

/* Leaves the note of this create for `tavoshare check`, in case it is killed before the entry
 * is added. A note that cannot be written only costs check its knowledge of this create. */
bool NoteCreate(const TAVOSHARE *pShare) {
  int encryption = 0;
  char folder[4096];
  if (VESKShareIsEncryptionGet(pShare, &encryption) < 0) return false;
  if (encryption ? VESKShareEncryptPathGet(pShare->path, folder, sizeof(folder)) < 0
                 : VESKCStrSnprintf(folder, sizeof(folder), "%s", pShare->path) < 0)
    return false;
  struct stat st;
  if (!tavo::CreateNoteWrite(pShare->name, folder, lstat(folder, &st) == 0))
    TAVO_LOG(LOG_WARNING, "Failed to note the creation of %s", pShare->name);
  return true;
}

/* Whether the open database has an entry of the name: 1 or 0, -1 with the platform's code. */
int EntryExists(PTAVOSHAREDB db, const char *name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareDBGet(db, name, &raw) == 0) {
    TAVOShareFree(raw);
    return 1;
  }
  return VESKCErrGet() == ERR_SHARE_NOT_FOUND ? 0 : -1;
}

/* Lock, name check, creator, temporary folder or key files, database add, follow-ups, unlock.
 * The database is read once, under the lock: the name is checked against what the add then
 * changes. A create of the same name that got in since the pre-check must not have its folder
 * adopted and its entry replaced by this one. */
int CreateLocked(PTAVOSHARE pShare, TAVOSHARE_CREATOR pfnCreator, PCTAVOSHAREARGS pArgs) {
  tavo::ShareDBTransaction txn;
  if (!txn.ok()) return -1;  // the lock's or the open's code
  int result = -1;
  NewEncryptionShare encryption;
  tavo::ScopeGuard forgetNote([pShare] { tavo::CreateNoteRemove(pShare->name); });
  int exists = EntryExists(txn.db(), pShare->name);
  if (exists < 0) {
    // the platform's code stands
  } else if (exists) {
    TAVO_ERR_SET(ERR_SHARE_EXISTS);
  } else if (!encryption.Prepare(pShare)) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to create %s", pShare->name);
  } else if (!NoteCreate(pShare) || pfnCreator(pShare, pArgs) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to create %s", pShare->name);
    encryption.Undo(pShare);
  } else if (encryption.SaveKeys(pShare, pArgs) < 0) {
    encryption.Undo(pShare);
  } else {
    if (!encryption.active()) ShareTmpFolderCreate(pShare);
    if (WriteShareConfToDB(txn, pShare) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "WriteShareConfToDB failed.");
      encryption.Undo(pShare);
    } else {
      AnnounceCreated(pShare);
      result = 0;
    }
  }
  if (!txn.End()) TAVO_ERR_SET(ERR_UNLOCK_FAILED);
  return result;
}

/* The pre-check without the look-up. An invalid share whose name exists is still refused as
 * existing, as the pre-check refuses it. */
int ShareCreateValidate(const TAVOSHARE *pShare) {
  if (TAVOShareValidate(pShare) == 0) return 0;
  int exists = 0;
  {
    tavo::ErrorStateSaver keep;  // the validation's code stands unless the name exists
    if (VESKShareIsExist(pShare->name, &exists) < 0) exists = 0;
  }
  if (exists) TAVO_ERR_SET(ERR_SHARE_EXISTS);
  return -1;
}

}  // namespace

int ShareCreatePreCheck(const TAVOSHARE *pShare) {
  int exists = 0;
  if (VESKShareIsExist(pShare->name, &exists) < 0) return -1;
  if (exists) {
    TAVO_ERR_SET(ERR_SHARE_EXISTS);
    return -1;
  }
  return TAVOShareValidate(pShare) == 0 ? 0 : -1;
}

int WriteShareConfToDB(const TAVOSHARE *pShare) {
  tavo::ShareDBTransaction txn;
  if (!txn.ok()) return -1;
  return WriteShareConfToDB(txn, pShare);
}

int WriteShareConfToDB(tavo::ShareDBTransaction &txn, const TAVOSHARE *pShare) {
  // What ran since the transaction was opened (a creator) may have written the database.
  if (!txn.Refresh()) return -1;
  if (TAVOShareDBSet(txn.db(), nullptr, pShare) != 0) return -1;
  return txn.Commit() == 0 ? 0 : -1;
}

int TAVOShareCustomCreate(PTAVOSHARE pShare, TAVOSHARE_CREATOR pfnCreator, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    if (!pShare || !pShare->name || !pShare->path || !pfnCreator) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    tavo::VolumeListHold volumes;  // a create looks its volume up a dozen times
    if (SetInitialStatus(pShare) < 0) return -1;
    PVESKPLUGIN rawPlugin = nullptr;
    if (ShareSetPluginInit(&rawPlugin) < 0) return -1;
    tavo::PluginPtr plugin(rawPlugin);
    // An existing name is refused before any plug-in runs. With no plug-in to run, the check
    // under the lock refuses it: the look-up here would read the database once more. The
    // plug-ins are looked for once: one installed meanwhile gets no POST without its PRE.
    const bool plugins = VESKPluginHasPlugins(plugin.get()) == 1;
    if (plugins ? ShareCreatePreCheck(pShare) < 0 : ShareCreateValidate(pShare) < 0) return -1;
    if (plugins && ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin.get(), nullptr, pShare, 0) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");

    int result = CreateLocked(pShare, pfnCreator, pArgs);

    {
      tavo::ErrorStateSaver keep;  // a plug-in must not replace the creation's own code
      if (plugins && ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin.get(), nullptr, pShare, result) < 0)
        TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
      ShareSetPluginExit(plugin.release());
    }
    return result;
  })
}

int TAVOShareCreate(PTAVOSHARE pShare, PCTAVOSHAREARGS pArgs) {
  return TAVOShareCustomCreate(pShare, ShareCreateEntity, pArgs);
}
