/* Replacing an attribute file whole: a reader sees the old file or the new one, never a part. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

/* Makes the rename itself durable; a failure here loses nothing already written. */
void SyncFolderOf(const std::string &path) {
  std::vector<char> copy(path.begin(), path.end());
  copy.push_back('\0');
  int fd = open(dirname(copy.data()), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    fsync(fd);
    close(fd);
  }
}

}  // namespace

extern "C" TAVO_EXPORT int ShareAttrConfigDump(const char *szPath, struct json_object *pValueObj) {
  TAVO_CHECK_ARG(((void *)0) != szPath, -1);
  TAVO_CHECK_ARG('\0' != *szPath, -1);
  TAVO_CHECK_ARG(NULL != pValueObj, -1);
  TAVO_C_GUARD(-1, {
    std::string tmpl = std::string(szPath) + ".XXXXXX";
    std::vector<char> tmp(tmpl.begin(), tmpl.end());
    tmp.push_back('\0');
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
      TAVO_ERR_SET(ERR_OPEN_FAILED);
      return -1;
    }
    // mkstemp makes the file 0600; readers of the store run as other users too.
    if (fchmod(fd, 0644) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", tmp.data());
    // The descriptor stays open through the write so the data can be synced before the rename.
    bool written = json_object_to_fd(fd, pValueObj, JSON_C_TO_STRING_PLAIN) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) written = false;
    if (!written) {
      unlink(tmp.data());
      TAVO_ERR_SET(ERR_WRITE_FAILED);
      return -1;
    }
    if (rename(tmp.data(), szPath) != 0) {
      unlink(tmp.data());
      TAVO_ERR_SET(ERR_RENAME_FAILED);
      return -1;
    }
    SyncFolderOf(szPath);
    return 0;
  })
}
