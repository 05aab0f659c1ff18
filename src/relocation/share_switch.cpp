// Switching btrfs compression on or off for an existing share: the compression property is set
// on (or removed from) every folder of the share's subvolume, so that what is written
// afterwards is compressed (or not). Existing data is not rewritten.
//
// The walk holds a descriptor per folder level and opens each folder below with O_NOFOLLOW, so
// a link planted in the share is never followed and a folder swapped for a link meanwhile is
// skipped; it stays on the share's file system (a mount point inside, like a nested subvolume,
// is not entered) and reaches each folder after its contents, the top folder last. Its state
// is the walk's own, so threads can switch different shares at the same time.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <tavo/btrfs.h>
#include <tavo/kvfile.h>
#include <tavo/root.h>
#include <tavoshare/args.h>
#include <tavoshare/switch.h>

#include "frame/report.h"

namespace {

constexpr unsigned kProgressEvery = 4096;
constexpr size_t kValueSize = 8;  // the property is written as an 8-byte, zero-padded value

/* The unit's default algorithm: "zlib", "lzo" or "zstd"; anything else is "lzo". */
void DefaultAlgorithm(char (&value)[kValueSize]) {
  memset(value, 0, sizeof(value));
  char configured[kValueSize] = "";
  std::string conf = tavo::RootPath("/etc.defaults/tavoinfo.conf");
  if (VESKCFileGetKeyValue(conf.c_str(), "btrfs_default_compression", configured, sizeof(configured), 0) > 0 &&
      (!strcmp(configured, "zlib") || !strcmp(configured, "lzo") || !strcmp(configured, "zstd"))) {
    memcpy(value, configured, strlen(configured));
    return;
  }
  memcpy(value, "lzo", 3);
}

class CompressionWalk {
 public:
  CompressionWalk(bool remove, const char (&value)[kValueSize], TAVOPROGRESSCALLBACK pfnProgress)
      : remove_(remove), progress_(pfnProgress) {
    memcpy(value_, value, sizeof(value_));
  }

  /* false when the top folder cannot be walked. */
  bool Run(const char *szTop) {
    int fd = open(szTop, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      close(fd);
      return false;
    }
    dev_ = st.st_dev;
    Folder(fd);  // takes fd
    progress_(count_, 0, 0, nullptr);
    return true;
  }

 private:
  void Folder(int fd) {
    DIR *dir = fdopendir(fd);
    if (!dir) {
      close(fd);
      return;
    }
    while (struct dirent *de = readdir(dir)) {
      if (de->d_type != DT_DIR && de->d_type != DT_UNKNOWN) continue;
      if (!strcmp(de->d_name, ".") || !strcmp(de->d_name, "..")) continue;
      int sub = openat(dirfd(dir), de->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;  // not a folder (or a link), or unreadable
      struct stat st;
      if (fstat(sub, &st) != 0 || st.st_dev != dev_) {
        close(sub);
        continue;
      }
      Folder(sub);
    }
    Switch(dirfd(dir));
    closedir(dir);
  }

  void Switch(int fd) {
    // A folder that refuses the property is skipped.
    if (remove_) fremovexattr(fd, TAVO_BTRFS_COMPRESSION_XATTR);
    else fsetxattr(fd, TAVO_BTRFS_COMPRESSION_XATTR, value_, sizeof(value_), 0);
    if (++count_ == kProgressEvery) {
      progress_(count_, 0, 0, nullptr);
      count_ = 0;
    }
  }

  bool remove_;
  char value_[kValueSize];
  TAVOPROGRESSCALLBACK progress_;
  unsigned count_ = 0;
  dev_t dev_ = 0;
};

}  // namespace

int TAVOShareSwitch(const char *szName, TAVOPROGRESSCALLBACK pfnProgress, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    if (!szName) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    PTAVOSHARE raw = nullptr;
    if (TAVOShareGet(szName, &raw) != 0) {
      TAVO_ERR_SET(ERR_SHARE_NOT_FOUND);
      return -1;
    }
    tavo::SharePtr share(raw);
    int compression = pArgs ? TAVOShareArgsGetCompression(pArgs) : -1;
    if (compression != 0 && compression != 1) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (!share->path || TAVOBtrfsIsSubVol(share->path) != 1) {
      TAVO_ERR_SET(ERR_NOT_SUPPORTED);
      return -1;
    }
    int isCluster = 0;
    if (VESKShareIsClusterGet(share.get(), &isCluster) < 0) {
      TAVO_ERR_SET(ERR_OPERATION_FAILED);
      return -1;
    }
    if (isCluster) {
      TAVO_ERR_SET(ERR_NOT_SUPPORTED);
      return -1;
    }
    char value[kValueSize] = {};
    if (compression == 1) DefaultAlgorithm(value);
    if (!pfnProgress) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      TAVO_LOG_ERR(LOG_ERR, "Failed to switch %s", szName);
      return -1;
    }
    CompressionWalk walk(compression == 0, value, pfnProgress);
    if (!walk.Run(share->path)) {
      TAVO_ERR_SET(ERR_OPERATION_FAILED);
      TAVO_LOG_ERR(LOG_ERR, "Failed to switch %s", szName);
      return -1;
    }
    return 0;
  })
}
