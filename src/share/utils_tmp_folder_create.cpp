// The share's own temporary folder, made fresh whenever the share (re)appears. An old one is
// renamed aside at once and removed in the background, so a large leftover never delays the
// operation that wants a clean folder.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <tavo/ea.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/str.h>
#include <tavoshare/classify.h>
#include <tavoshare/links.h>

#include "frame/report.h"

namespace {

constexpr mode_t kTmpMode = 0x3FF;  // sticky, everyone reads, writes and enters

/* Starts "/bin/rm -rf <path>" detached from the caller (double fork, so no zombie is left and
 * the caller does not wait). 0 when started, else the failing errno. */
int RemoveInBackground(const std::string &path) {
  std::string rm = tavo::ProgramPath("/bin/rm");
  pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    const char *argv[] = {"rm", "-rf", path.c_str(), nullptr};
    execv(rm.c_str(), const_cast<char *const *>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
  return 0;
}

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
    const char *sharePath = VESKSharePathGet(pShare);
    char eaDir[4096];
    if (VESKCStrSnprintf(eaDir, sizeof(eaDir), "%s/%s", sharePath, "@eaDir") < 0) return -1;
    if (TAVOEAMKDir(0, eaDir) < 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to create %s", eaDir);
      return -1;
    }
    char tmp[4096];
    if (TAVOShareTmpDirPathGet(pShare, tmp, sizeof(tmp)) < 0) return -1;

    std::string aside;
    struct stat st;
    if (lstat(tmp, &st) == 0) {
      char buf[4200];
      snprintf(buf, sizeof(buf), "%s.%u", tmp, static_cast<unsigned>(getpid()));
      if (rename(tmp, buf) == 0) aside = buf;
    }
    if (mkdir(tmp, kTmpMode) != 0 && errno != EEXIST) {
      TAVO_LOG(LOG_ERR, "Failed to mkdir %s (%m)", tmp);
      TAVO_ERR_SET(ERR_MKDIR_FAILED);
      return -1;
    }
    if (chown(tmp, 0, 0) != 0) TAVO_LOG(LOG_ERR, "Failed to chown %s (%m)", tmp);
    if (chmod(tmp, kTmpMode) != 0) TAVO_LOG(LOG_ERR, "Failed to chmod %s (%m)", tmp);
    if (!aside.empty()) {
      int err = RemoveInBackground(aside);
      if (err != 0) TAVO_LOG_ERR(LOG_ERR, "Failed to delete %s in background (err=%d)", aside.c_str(), err);
    }
    return 1;
  })
}
