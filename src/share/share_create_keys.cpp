// The key files of a new encryption share. They are saved under the creation's lock, before the
// database entry, and a creation that fails after its creator ran takes back what it made (key
// files, extended-attribute folder, lower folder): a retry then finds nothing in its way, and no
// entry is left whose key any password could set.
#include <sys/stat.h>

#include <tavo/beneath.h>
#include <tavo/ea.h>
#include <tavo/share.h>
#include <tavo/volume.h>
#include <tavoshare/args.h>
#include <tavoshare/enc.h>

#include "frame/report.h"
#include "share/share_create_internal.h"

namespace {

bool Exists(const char *szPath) {
  struct stat st;
  return TAVOBeneathLstat(nullptr, szPath, &st) == 0;
}

}  // namespace

bool NewEncryptionShare::Prepare(const TAVOSHARE *pShare) {
  int encryption = 0;
  if (VESKShareIsEncryptionGet(pShare, &encryption) < 0) return false;
  active_ = encryption != 0;
  if (!active_) return true;
  if (VESKShareEncryptPathGet(pShare->path, lower_, sizeof(lower_)) < 0 ||
      TAVOEADirPath(0, pShare->path, eaDir_, sizeof(eaDir_)) < 0)
    return false;
  lowerExisted_ = Exists(lower_);
  eaDirExisted_ = Exists(eaDir_);
  if (TAVOShareEncKeyFileGet(pShare, keyFile_, sizeof(keyFile_)) < 0) return false;
  keyFileExisted_ = Exists(keyFile_);
  return true;
}

int NewEncryptionShare::SaveKeys(const TAVOSHARE *pShare, PCTAVOSHAREARGS pArgs) {
  const char *password = active_ && pArgs ? TAVOShareArgsGetEncryptPassword(pArgs) : nullptr;
  if (!password || !*password) return 0;
  if (TAVOShareEncKeySave(pShare, password) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to save the key files of %s", pShare->name);
    return -1;
  }
  return 0;
}

void NewEncryptionShare::Undo(const TAVOSHARE *pShare) {
  if (!active_) return;
  tavo::ErrorStateSaver keep;  // the creation's own failure is what the caller sees
  if (!keyFileExisted_) TAVOBeneathRemoveTree(nullptr, keyFile_);
  TAVOShareEncKeyFileUnlink(pShare);
  if (!eaDirExisted_ && TAVOBeneathRemoveTree(nullptr, eaDir_) < 0) TAVO_LOG_ERR(LOG_ERR, "Failed to remove %s", eaDir_);
  if (!lowerExisted_ && TAVOBeneathRemoveTree(nullptr, lower_) < 0) TAVO_LOG_ERR(LOG_ERR, "Failed to remove %s", lower_);
}
