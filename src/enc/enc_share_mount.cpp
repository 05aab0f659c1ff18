/* Unlocking an encrypted share: password check, eCryptfs mount of the lower folder on the share
 * path, a look at the data to catch a key file that does not match it, the database update. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <tavo/beneath.h>
#include <tavo/exec.h>
#include <tavo/file.h>
#include <tavo/lock.h>
#include <tavo/log.h>
#include <tavo/root.h>
#include <tavo/volume.h>
#include <tavoshare/links.h>
#include <tavoshare/update.h>

#include "enc/enc_internal.h"
#include "frame/report.h"
#include "frame/scope_guard.h"

using namespace tavo::enc;

namespace {

constexpr unsigned kEventMounted = 0x11800D22;
constexpr unsigned kEventMountFailed = 0x11800D23;
constexpr int kMountLockSeconds = 15;

/* -1 failure, 1 already unlocked, 0 locked and not mounted. */
int MountState(const char *szShareName) {
  tavo::SharePtr share = LoggedShareGet(szShareName);
  if (!share) return -1;
  int encryption = 0, locked = 0;
  if (VESKShareIsEncryptionGet(share.get(), &encryption) < 0 || !encryption) {
    TAVO_ERR_SET(ERR_NOT_ENCRYPTED);
    return -1;
  }
  if (VESKShareIsEncryptedGet(share.get(), &locked) < 0 || !locked) return 1;
  const char *path = VESKSharePathGet(share.get());
  if (!path) return -1;
  if (TAVOFSDirIsMntPoint(path) == 1) {
    TAVO_LOG(LOG_ERR, "[%s] is already mounted.", path);
    TAVO_ERR_SET(ERR_SYSTEM);
    return -1;
  }
  return 0;
}

/* The share folder shows a name that the lower folder has too: eCryptfs could not decrypt the
 * names, so the key it was given is not the data's key. */
enum class DataCheck { kDecrypted, kWrongKey, kOpenFailed };
DataCheck CheckDecrypted(const char *szPath, const char *szLower) {
  DIR *dir = opendir(szPath);
  if (!dir) return DataCheck::kOpenFailed;
  DataCheck result = DataCheck::kDecrypted;
  while (struct dirent *entry = readdir(dir)) {
    const char *name = entry->d_name;
    if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "@eaDir")) continue;
    std::string lowerEntry = std::string(szLower) + "/" + name;
    if (VESKCFileExist(lowerEntry.c_str()) == 1) {
      TAVO_LOG(LOG_ERR, "Get same file with encryption folder. password maybe worng. %s", lowerEntry.c_str());
      result = DataCheck::kWrongKey;
    }
    break;
  }
  closedir(dir);
  return result;
}

struct MountCall {
  const char *name;
  SecretBuf password;
  tavo::SharePtr share;
  tavo::FileLockHold lock;
  MountActionNotice notice{"mount", "dencrypt"};
  char keyFile[4096] = "";
  bool keyFileExisted = false;
  char lower[4096] = "";
};

/* The wrong-password roll-back: no mount, and a key file that does not match the data goes
 * aside. */
void RollBack(MountCall &call, const char *szPath) {
  TAVOShareEncShareUnmountAction(szPath);
  if (call.keyFileExisted) {
    std::string aside = std::string(call.keyFile) + "@" + std::to_string(static_cast<long>(time(nullptr)));
    if (TAVOBeneathRename(nullptr, call.keyFile, aside.c_str()) != 0)
      TAVO_LOG(LOG_ERR, "rename from %s to %s failed. %m", call.keyFile, aside.c_str());
  }
  TAVO_ERR_SET(ERR_WRONG_PASSWORD);
}

/* The stored record of a share just mounted: unlocked, with the key length of the mount
 * (pMounted). Applied to the record read under the lock, so no concurrent change is lost. */
int MarkMounted(PTAVOSHARE pShare, void *pMounted) {
  pShare->keyLength = static_cast<const TAVOSHARE *>(pMounted)->keyLength;
  return VESKShareIsEncryptedSet(pShare, 0);
}

int Mount(MountCall &call) {
  call.share = LoggedShareGet(call.name);
  if (!call.share) return -1;
  TAVOSHARE *share = call.share.get();
  const char *path = VESKSharePathGet(share);
  if (!VESKShareNameGet(share) || !path) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }

  int state = MountState(call.name);
  if (state < 0) {
    TAVO_LOG(LOG_ERR, "fail to check encryption share status");
    return -1;
  }
  if (state == 1) return 0;

  if (TAVOShareEncKeyFileGet(share, call.keyFile, sizeof(call.keyFile)) < 0) return -1;
  call.keyFileExisted = VESKCFileExist(call.keyFile) == 1;
  // A share that lost its key file is mounted on trust; the look at the data below decides.
  if (call.keyFileExisted && TAVOShareEncKeyVerify(share, call.password.c_str()) < 0) return -1;
  if (!call.keyFileExisted && !TAVOShareEncIsValidPassword(call.password.c_str())) {
    TAVO_ERR_SET(ERR_INVALID_PASSWORD);
    return -1;
  }

  if (VESKShareEncryptPathGet(path, call.lower, sizeof(call.lower)) < 0) {
    TAVO_LOG(LOG_ERR, "Decryption share failed. Get EncPath failed.");
    return -1;
  }
  if (VESKCFileCheckDir(call.lower) != 1) {
    TAVO_LOG(LOG_ERR, "Decryption share failed. Can't find %s.", call.lower);
    return -1;
  }
  if (TAVOShareEncWriteBioDisable(path) < 0) {
    TAVO_LOG(LOG_ERR, "Decryption share failed. Failed to Disable WriteBio.");
    return -1;
  }
  if (!call.notice.Open(share)) return -1;
  call.notice.Pre();

  std::string lockFile = tavo::RootPath(std::string("/run/tavosdk/lock/lock_share_mount_") + call.name);
  if (!VESKCFileLockTimeByFile(lockFile.c_str(), 1, kMountLockSeconds, call.lock.fd())) {
    TAVO_LOG(LOG_ERR, "fail to aquire file (%s) lock after %d sec", lockFile.c_str(), kMountLockSeconds);
    return -1;
  }
  // Another call may have mounted the share while this one waited.
  state = MountState(call.name);
  if (state < 0) {
    TAVO_LOG(LOG_ERR, "fail to check encryption share status");
    return -1;
  }
  if (state == 1) return 0;

  if (rmdir(path) != 0 && errno != ENOENT) {
    int err = errno;
    TAVO_ERR_SET(ERR_PATH_EXISTS);
    errno = err;
    TAVO_LOG(LOG_ERR, "Decryption share failed. Something wrong with %s. errno:%d [%m]", path, err);
    return -1;
  }
  if (mkdir(path, 0700) != 0) {
    int err = errno;
    TAVO_ERR_SET(ERR_MKDIR_FAILED);
    errno = err;
    TAVO_LOG(LOG_ERR, "Decryption share failed. Failed to mkdir %s. errno:%d [%m]", path, err);
    return -1;
  }
  if (share->keyLength != 16) share->keyLength = 32;
  if (ShareEncLowerMount(call.lower, path, call.password.c_str(), share->keyLength) != 0) {
    TAVO_LOG(LOG_ERR, "Decryption share failed. Mount share (%s) failed.", path);
    TAVO_ERR_SET(ERR_SYSTEM);
    return -1;
  }
  if (TAVOFSDirIsMntPoint(path) != 1) {
    TAVO_ERR_SET(ERR_SYSTEM);
    return -1;
  }
  call.lock.Reset();

  switch (CheckDecrypted(path, call.lower)) {
    case DataCheck::kDecrypted:
      break;
    case DataCheck::kOpenFailed:
      TAVO_ERR_SET(ERR_OPEN_FAILED);
      RollBack(call, path);
      return -1;
    case DataCheck::kWrongKey:
      RollBack(call, path);
      return -1;
  }

  // The database must say what the mount table says: a mount whose record cannot be written
  // goes again.
  tavo::ScopeGuard unmount([path] {
    tavo::ErrorStateSaver keep;
    TAVOShareEncShareUnmountAction(path);
  });
  // The data has proven the password: now it may become the key file.
  if (!call.keyFileExisted && TAVOShareEncKeySave(share, call.password.c_str()) < 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to save the key file of %s", call.name);
  VESKShareIsEncryptedSet(share, 0);
  ShareTmpFolderCreate(share);
  if (TAVOShareUpdateByName(call.name, MarkMounted, share) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "TAVOShareUpdate(%s) failed,", call.name);
    return -1;
  }
  unmount.Dismiss();
  return 0;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareEncShareMount(const char *szShareName, const char *szPassword) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szShareName, -1);
    TAVO_CHECK_ARG('\0' != *szShareName, -1);
    MountCall call;
    call.name = szShareName;
    call.password.Assign(szPassword);
    int result = Mount(call);

    call.lock.Reset();
    call.notice.Post(result);
    {
      tavo::ErrorStateSaver keep;
      TAVOLogSet1(2, result == 0 ? 1 : 3, result == 0 ? kEventMounted : kEventMountFailed, szShareName, "", "", "");
      // A mount point or a folder with data stays; an empty leftover of this call goes.
      if (result != 0 && call.share && VESKSharePathGet(call.share.get())) rmdir(VESKSharePathGet(call.share.get()));
    }
    return result;
  })
}
