/* Keeping the previous share key file, and putting a new one in place. The key file lives in the
 * volume's "@eaDir": it is reached without following links, so a link planted at its name never
 * has its target copied or replaced. */
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <tavo/beneath.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

namespace tavo::enc {

namespace {

bool ReadAll(int fd, std::string &out) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

/* Writes data into a new file (never through a link at its name). */
bool WriteNew(const std::string &path, const std::string &data) {
  int fd = TAVOBeneathOpen(nullptr, path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data) && fchmod(fd, 0600) == 0 && fsync(fd) == 0;
  if (ok && geteuid() == 0 && fchown(fd, 0, 0) != 0) ok = false;
  int err = errno;
  if (close(fd) != 0) ok = false;
  if (!ok) {
    unlink(path.c_str());
    errno = err;
    TAVO_ERR_SET(err == ENOSPC || err == EDQUOT ? ERR_NO_SPACE : ERR_WRITE_FAILED);
  }
  return ok;
}

}  // namespace

int KeyFileBackup(const char *szKeyFile) {
  int fd = TAVOBeneathOpen(nullptr, szKeyFile, O_RDONLY, 0);
  if (fd < 0) {
    if (VESKCErrGet() == ERR_FILE_NOT_FOUND) return 0;
    if (VESKCErrGet() == ERR_SYMLINK) TAVO_LOG(LOG_ERR, "Key file %s is a symbolic link; refused", szKeyFile);
    return -1;
  }
  struct stat st;
  std::string content;
  bool read = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAll(fd, content);
  close(fd);
  if (!read) {
    TAVO_ERR_SET(ERR_READ_FAILED);
    return -1;
  }
  std::string backup = std::string(szKeyFile) + "@" + std::to_string(static_cast<long>(time(nullptr)));
  // A backup that cannot be written does not stop the change: the new key is what was asked for.
  if (!WriteNew(backup, content)) TAVO_LOG(LOG_ERR, "fail to cp %s to %s %m", szKeyFile, backup.c_str());
  return 0;
}

int KeyFileInstall(const char *szKeyFile, const std::string &content,
                   const std::function<bool(const std::string &)> &check) {
  std::string work = TempNameBeside(szKeyFile);
  if (!WriteNew(work, content)) return -1;
  if ((check && !check(work)) || KeyFileBackup(szKeyFile) < 0) {
    unlink(work.c_str());
    return -1;
  }
  if (TAVOBeneathRename(nullptr, work.c_str(), szKeyFile) != 0) {
    unlink(work.c_str());
    return -1;
  }
  return 0;
}

}  // namespace tavo::enc
