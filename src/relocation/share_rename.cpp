// Share rename: checks, the snapshot metadata lock, PRE notification, access closed, data and
// extended attributes moved, database entry and key files renamed (each undone in reverse order
// when a later step fails), the success tail, then on every exit the POST notification and
// access given back.
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <tavo/ea.h>
#include <tavo/lock.h>
#include <tavo/log.h>
#include <tavo/numbers.h>
#include <tavo/share.h>
#include <tavo/snapshot.h>
#include <tavo/utf8.h>
#include <tavo/volume.h>
#include <tavoshare/classify.h>
#include <tavoshare/enc.h>
#include <tavoshare/map.h>
#include <tavoshare/relocation.h>
#include <tavoshare/rename.h>
#include <tavoshare/setplugin.h>
#include <tavoshare/snapshot.h>
#include <tavoshare/update.h>
#include <tavoshare/validate.h>

#include "frame/report.h"
#include "frame/share_access.h"
#include "relocation/share_browsing_unbound.h"

namespace {

constexpr unsigned int kEventShareRenamed = 0x11800D02;
constexpr int kDbAttempts = 10;
constexpr long kDbRetryBaseMicros = 500000;
constexpr long kDbRetrySpreadMicros = 2500000;
/* Every kind of mount but the share's own snapshot browsing. */
constexpr unsigned int kBlockingMounts = 0xFFFF7FFF;

using tavo::SharePtr;

/* A database write tried again, after a random pause, while another process holds the lock. */
template <class Write>
int WithDbRetry(Write write) {
  for (int attempt = 1;; ++attempt) {
    if (write() == 0) return 0;
    if (VESKCErrGet() != ERR_LOCK_FAILED || attempt == kDbAttempts) return -1;
    usleep(static_cast<useconds_t>(kDbRetryBaseMicros + rand() % kDbRetrySpreadMicros));
  }
}

int CloseShare(const char *szName) { return tavo::ShareAccessClose(szName); }

/* Access is given back with the same patience as the database rewrite: a busy lock that made
 * the rename fail must not leave the share closed. */
void ReopenShare(const char *szName) {
  if (WithDbRetry([&] { return tavo::ShareAccessReopen(szName); }) != 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to permit access to %s", szName);
}

class Renaming {
 public:
  Renaming(const char *szOld, const char *szNew, TAVOSHARE_ENTITY_MOVER pfnMover, void *pData)
      : oldName_(szOld), newName_(szNew), mover_(pfnMover), data_(pData) {}
  ~Renaming();
  int Run();

 private:
  int Prepare();
  int Change();
  int MoveData();
  void UndoFolder();
  void SucceedTail();
  void ReleaseMetaLock();

  const char *oldName_;
  const char *newName_;
  TAVOSHARE_ENTITY_MOVER mover_;
  void *data_;
  SharePtr old_;
  SharePtr new_;
  int locType_ = 0;
  int metaLock_ = -1;
  tavo::PluginPtr plugin_;
  bool closed_ = false;
  int result_ = -1;
};

/* Steps 3 to 8: nothing is changed yet. */
int Renaming::Prepare() {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(oldName_, &raw) < 0) return -1;
  old_.reset(raw);
  locType_ = VESKShareLocTypeGet(old_->path);
  if (locType_ == TAVO_LOC_UNKNOWN) {
    TAVO_ERR_SET(ERR_VOLUME_INFO_FAILED);
    return -1;
  }
  if (VESKShareIsShareName(newName_) != 1) {
    TAVO_LOG(LOG_ERR, "Bad Sharename with %s", newName_);
    TAVO_ERR_SET(ERR_BAD_SHARE_NAME);
    return -1;
  }
  int exists = 0;
  if (VESKShareIsExist(newName_, &exists) < 0) return -1;
  // Music to music passes although the platform finds "music" as the share itself.
  if (exists && VESKCUnicodeUTF8StrCaseCmp(oldName_, newName_) != 0) {
    TAVO_ERR_SET(ERR_SHARE_EXISTS);
    return -1;
  }
  std::string newPath = old_->path;
  if (locType_ != TAVO_LOC_EXTERNAL_DISK) {
    char bin[4096];
    if (TAVOShareBinPathGet(old_->path, bin, sizeof(bin)) < 0) return -1;
    newPath = std::string(bin) + "/" + newName_;
  }
  if (locType_ == TAVO_LOC_OUTSIDE) {
    if (ShareCheckNewSharePathExist(newPath.c_str()) == 0) {
      TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
      return -1;
    }
  } else if (locType_ != TAVO_LOC_EXTERNAL_DISK && ShareCheckNewSharePathExist(newPath.c_str()) != 0) {
    return -1;
  }
  if (ShareCheckPathStatus(old_->path, newPath.c_str()) != 0) return -1;
  new_.reset(TAVOShareAlloc(old_.get()));
  if (!new_ || VESKShareNameSet(new_.get(), newName_) < 0 || VESKSharePathSet(new_.get(), newPath.c_str()) < 0)
    return -1;
  new_->status |= ShareDefaultStatusGet(newName_);
  return TAVOShareValidate(new_.get()) == 0 ? 0 : -1;
}

int Renaming::MoveData() {
  if (mover_(old_.get(), new_.get(), data_) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to rename (%s -> %s)", oldName_, newName_);
    return -1;
  }
  if (TAVOEARename(old_->path, new_->path, -1, 0) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to EA rename (%s -> %s)", old_->path, new_->path);
    tavo::ErrorStateSaver keep;
    if (mover_(new_.get(), old_.get(), data_) != 0)
      TAVO_LOG_ERR(LOG_ERR, "Failed to revert rename (%s -> %s)", newName_, oldName_);
    return -1;
  }
  return 0;
}

/* The extended attributes and the data go back to the old path. The data goes back even when
 * the attributes cannot: a database entry that names the folder holding the data matters more. */
void Renaming::UndoFolder() {
  if (locType_ == TAVO_LOC_OUTSIDE) return;
  tavo::ErrorStateSaver keep;
  if (TAVOEARename(new_->path, old_->path, -1, 0) != 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to revert EA rename (%s -> %s)", new_->path, old_->path);
  if (mover_(new_.get(), old_.get(), data_) != 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to revert rename (%s -> %s)", newName_, oldName_);
}

/* Steps 12 to 17, with access closed. */
int Renaming::Change() {
  if (!old_ || !old_->path || !new_->path) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  int locked = 0, encryption = 0;
  if (VESKShareIsEncryptedGet(old_.get(), &locked) < 0 || VESKShareIsEncryptionGet(old_.get(), &encryption) < 0) {
    TAVO_LOG(LOG_ERR, "Can't get share status. %s", oldName_);
    return -1;
  }
  if (encryption && !locked) {
    TAVO_LOG(LOG_ERR, "Encryption sahre %s is decrypted.", oldName_);
    TAVO_ERR_SET(ERR_NOT_SUPPORTED);
    return -1;
  }
  if (locType_ != TAVO_LOC_OUTSIDE && MoveData() != 0) return -1;
  if (WithDbRetry([this] { return ShareUpdateShareToDB(oldName_, newName_, new_->path); }) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to update share DB (%s -> %s)", oldName_, newName_);
    UndoFolder();
    return -1;
  }
  if (encryption && TAVOShareEncRenameKeyFile(oldName_, newName_) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to rename encrypted key [%s] -> [%s].", oldName_, newName_);
    tavo::ErrorStateSaver keep;
    // The old path: the folder goes back there (type 4 never moved it).
    if (ShareUpdateShareToDB(newName_, oldName_, old_->path) != 0) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to revert update share DB (%s -> %s)", newName_, oldName_);
      return -1;
    }
    UndoFolder();
    return -1;
  }
  return 0;
}

void Renaming::ReleaseMetaLock() {
  if (metaLock_ < 0) return;
  tavo::ErrorStateSaver keep;
  if (VESKCFileUnlockByFile(metaLock_) != 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "fail to VESKCFileUnlockByFile of share(%s) metadata", oldName_);
  metaLock_ = -1;
}

/* What follows the rename is not its purpose: failures are only logged. */
void Renaming::SucceedTail() {
  unsigned int type = TAVO_SHARE_TYPE_NORMAL;
  if (TAVOShareTypeGet(new_.get(), &type) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to get type of share [%s].", newName_);
    type = TAVO_SHARE_TYPE_NORMAL;
  }
  TAVOLogSet1(2, 1, kEventShareRenamed, TAVOShareTypeToString(&type), oldName_, newName_, "");
  ReleaseMetaLock();
  if (TAVOShareMapSet(oldName_, new_.get(), nullptr) < 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set share right map: old name: %s, new name: %s", oldName_, newName_);
  ShareUpdateServiceConfigOnMoveAndRename(old_.get(), new_.get());
}

int Renaming::Run() {
  if (strcmp(oldName_, newName_) == 0) return result_ = 0;
  if (Prepare() != 0) return -1;
  if (TAVOShareSnapCheckSupport(old_.get(), nullptr, 0) == 0) {
    metaLock_ = TAVOShareSnapLockMetaFile(old_.get(), 1);
    if (metaLock_ < 0) return -1;
  }
  PVESKPLUGIN rawPlugin = nullptr;
  if (ShareSetPluginInit(&rawPlugin) < 0) return -1;
  plugin_.reset(rawPlugin);
  if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_PRE, plugin_.get(), old_.get(), new_.get(), 0) < 0)
    TAVO_LOG(LOG_ERR, "Fail to execute share plugin (PRE)");
  if (CloseShare(oldName_) != 0) return -1;
  srand(static_cast<unsigned int>(time(nullptr)));
  closed_ = true;
  VESKShareIsForbiddenSet(new_.get(), 1);
  if (Change() != 0) return -1;
  SucceedTail();
  return result_ = 0;
}

/* Exit: on every path after the argument check. */
Renaming::~Renaming() {
  ReleaseMetaLock();
  tavo::ErrorStateSaver keep;
  if (plugin_) {
    if (ShareSetPluginAction(TAVO_PLUGIN_ACTION_POST, plugin_.get(), old_.get(), new_.get(), result_) < 0)
      TAVO_LOG(LOG_ERR, "Fail to execute share plugin (POST)");
    ShareSetPluginExit(plugin_.release());
  }
  if (closed_) ReopenShare(result_ == 0 ? newName_ : oldName_);
}

/* Mounts below the folder: 1, 0, or -1 (logged). */
int MountsBelow(const TAVOSHARE *pShare) {
  if (VESKShareLocTypeGet(pShare->path) == TAVO_LOC_EXTERNAL_DISK) {
    int under = ShareCheckMountPointUnder(pShare->path);
    if (under < 0) TAVO_LOG_ERR(LOG_ERR, "Fail to check mount point under %s", pShare->path);
    return under;
  }
  int under = TAVOFSHasMountPointType(pShare->path, kBlockingMounts);
  if (under < 0) TAVO_LOG_ERR(LOG_ERR, "Fail to check mount point %s", pShare->path);
  return under;
}

}  // namespace

int TAVOShareCustomRename(const char *szOldName, const char *szNewName, TAVOSHARE_ENTITY_MOVER pfnMover, void *pData) {
  TAVO_C_GUARD(-1, {
    if (!szOldName || !szNewName || !pfnMover) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    Renaming renaming(szOldName, szNewName, pfnMover, pData);
    return renaming.Run();
  })
}

int TAVOShareRename(const char *szOldName, const char *szNewName) {
  TAVO_C_GUARD(-1, {
    if (!szOldName || !szNewName) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    auto rename = [&]() { return TAVOShareCustomRename(szOldName, szNewName, ShareRenameEntity, nullptr); };
    return tavo::move::WithBrowsingUnbound(szOldName, MountsBelow, rename, szNewName);
  })
}
