// The entity move: a share's data, extended-attribute folder, ACL and key files go from
// where the source record says to where the destination record says. The new data is built
// in the destination volume's temporary folder and put in place with one rename; the source
// is removed only after that.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tavo/acl.h>
#include <tavo/beneath.h>
#include <tavo/btrfs.h>
#include <tavo/copy.h>
#include <tavo/ea.h>
#include <tavo/file.h>
#include <tavo/mount.h>
#include <tavo/numbers.h>
#include <tavo/quota.h>
#include <tavo/snapdata.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>
#include <tavoshare/enc.h>
#include <tavoshare/move.h>

#include "frame/report.h"
#include "frame/scope_guard.h"
#include "relocation/share_move_internal.h"
#include "relocation/share_move_interrupt.h"

using namespace tavo::move;

namespace {

enum class Kind { kPlain, kEncrypted, kEncrypting, kDecrypting };

struct Paths {
  std::string tmp, src, work, dst;
  std::string srcLower, dstLower, workLower;
  const std::string &OldData(Kind k) const { return (k == Kind::kEncrypted || k == Kind::kDecrypting) ? srcLower : src; }
};

std::string LowerOf(const std::string &path) {
  char lower[4096];
  if (VESKShareEncryptPathGet(path.c_str(), lower, sizeof(lower)) < 0) {
    TAVO_LOG(LOG_ERR, "fail to get encryption path. %s", path.c_str());
    return std::string();
  }
  return lower;
}

/* The work path holds nothing when this returns 0: leftovers of an interrupted earlier move
 * (a mount, a copy) are taken away. */
int PrepareWork(const Paths &p, Kind kind, TAVOVOLINFO &vol) {
  if (TAVOMountVolInfoGet(p.work.c_str(), &vol) < 0) {
    TAVO_LOG(LOG_ERR, "Failed to get volume info = %s, tavoerr=[0x%04X]", p.work.c_str(), VESKCErrGet());
    TAVO_ERR_SET(ERR_VOLUME_INFO_FAILED);
    return -1;
  }
  if (!vol.writable) {
    TAVO_ERR_SET(ERR_VOLUME_READ_ONLY);
    TAVO_LOG(LOG_ERR, "%s is crashed", p.work.c_str());
    return -1;
  }
  if (VESKCopyCreateTmpDir(p.work.c_str(), 1, 0777) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to mkdir = %s, tavoerr=[0x%04X]", p.work.c_str(), VESKCErrGet());
    TAVO_ERR_SET(ERR_MKDIR_FAILED);
    return -1;
  }
  if (UnmountIfMounted(p.work.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to umount %s", p.work.c_str());
    return -1;
  }
  for (const std::string *path : {&p.work, &p.workLower}) {
    if (path->empty() || (path == &p.workLower && kind != Kind::kEncrypting)) continue;
    if (RemoveEntity(path->c_str()) != 0) {
      TAVO_LOG(LOG_ERR, "Failed to clean share at path : %s, tavoerr=[0x%04X]", path->c_str(), VESKCErrGet());
      TAVO_ERR_SET(ERR_REMOVE_FAILED);
      return -1;
    }
  }
  return 0;
}

/* On btrfs the copy target is a subvolume of its own, with the properties asked for. */
int CreateTarget(const std::string &target, const TAVOVOLINFO &vol, PCTAVOSHAREARGS pArgs) {
  int fsType = TAVOGetFSType(vol.szMountPath);
  if (fsType == TAVO_FSTYPE_UNKNOWN) {
    TAVO_LOG(LOG_ERR, "Failed to get FS type:%s.", vol.szMountPath);
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  if (fsType != TAVO_FSTYPE_BTRFS) return 0;
  if (TAVOBtrfsCreateSubVol(target.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to create subvolume:%s.", target.c_str());
    TAVO_ERR_SET(ERR_CREATE_FAILED);
    return -1;
  }
  if (!pArgs) return 0;
  if (TAVOShareArgsGetNodatacow(pArgs) == 1 && TAVOFSSetNodatacow(target.c_str()) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set nodatacow on share: %s.", target.c_str());
    return -1;
  }
  if (TAVOShareArgsGetCompression(pArgs) == 1 && TAVOFSSetCompression(target.c_str()) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set compression on share: %s.", target.c_str());
    return -1;
  }
  return 0;
}

const char *PasswordOf(PCTAVOSHAREARGS pArgs) {
  const char *password = pArgs ? TAVOShareArgsGetEncryptPassword(pArgs) : nullptr;
  if (!password || !*password) {
    TAVO_LOG(LOG_ERR, "Failed to get encryption password");
    TAVO_ERR_SET(ERR_INVALID_PASSWORD);
    return nullptr;
  }
  return password;
}

/* A share re-created where it is, on btrfs, with the nodatacow it has: a writable snapshot is
 * that copy at once, sharing every extent and keeping every inode as it is. Not when another
 * subvolume is nested inside (a snapshot leaves it out), nor when nodatacow changes (existing
 * files only change their copy-on-write by being written anew). */
bool CanSnapshotInPlace(Kind kind, const Paths &p, PCTAVOSHAREARGS pArgs) {
  if (kind != Kind::kPlain || p.src != p.dst || !pArgs || TAVOBtrfsIsSubVol(p.src.c_str()) != 1) return false;
  if (VESKFSGetBTRFSNodatacow(p.src.c_str()) != TAVOShareArgsGetNodatacow(pArgs)) return false;
  return TAVOBtrfsHasNestedSubvol(p.src.c_str()) == 0;
}

int SnapshotInPlace(const Paths &p, PCTAVOSHAREARGS pArgs) {
  if (TAVOBtrfsSnapshotTake(p.src.c_str(), p.work.c_str(), 0) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to create subvolume:%s.", p.work.c_str());
    TAVO_ERR_SET(VESKCErrGet() == ERR_NO_SPACE ? ERR_NO_SPACE : ERR_CREATE_FAILED);
    return -1;
  }
  bool compress = TAVOShareArgsGetCompression(pArgs) == 1;
  if ((compress ? TAVOFSSetCompression(p.work.c_str()) : TAVOFSUnsetCompression(p.work.c_str())) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set compression on share: %s.", p.work.c_str());
    return -1;
  }
  return 0;
}

int Copy(const std::string &from, const std::string &to, Kind kind, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData) {
  TAVOFILECOPYOPTIONS options;
  TAVOFileCopyOptionsInit(&options);
  options.blKeepExisting = 0;
  options.blKeepOwner = options.blKeepXattr = options.blKeepHardLinks = 1;
  options.pfnProgress = pfnProgress;
  options.pUserData = pUserData;
  if (TAVOFileCopyDirectory(from.c_str(), to.c_str(), &options) == 0) return 0;
  int code = VESKCErrGet();
  TAVO_LOG(LOG_ERR, "Failed to copy share to other volume:%s, szDestPath:%s, tavoerr=[0x%04X]", from.c_str(),
           to.c_str(), code);
  // The encrypting kind copies into a mount; its clean-up takes the mount and the lower away.
  if (kind != Kind::kEncrypting && RemoveEntity(to.c_str()) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Fail to remove share: %s", to.c_str());
    TAVO_ERR_SET(ERR_REMOVE_FAILED);
    return -1;
  }
  TAVO_ERR_SET(code == ERR_NO_SPACE ? ERR_NO_SPACE : ERR_COPY_FAILED);
  return -1;
}

/* Unmounts an eCryptfs mount point the move is done with and removes the empty folder. */
int DropMountPoint(const std::string &path) {
  if (UnmountIfMounted(path.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to umount ecryptfs (%s)", path.c_str());
    return -1;
  }
  if (rmdir(path.c_str()) != 0 && errno != ENOENT) {
    TAVO_LOG(LOG_ERR, "Fail to remove ecryptfs mount point (%s)(%s)", path.c_str(), strerror(errno));
    TAVO_ERR_SET(ERR_REMOVE_FAILED);
    return -1;
  }
  return 0;
}

void CopyAcl(const std::string &from, const std::string &to) {
  if (TAVOACLCopy(from.c_str(), to.c_str()) != 0 || TAVOACLArchiveCopy(from.c_str(), to.c_str()) != 0)
    TAVO_LOG(LOG_ERR, "Failed to copy ACL from [%s] to [%s]", from.c_str(), to.c_str());
}

void FollowKeyFiles(const TAVOSHARE *pSrc, const TAVOSHARE *pDst, Kind kind, const Paths &p) {
  if (kind == Kind::kDecrypting) {
    char key[4096];
    if (TAVOShareEncAutoKeyFileGet(pSrc, key, sizeof(key)) < 0) TAVO_LOG(LOG_ERR, "Failed to get autokey of %s", pSrc->name);
    else unlink(key);
    return;
  }
  if (kind != Kind::kEncrypted && kind != Kind::kEncrypting) return;
  int autoDecrypt = 0;
  char from[4096], to[4096];
  if (VESKShareIsAutoDecryptGet(pDst, &autoDecrypt) == 0 && autoDecrypt &&
      TAVOShareEncAutoKeyFileGet(pSrc, from, sizeof(from)) == 0 && TAVOShareEncAutoKeyFileGet(pDst, to, sizeof(to)) == 0 &&
      strcmp(from, to) != 0 && rename(from, to) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to rename '%s' to '%s' (%m)", from, to);
    TAVO_ERR_SET(ERR_RENAME_FAILED);
  }
  // Converted in place, the extended-attribute folder is the new share's own: its attribute
  // file is the share's identity and stays.
  char srcEa[4096], dstEa[4096];
  if (kind == Kind::kEncrypting && TAVOEADirPath(0, p.src.c_str(), srcEa, sizeof(srcEa)) == 0 &&
      TAVOEADirPath(0, p.dst.c_str(), dstEa, sizeof(dstEa)) == 0 && strcmp(srcEa, dstEa) != 0)
    unlink((std::string(srcEa) + "/TAVO@.attr").c_str());
}

void RemoveUserQuotas(const std::string &sharePath) {
  std::string db = sharePath + "/" + TAVO_QUOTA_USER_DB_NAME;
  struct stat st;
  if (lstat(db.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(db.c_str());
}

/* The old data's snapshots cannot follow it. The new data is in place by now, so nothing here
 * fails the move. */
void ReleaseSnapshots(const std::string &oldData, const std::string &to) {
  if (TAVOBtrfsIsSubVol(oldData.c_str()) != 1) return;
  if (TAVOShareSnapDataDelete(oldData.c_str()) != 0)
    TAVO_LOG_ERR(LOG_ERR, "BtrfsShareMoveDelete oldShare failed.");
  int fsType = TAVOGetFSType(to.c_str());
  if (fsType == TAVO_FSTYPE_UNKNOWN) {
    TAVO_LOG(LOG_ERR, "Failed to get FS type:%s.", to.c_str());
    return;
  }
  if (fsType != TAVO_FSTYPE_BTRFS && TAVOShareSnapConfigDelete(oldData.c_str()) != 0)
    TAVO_LOG_ERR(LOG_ERR, "Failed to delete share [%s] config", oldData.c_str());
}

/* The new data put in place beside the old (BackupData, the one rename, extended attributes,
 * access rights and, for a share that becomes encrypted, its mount and key files). Until
 * Commit() every step is undone when the object goes, so a failure leaves the old data as it
 * was and the new data back in the work folder, which the caller's clean-up removes. */
class Placement {
 public:
  Placement(const TAVOSHARE *pSrc, const TAVOSHARE *pDst, Kind kind, const Paths &p, PCTAVOSHAREARGS pArgs,
            bool remountSource)
      : src_(pSrc), dst_(pDst), kind_(kind), p_(p), args_(pArgs), remountSource_(remountSource),
        oldData_(p.OldData(kind)) {}
  ~Placement();
  int Run();
  void Commit() { committed_ = true; }
  const std::string &To() const { return to_; }
  const std::string &OldData() const { return oldData_; }
  Placement(const Placement &) = delete;
  Placement &operator=(const Placement &) = delete;

 private:
  int MountEncrypted();
  /* The new data back in the work folder, the old where it was; false when that failed. */
  bool TakeBack();

  const TAVOSHARE *src_;
  const TAVOSHARE *dst_;
  Kind kind_;
  const Paths &p_;
  PCTAVOSHAREARGS args_;
  bool remountSource_;  /* an unlocked source whose mount this move takes away */
  BackupDataParking backup_;
  std::string from_, to_, oldData_, aside_;
  bool droppedSource_ = false, renamed_ = false, eaRenamed_ = false, eaFollowed_ = false, mountedDst_ = false;
  bool committed_ = false;
};

int Placement::Run() {
  // 8: BackupData waits in the temporary folder while the folder moves.
  if (!backup_.Park(p_.src.c_str(), p_.tmp.c_str())) {
    TAVO_LOG(LOG_ERR, "fail to backup BackupData");
    return -1;
  }
  // 9: the one rename that changes what the destination shows.
  from_ = p_.work;
  to_ = p_.dst;
  if (kind_ == Kind::kEncrypting) {
    if (DropMountPoint(p_.work) != 0) return -1;
    from_ = p_.workLower;
    to_ = p_.dstLower;
  } else if (kind_ == Kind::kDecrypting) {
    if (DropMountPoint(p_.src) != 0) return -1;
    droppedSource_ = true;
  } else if (kind_ == Kind::kEncrypted) {
    to_ = p_.dstLower;
  }
  if (TAVOBeneathRename(nullptr, from_.c_str(), to_.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m", from_.c_str(),
             to_.c_str(), errno);
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    return -1;
  }
  renamed_ = true;
  // 10-11: the extended-attribute folder follows, then BackupData goes into it.
  if (TAVOEARename(from_.c_str(), to_.c_str(), -1, 0) != 0) {
    TAVO_LOG(LOG_ERR, "fail to rename ea");
    return -1;
  }
  eaRenamed_ = true;
  eaFollowed_ = FollowEADir(p_.src.c_str(), p_.dst.c_str());
  if (!backup_.Restore(p_.dst.c_str())) {
    TAVO_LOG(LOG_ERR, "fail to recover BackupData");
    return -1;
  }
  // 12: access rights.
  if (chmod(to_.c_str(), 0777) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", to_.c_str());
  CopyAcl(oldData_, to_);
  // 16: a share that became encrypted is left unlocked, with its key files.
  return kind_ == Kind::kEncrypting ? MountEncrypted() : 0;
}

/* Converted in place, the old folder makes room for the mount: it waits in the temporary
 * folder under the share's name (which its snapshots are found by) until the move is done. */
int Placement::MountEncrypted() {
  const char *password = PasswordOf(args_);
  if (!password) return -1;
  if (p_.src == p_.dst) {
    std::string holder = p_.tmp + "/" + std::to_string(getpid()) + ".aside";
    std::string aside = holder + "/" + dst_->name;
    if (TAVOFSMkdirP(holder.c_str(), 0700, -1, -1) != 0 ||
        renameat2(AT_FDCWD, p_.src.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
      TAVO_LOG(LOG_ERR, "Failed to change src share to other path: from %s to %s, errno=%d/%m", p_.src.c_str(),
               aside.c_str(), errno);
      TAVO_ERR_SET(ERR_MOVE_FAILED);
      return -1;
    }
    aside_ = aside;
    oldData_ = aside;
  }
  if (MountEcryptfs(p_.dstLower.c_str(), p_.dst.c_str(), password, dst_->keyLength) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to mount ecryptfs (%s) on (%s)", p_.dstLower.c_str(), p_.dst.c_str());
    rmdir(p_.dst.c_str());
    return -1;
  }
  mountedDst_ = true;
  if (TAVOShareEncKeySave(dst_, password) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to gen verification key of (%s)", dst_->name);
    return -1;
  }
  return 0;
}

Placement::~Placement() {
  if (committed_) return;
  tavo::ErrorStateSaver keep;
  if (renamed_ && !TakeBack()) return;
  if (!droppedSource_ || !remountSource_) return;
  // An unlocked share is unlocked again.
  const char *password = args_ ? TAVOShareArgsGetEncryptPassword(args_) : nullptr;
  if (!password || MountEcryptfs(p_.srcLower.c_str(), p_.src.c_str(), password, src_->keyLength) != 0)
    TAVO_LOG(LOG_ERR, "Failed to mount ecryptfs (%s) on (%s)", p_.srcLower.c_str(), p_.src.c_str());
}

bool Placement::TakeBack() {
  if (mountedDst_ && DropMountPoint(p_.dst) != 0) return false;  // the old folder cannot return under it
  if (!aside_.empty() && renameat2(AT_FDCWD, aside_.c_str(), AT_FDCWD, p_.src.c_str(), RENAME_NOREPLACE) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to put %s back from %s (%m)", p_.src.c_str(), aside_.c_str());
    return false;
  }
  if (eaFollowed_) FollowEADir(p_.dst.c_str(), p_.src.c_str());
  if (eaRenamed_) TAVOEARename(to_.c_str(), from_.c_str(), -1, 0);
  if (TAVOBeneathRename(nullptr, to_.c_str(), from_.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to take %s back to %s (%m)", to_.c_str(), from_.c_str());
    return false;
  }
  return true;
}

/* Plain share re-created where it is, as a new subvolume: the old folder steps aside while
 * the new one takes its place. */
int ConvertInPlace(const TAVOSHARE *pShare, const Paths &p) {
  std::string aside = p.src + ".tmp";
  auto failed = [&]() {
    TAVO_LOG_ERR(LOG_ERR, "Failed to change share from tmp to src:%s, szDestPath:%s, err=%s", p.work.c_str(),
                 p.dst.c_str(), strerror(errno));
    return -1;
  };
  // NOREPLACE: a folder that happens to bear the aside name is never replaced.
  if (renameat2(AT_FDCWD, p.src.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to change src share to other path: from %s to %s, errno=%d/%m", p.src.c_str(),
             aside.c_str(), errno);
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    return failed();
  }
  if (rename(p.work.c_str(), p.dst.c_str()) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to change share to other volume:%s, szDestPath:%s, errno=%d/%m", p.work.c_str(),
             p.dst.c_str(), errno);
    TAVO_ERR_SET(ERR_MOVE_FAILED);
    rename(aside.c_str(), p.src.c_str());  // the share keeps its old folder
    return failed();
  }
  if (chmod(p.dst.c_str(), 0777) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. errno=%d/%m", p.dst.c_str(), errno);
  CopyAcl(aside, p.dst);
  if (TAVOBtrfsIsSubVol(p.dst.c_str()) == 1) {
    char snapDir[4096];
    int has = TAVOShareSnapGetOrCreateSnapDir(pShare, snapDir, sizeof(snapDir), 0);
    if (has < 0) {
      TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to delete snapshots for share [%s]", pShare->name);
      return failed();
    }
    if (has > 0) {
      PVESKSZLIST raw = nullptr;
      int rc = TAVOShareSnapList(pShare, &raw);
      tavo::SzListPtr list(raw);
      if (rc < 0) {
        TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to list snapshots for share [%s]", pShare->name);
        return failed();
      }
      if (list && TAVOBtrfsDeleteSubvolListFaultTolerant(snapDir, list.get()) != 0) {
        TAVO_LOG_ERR_TIGHT(LOG_ERR, "Faild to delete subvolumes.");
        return failed();
      }
    }
  }
  if (RemoveEntity(aside.c_str()) != 0) TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to remove tmp dir: %s", aside.c_str());
  return 0;
}

}  // namespace

namespace {

/* Steps 1 to 3: the kind of move and its paths. false (logged) when they cannot be named. */
bool Plan(const TAVOSHARE *pSrc, const TAVOSHARE *pDst, Kind &kind, Paths &p) {
  if (!pSrc || !pDst || !pSrc->path || !pDst->path || !pDst->name) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return false;
  }
  int srcEnc = 0, dstEnc = 0;
  if (VESKShareIsEncryptionGet(pSrc, &srcEnc) < 0) {
    TAVO_LOG(LOG_ERR, "Can't get share status. %s", pSrc->name ? pSrc->name : "");
    return false;
  }
  if (VESKShareIsEncryptionGet(pDst, &dstEnc) < 0) {
    TAVO_LOG(LOG_ERR, "Can't get share status. %s", pDst->name);
    return false;
  }
  char tmp[4096];
  if (VESKVolumeTmpPathGet(pDst->path, tmp, sizeof(tmp)) < 0) {
    TAVO_LOG(LOG_ERR, "fail to get temp path. %s", pDst->name);
    return false;
  }
  p.tmp = tmp;
  p.src = pSrc->path;
  p.dst = pDst->path;
  p.work = p.tmp + "/" + pDst->name;
  kind = srcEnc ? (dstEnc ? Kind::kEncrypted : Kind::kDecrypting) : (dstEnc ? Kind::kEncrypting : Kind::kPlain);
  if (kind == Kind::kEncrypting) p.workLower = p.tmp + "/@" + pDst->name + "@";
  if (kind == Kind::kEncrypted || kind == Kind::kDecrypting) p.srcLower = LowerOf(p.src);
  if (kind == Kind::kEncrypted || kind == Kind::kEncrypting) p.dstLower = LowerOf(p.dst);
  return !((kind != Kind::kPlain && kind != Kind::kEncrypting && p.srcLower.empty()) ||
           ((kind == Kind::kEncrypted || kind == Kind::kEncrypting) && p.dstLower.empty()));
}

}  // namespace

int TAVOShareMoveEntity(const TAVOSHARE *pSrc, const TAVOSHARE *pDst, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                        PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    Kind kind;
    Paths p;
    if (!Plan(pSrc, pDst, kind, p)) return -1;
    const bool srcWasSubvol = TAVOBtrfsIsSubVol(p.src.c_str()) == 1;

    // 4: an empty work path. From here on every failure takes the work away again.
    TAVOVOLINFO vol;
    memset(&vol, 0, sizeof(vol));
    if (PrepareWork(p, kind, vol) != 0) return -1;
    bool late = false;
    bool mountedSource = false;
    tavo::ScopeGuard cleanup([&]() {
      int code = VESKCErrGet();
      if (late) TAVO_LOG(LOG_ERR, "Failed to move share s data from @tmp (%s), errno=0x%X\n", pDst->name, code);
      if (kind == Kind::kEncrypting) {
        if (UnmountIfMounted(p.work.c_str()) == 0) {
          rmdir(p.work.c_str());
          if (RemoveEntity(p.workLower.c_str()) != 0)
            TAVO_LOG(LOG_ERR, "Failed to remove the dir which path =%s and type = [0]", p.workLower.c_str());
        }
      } else if (RemoveEntity(p.work.c_str()) != 0) {
        TAVO_LOG(LOG_ERR, "Failed to remove the dir which path =%s and type = [0]", p.work.c_str());
      }
      // A locked source that the move opened is locked again.
      if (mountedSource && UnmountIfMounted(p.src.c_str()) == 0) rmdir(p.src.c_str());
      VESKCErrSetEx(code, VESKCErrorGetFile(), VESKCErrorGetLine());
    });

    // 5-6: the copy.
    const std::string &target = kind == Kind::kEncrypting ? p.workLower : p.work;
    const bool snapshot = CanSnapshotInPlace(kind, p, pArgs);
    if (snapshot) {
      if (SnapshotInPlace(p, pArgs) != 0) return -1;
    } else if (CreateTarget(target, vol, pArgs) != 0) {
      return -1;
    }
    std::string copyFrom = p.src;
    int locked = 0;
    if (kind == Kind::kDecrypting) {
      if (VESKShareIsEncryptedGet(pSrc, &locked) < 0) {
        TAVO_LOG(LOG_ERR, "Failed to get share status: %s", pSrc->name);
        return -1;
      }
      if (locked) {
        const char *password = PasswordOf(pArgs);
        if (!password) return -1;
        if (MountEcryptfs(p.srcLower.c_str(), p.src.c_str(), password, pSrc->keyLength) != 0) {
          TAVO_LOG(LOG_ERR, "Failed to mount ecryptfs (%s) on (%s)", p.srcLower.c_str(), p.src.c_str());
          return -1;
        }
        mountedSource = true;
      }
    } else if (kind == Kind::kEncrypting) {
      const char *password = PasswordOf(pArgs);
      if (!password) return -1;
      if (MountEcryptfs(p.workLower.c_str(), p.work.c_str(), password, pDst->keyLength) != 0) {
        TAVO_LOG(LOG_ERR, "Failed to mount ecryptfs (%s) on (%s)", p.workLower.c_str(), p.work.c_str());
        return -1;
      }
    } else if (kind == Kind::kEncrypted) {
      copyFrom = p.srcLower;
    }
    if (!snapshot && Copy(copyFrom, p.work, kind, pfnProgress, pUserData) != 0) return -1;

    // The copy is complete; an ending from here on would leave the data half moved.
    HoldTermination();
    late = true;
    if (kind == Kind::kPlain && p.src == p.dst) {
      // 7: a plain share that stays where it is.
      if (ConvertInPlace(pSrc, p) != 0) return -1;
    } else {
      Placement placement(pSrc, pDst, kind, p, pArgs, kind == Kind::kDecrypting && !locked);
      if (placement.Run() != 0) return -1;
      placement.Commit();
      mountedSource = false;
      // 13-15: key files follow, the old data and its snapshots go.
      FollowKeyFiles(pSrc, pDst, kind, p);
      ReleaseSnapshots(placement.OldData(), placement.To());
      if (RemoveEntity(placement.OldData().c_str()) != 0)
        TAVO_LOG(LOG_ERR, "Failed to remove the dir which path=%s and type=[0]", placement.OldData().c_str());
    }
    // 17: user quotas need a subvolume; their database came along with the data.
    if (srcWasSubvol && TAVOBtrfsIsSubVol(p.dst.c_str()) != 1) RemoveUserQuotas(p.dst);
    cleanup.Dismiss();
    return 0;
  })
}

void tavo::move::AbandonEntityMove(const TAVOSHARE *pSrc, const TAVOSHARE *pDst) {
  tavo::ErrorStateSaver keep;
  Kind kind;
  Paths p;
  if (!Plan(pSrc, pDst, kind, p)) return;
  // Lazily: the copy may still read or write through them until the process ends.
  if (kind == Kind::kEncrypting && TAVOMountIsMounted(p.work.c_str()) == 1) TAVOUnmount(p.work.c_str(), "-Rl");
  int locked = 0;
  if (kind == Kind::kDecrypting && VESKShareIsEncryptedGet(pSrc, &locked) == 0 && locked &&
      TAVOMountIsMounted(p.src.c_str()) == 1 && TAVOUnmount(p.src.c_str(), "-Rl") == 0)
    rmdir(p.src.c_str());
}
