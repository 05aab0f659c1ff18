// The share's own temporary folder, made fresh whenever the share (re)appears. An old one is
// renamed aside at once and removed in the background, so a large leftover never delays the
// operation that wants a clean folder; on a mounted (unlocked encrypted) share it is removed
// before returning.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <tavo/beneath.h>
#include <tavo/mount.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/volume.h>
#include <tavo/str.h>
#include <tavoshare/classify.h>
#include <tavoshare/links.h>

#include "frame/report.h"
#include "frame/scope_guard.h"

namespace {

constexpr mode_t kTmpMode = 0x3FF;  // sticky, everyone reads, writes and enters

/* Runs "/bin/rm -rf --one-file-system <name>", detached from the caller (double fork, so no
 * zombie is left and the caller does not wait) unless waited for. The child works in the folder
 * open as dirFd and names the entry relative to it: users write below the share, and a link they
 * swap in above the aside folder must not turn the removal elsewhere. 0 when started (or done),
 * else the failing errno. */
int RemoveAside(int dirFd, const std::string &name, bool wait) {
  std::string rm = tavo::ProgramPath("/bin/rm");
  pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) {
    if (!wait && fork() != 0) _exit(0);
    setsid();
    if (fchdir(dirFd) != 0) _exit(127);
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    const char *argv[] = {"rm", "-rf", "--one-file-system", "--", name.c_str(), nullptr};
    execv(rm.c_str(), const_cast<char *const *>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  return 0;
}

std::string DirOf(const std::string &path) { return path.substr(0, path.rfind('/')); }
std::string NameOf(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

int ShareTmpFolderCreate(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    TAVO_CHECK_ARG_TEXT(VESKSharePathGet(pShare) != nullptr, "NULL != VESKSharePathGet(pShare)", -1);
    int locked = 0;
    if (VESKShareIsEncryptedGet(pShare, &locked) < 0) return -1;
    if (locked) {
      TAVO_ERR_SET(ERR_NOT_SUPPORTED);
      return 0;
    }
    // Everything below the share is reached without following links: a user may have planted
    // "@eaDir" or "@tmp" as a link to a folder outside the share. One walk from the share's
    // volume opens the share; the rest works from descriptors.
    const char *sharePath = VESKSharePathGet(pShare);
    char volume[4096];
    bool onVolume = TAVOShareVolPathGet(sharePath, volume, sizeof(volume)) == 0;
    if (!onVolume) TAVO_ERR_SET(ERR_OPEN_FAILED);
    int share = onVolume ? TAVOBeneathOpen(volume, sharePath, O_RDONLY | O_DIRECTORY, 0) : -1;
    if (share < 0 && onVolume && VESKCErrGet() == ERR_FILE_NOT_FOUND &&
        TAVOBeneathMkdir(volume, sharePath, 0755, -1, -1) == 0)  // folders made as for "@eaDir"
      share = TAVOBeneathOpen(volume, sharePath, O_RDONLY | O_DIRECTORY, 0);
    tavo::ScopeGuard closeShare([share] { if (share >= 0) close(share); });
    if (share < 0 || TAVOBeneathMkdirAt(share, "@eaDir", 0755, -1, -1) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to create %s/@eaDir", sharePath);
      return -1;
    }
    char tmpBuf[4096];
    if (TAVOShareTmpDirPathGet(pShare, tmpBuf, sizeof(tmpBuf)) < 0) return -1;
    const std::string tmp = tmpBuf;
    const std::string name = NameOf(tmp);
    // The folder is "@tmp" in the share, or in its "@eaDir".
    const bool inEaDir = DirOf(tmp) != sharePath;
    const int dir = inEaDir ? openat(share, "@eaDir", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : share;
    tavo::ScopeGuard closeDir([dir, share] { if (dir >= 0 && dir != share) close(dir); });
    if (dir < 0) {
      TAVO_ERR_SET(errno == ELOOP ? ERR_SYMLINK : ERR_OPEN_FAILED);
      TAVO_LOG_ERR(LOG_ERR, "Failed to open %s", DirOf(tmp).c_str());
      return -1;
    }

    std::string aside;
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      std::string candidate = name + "." + std::to_string(static_cast<unsigned>(getpid()));
      if (renameat(dir, name.c_str(), dir, candidate.c_str()) == 0) aside = candidate;
    }
    if (TAVOBeneathMkdirAt(dir, name.c_str(), kTmpMode, 0, 0) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to mkdir %s", tmp.c_str());
      return -1;
    }
    if (!aside.empty()) {
      // A removal working inside a mounted share keeps the mount busy, so an unmount that
      // follows (locking it, or turning a transform back) would fail: there it is waited for.
      bool mounted = TAVOMountIsMounted(sharePath) == 1;
      int err = RemoveAside(dir, aside, mounted);
      if (err != 0) TAVO_LOG_ERR(LOG_ERR, "Failed to delete %s/%s in background (err=%d)", DirOf(tmp).c_str(), aside.c_str(), err);
    }
    return 1;
  })
}
