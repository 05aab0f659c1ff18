/*
 * Asks the library where a new share would go, and words the errors of a failed creation.
 * NewSharePath looks up the volume first, since the path is built from its real path, and sets the
 * caller's string only on success. CreateFailed depends on the library's last error, so it has to
 * be called right after the creation that failed.
 */
#include "new_share_path.h"

#include <tavoshare.h>

namespace tavocli {

int NewSharePath(const Context &ctx, const std::string &volume, const std::string &name, std::string &path) {
  TAVOSHAREVOLUME vol{};
  if (TAVOShareVolumeGet(volume.c_str(), &vol) < 0) return Fail(ctx, "no volume " + volume + " exists");
  tavo::SharePtr share(TAVOShareAlloc(nullptr));
  char buf[4096];
  // The order matters: the name can be set only on an allocated share, and the path is made from
  // that name. Only a result of 1 counts as success, so 0 fails as well as a negative value.
  if (!share || VESKShareNameSet(share.get(), name.c_str()) < 0 ||
      TAVOShareGetNewSharePath(share.get(), vol.szRealPath, buf, sizeof(buf)) != 1)
    return Fail(ctx, "cannot make the path of " + name + " on " + volume);
  path = buf;
  return 0;
}

int CreateFailed(const Context &ctx, const std::string &volume, const std::string &name) {
  switch (VESKCErrGet()) {
    case ERR_SHARE_EXISTS: return Fail(ctx, "a share named " + name + " exists already");
    case ERR_BAD_SHARE_NAME: return Fail(ctx, "'" + name + "' is not a valid share name");
    case ERR_PATH_EXISTS: return Fail(ctx, "a folder " + name + " exists already on " + volume);
    case ERR_VOLUME_READ_ONLY: return Fail(ctx, "the volume " + volume + " is read-only");
    case ERR_VOLUME_INFO_FAILED: return Fail(ctx, "no volume " + volume + " exists");
    case ERR_NO_SPACE: return Fail(ctx, "no space left on " + volume);
    case ERR_READ_ONLY_HELD: return Fail(ctx, name + " is held read-only");
    default: return Fail(ctx, "cannot create share " + name);
  }
}

}  // namespace tavocli
