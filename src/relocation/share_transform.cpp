// Turning a share plain to encrypted or encrypted to plain: a relocation whose new record has
// the other encryption state, with the "share_transform" plug-ins told the direction, the
// "share_set" plug-ins told only when the path changes, and the database entry rewritten with
// the new state. A failed rewrite turns the data back, so the share stays as its entry says.
#include <string.h>
#include <unistd.h>

#include <tavo/file.h>
#include <tavo/plugin.h>
#include <tavoshare/enc.h>
#include <tavoshare/relocation.h>
#include <tavoshare/transform.h>

#include "frame/report.h"
#include "frame/share_db_transaction.h"
#include "relocation/share_move_internal.h"
#include "relocation/share_relocation.h"
#include "relocation/utils_check_other_mount_under.h"

namespace {

constexpr const char *kEncryptedLabel = " (encrypted)";

/* The password the transform needs: new and obeying the rule when encrypting; the share's own,
 * proven on its key file, when decrypting. A locked share without key file could only be
 * proven on its data, which its mount does (`enc mount`). */
int CheckPassword(const TAVOSHARE *pShare, bool encrypting, PCTAVOSHAREARGS pArgs) {
  const char *password = pArgs ? TAVOShareArgsGetEncryptPassword(pArgs) : nullptr;
  if (!password || !*password) {
    TAVO_LOG(LOG_ERR, "Failed to get encryption password");
    TAVO_ERR_SET(ERR_INVALID_PASSWORD);
    return -1;
  }
  if (encrypting) {
    if (TAVOShareEncIsValidPassword(password)) return 0;
    TAVO_ERR_SET(ERR_INVALID_PASSWORD);
    return -1;
  }
  char keyFile[4096];
  if (TAVOShareEncKeyFileGet(pShare, keyFile, sizeof(keyFile)) < 0) return -1;
  if (VESKCFileExist(keyFile) == 1) return TAVOShareEncKeyVerify(pShare, password) == 0 ? 0 : -1;
  if (pShare->status & TAVO_SHARE_STATUS_LOCKED) {
    TAVO_ERR_SET(ERR_KEY_FILE_MISSING);
    return -1;
  }
  return 0;
}

class Transforming : public tavo::move::Relocation {
 public:
  using Relocation::Relocation;

 protected:
  int Check(const char *szNewPath) override;
  int ShapeNewRecord(PTAVOSHARE pNew) override;
  bool TellsShareSet() const override { return PathChanges(); }
  int NotifyPre() override;
  void NotifyPost(int result, bool interrupted) override;
  void Labels(std::string &oldLabel, std::string &destLabel) const override {
    (encrypting_ ? destLabel : oldLabel) += kEncryptedLabel;
  }
  int RewriteDatabase() override;
  void UndoData() override;

 private:
  bool Notify(int action, const std::string &path, int result);

  bool encrypting_ = false;
  tavo::PluginPtr plugin_;
};

int Transforming::Check(const char *szNewPath) {
  int encryption = 0;
  if (VESKShareIsEncryptionGet(old_.get(), &encryption) < 0) {
    TAVO_LOG(LOG_ERR, "Can't get share encryption. %s", name_);
    return -1;
  }
  encrypting_ = !encryption;
  if (CheckPassword(old_.get(), encrypting_, args_) != 0) return -1;
  if (PathChanges() && Relocation::Check(szNewPath) != 0) {
    TAVO_LOG(LOG_ERR, "fail to ValidateShareMove()");
    return -1;
  }
  return 0;
}

int Transforming::ShapeNewRecord(PTAVOSHARE pNew) {
  if (VESKShareIsEncryptionSet(pNew, encrypting_ ? 1 : 0) != 0 || VESKShareIsEncryptedSet(pNew, 0) != 0) return -1;
  if (!encrypting_) return VESKShareIsAutoDecryptSet(pNew, 0);
  if (pNew->keyLength != 16) pNew->keyLength = 32;  // what the mount uses
  return 0;
}

bool Transforming::Notify(int action, const std::string &path, int result) {
  return VESKPluginSetArg(plugin_.get(), "SHARE_NAME", name_) == 0 &&
         VESKPluginSetArg(plugin_.get(), "SHARE_PATH", path.c_str()) == 0 &&
         VESKPluginSetArg(plugin_.get(), "TRANS_DIRECT", encrypting_ ? "encryption" : "decryption") == 0 &&
         VESKPluginSetArgByInt(plugin_.get(), "RESULT", result) == 0 && VESKPluginAction(action, plugin_.get()) >= 0;
}

int Transforming::NotifyPre() {
  PVESKPLUGIN raw = nullptr;
  if (VESKPluginSDKInit("share", "share_transform", &raw) != 0) return -1;
  plugin_.reset(raw);
  if (!Notify(TAVO_PLUGIN_ACTION_PRE, oldPath_, 0)) {
    TAVO_LOG(LOG_ERR, "Fail to do share transform plugin action (%s)", "PRE");
    TAVO_LOG(LOG_ERR, "Fail to execute share transform plugin (PRE)");
  }
  return 0;
}

/* The new path on the exits of the call; an interrupted transform names the old one. */
void Transforming::NotifyPost(int result, bool interrupted) {
  if (!plugin_) return;
  if (!Notify(TAVO_PLUGIN_ACTION_POST, interrupted ? oldPath_ : newPath_, result)) {
    TAVO_LOG(LOG_ERR, "Fail to do share transform plugin action (%s)", "POST");
    TAVO_LOG(LOG_ERR, "Fail to execute share transform plugin (POST)");
  }
  plugin_.reset();
}

/* The entry read under the lock gets the new path and encryption state, unlocked. */
int Transforming::RewriteDatabase() {
  tavo::ShareDBTransaction txn;
  PTAVOSHARE raw = nullptr;
  if (!txn.ok() || TAVOShareDBGet(txn.db(), name_, &raw) != 0) {
    TAVO_LOG(LOG_ERR, "Fail to update share to database");
    return -1;
  }
  tavo::SharePtr entry(raw);
  if (VESKShareNameSet(entry.get(), new_->name) != 0 || VESKSharePathSet(entry.get(), newPath_.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Fail to update share to database");
    return -1;
  }
  if (VESKShareIsEncryptionSet(entry.get(), encrypting_ ? 1 : 0) != 0)
    TAVO_LOG(LOG_ERR, "fail to VESKShareIsEncryptionSet (%d)", encrypting_ ? 1 : 0);
  if (VESKShareIsEncryptedSet(entry.get(), 0) != 0) TAVO_LOG(LOG_ERR, "fail to VESKShareIsEncryptedSet (%d)", 0);
  if (encrypting_) entry->keyLength = new_->keyLength;
  else VESKShareIsAutoDecryptSet(entry.get(), 0);
  if (TAVOShareDBSet(txn.db(), name_, entry.get()) != 0 || txn.Commit() != 0) {
    TAVO_LOG(LOG_ERR, "Fail to update share to database");
    return -1;
  }
  return 0;
}

/* The entry still names the old state, so the data goes back to it: a share that was locked is
 * locked again, one that was plain keeps no key file. */
void Transforming::UndoData() {
  tavo::ErrorStateSaver keep;
  if (MoveData(new_.get(), old_.get(), nullptr, nullptr) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to turn %s back", name_);
    return;
  }
  if (encrypting_) {
    TAVOShareEncKeyFileSafeRemove(name_);
  } else if ((old_->status & TAVO_SHARE_STATUS_LOCKED) && tavo::move::UnmountIfMounted(oldPath_.c_str()) == 0) {
    rmdir(oldPath_.c_str());
  }
}

}  // namespace

int TAVOShareCustomTransform(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress,
                             void *pUserData, TAVOSHAREMOVER pfnMover, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    Transforming transform(szName, szDestVolume, pfnProgress, pUserData, pfnMover, pArgs);
    return transform.Run();
  })
}

int TAVOShareTransform(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                       PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    return tavo::move::RelocateChecked(szName, szDestVolume, pfnProgress, pUserData, pArgs, ShareCheckOtherMountUnder,
                                       TAVOShareCustomTransform);
  })
}
