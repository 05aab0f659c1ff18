/* Replacing an attribute file whole: a reader sees the old file or the new one, never a part. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

/* A new file with a name of its own beside the target (mkostemp's six random characters),
 * made in the open folder so no link on the way is followed. -1 with name empty on failure. */
int CreateTemporary(const tavo::attr::AttrFolder &folder, const std::string &target, std::string &name) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char random[6];
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) break;
    name = target + ".";
    for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
    int fd = folder.Open(name, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd >= 0 || errno != EEXIST) {
      if (fd < 0) name.clear();
      return fd;
    }
  }
  name.clear();
  return -1;
}

}  // namespace

namespace tavo::attr {

int DumpInFolder(const AttrFolder &folder, const std::string &name, json_object *pValueObj) {
  std::string tmp;
  int fd = CreateTemporary(folder, name, tmp);
  if (fd < 0) {
    TAVO_ERR_SET(ERR_OPEN_FAILED);
    return -1;
  }
  // Made 0600 like mkstemp's files; readers of the store run as other users too.
  if (fchmod(fd, 0644) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", folder.PathOf(tmp).c_str());
  // The descriptor stays open through the write so the data can be synced before the rename.
  bool written = json_object_to_fd(fd, pValueObj, JSON_C_TO_STRING_PLAIN) == 0 && fsync(fd) == 0;
  if (close(fd) != 0) written = false;
  if (!written) {
    unlinkat(folder.fd(), tmp.c_str(), 0);
    TAVO_ERR_SET(ERR_WRITE_FAILED);
    return -1;
  }
  if (renameat(folder.fd(), tmp.c_str(), folder.fd(), name.c_str()) != 0) {
    unlinkat(folder.fd(), tmp.c_str(), 0);
    TAVO_ERR_SET(ERR_RENAME_FAILED);
    return -1;
  }
  // Makes the rename itself durable; a failure here loses nothing already written.
  fsync(folder.fd());
  return 0;
}

}  // namespace tavo::attr

extern "C" TAVO_EXPORT int ShareAttrConfigDump(const char *szPath, struct json_object *pValueObj) {
  TAVO_CHECK_ARG(((void *)0) != szPath, -1);
  TAVO_CHECK_ARG('\0' != *szPath, -1);
  TAVO_CHECK_ARG(NULL != pValueObj, -1);
  TAVO_C_GUARD(-1, {
    tavo::attr::AttrFolder folder(szPath);
    if (!folder.ok()) {
      if (VESKCErrGet() != ERR_SYMLINK) TAVO_ERR_SET(ERR_OPEN_FAILED);
      return -1;
    }
    return tavo::attr::DumpInFolder(folder, folder.leaf(), pValueObj);
  })
}
