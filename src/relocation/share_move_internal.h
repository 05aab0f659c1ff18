#pragma once
/* Steps of the entity move that its kinds share. */
#include <string>

#include <tavoshare/common.h>

namespace tavo::move {

/* Makes both folders and mounts szLower on szMountPoint with eCryptfs (key length 16 when
 * keyLength is 16, else 32; the first 63 bytes of the password). 0 or -1 (ERR_SYSTEM). */
int MountEcryptfs(const char *szLower, const char *szMountPoint, const char *szPassword, int keyLength);
/* Unmounts whatever is mounted on szPath; nothing when it is no mount point. 0 or -1. */
int UnmountIfMounted(const char *szPath);
/* Removes a share folder the move made or is done with: a subvolume (with its extended-attribute
 * folder) or a plain tree. Absent is success. 0 or -1. */
int RemoveEntity(const char *szPath);

/* The source's extended-attribute folder becomes the destination's. An existing destination
 * folder is renamed aside with the time first; across volumes the folder is copied and the
 * source removed. true when the folder moved; failures are logged and the move goes on. */
bool FollowEADir(const char *szSrcPath, const char *szDstPath);

/* What an entity move from pSrc to pDst that the end of the process cuts short leaves and
 * cannot wait for the next move to clean: the eCryptfs mounts it made (a locked source opened
 * to be read stays locked). Taken away lazily, as the copy may still use them. */
void AbandonEntityMove(const TAVOSHARE *pSrc, const TAVOSHARE *pDst);

/* The BackupData folder of a share's extended-attribute folder, parked in the destination
 * volume's temporary folder while the share moves. */
class BackupDataParking {
 public:
  /* Parks the BackupData of szSrcPath under szTmp, if there is one. false on failure. */
  bool Park(const char *szSrcPath, const char *szTmp);
  /* Puts it into szDstPath's extended-attribute folder. false on failure. */
  bool Restore(const char *szDstPath);
  /* Not restored: goes back to the source (the move failed). */
  ~BackupDataParking();
 private:
  std::string source_;  /* the BackupData folder it came from */
  std::string parked_;  /* empty: nothing parked */
};

}  // namespace tavo::move
