// Whether a share is an ACL share: by record, by name and by a path inside it.
#include <strings.h>

#include <cstring>
#include <string>

#include <tavo/file.h>
#include <tavo/root.h>
#include <tavo/volume.h>
#include <tavoshare/acl.h>
#include <unistd.h>

#include "acl/acl_internal.h"

int ShareIsAclShare(const char *szName, const char *szPath) {
  TAVO_CHECK_ARG_TEXT(szName, "((void *)0) != szName", 0);
  TAVO_CHECK_ARG(NULL != szPath, 0);

  TAVOVOLINFO volume;
  if (TAVOMountVolInfoGet(szPath, &volume) != 0) return 0;
  // A share being created has no folder yet: its volume answers for it.
  const char *probe = VESKCFileExist(szPath) == 1 ? szPath : volume.szMountPath;
  if (TAVOACLIsSupport(probe, -1, TAVO_ACL_SUPPORT_VOLUME) != 1) return 0;
  if (strcasecmp(szName, "surveillance") == 0) return 0;
  int locType = VESKShareLocTypeGet(szPath);
  return locType != TAVO_LOC_UNKNOWN && locType != TAVO_LOC_EXTERNAL_DISK ? 1 : 0;
}

namespace {
// The share a path belongs to: the component after "/volumeN/" of the root-stripped path, or
// the whole string when the path has no such shape. The error set for an odd shape is only a
// note for the caller; the answer comes from the shared check alone.
std::string ShareNameOfPath(const char *szPath) {
  std::string whole;
  if (szPath[0] == '/') {
    whole = szPath;
  } else {
    char cwd[4096];
    whole = getcwd(cwd, sizeof cwd) ? cwd : szPath;
  }
  std::string stripped = tavo::RootStrip(whole);
  if (stripped.compare(0, 7, "/volume") != 0) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return stripped;
  }
  size_t slash = stripped.find('/', 1);
  if (slash == std::string::npos) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return stripped;
  }
  size_t end = stripped.find('/', slash + 1);
  return stripped.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
}
}  // namespace

extern "C" {

int TAVOShareIsSupportAcl(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(0, {
    if (!pShare) return ShareIsAclShare(nullptr, nullptr);  // logs and sets the argument error
    return ShareIsAclShare(VESKShareNameGet(pShare), VESKSharePathGet(pShare));
  })
}

int TAVOShareIsSupportAclByName(const char *szShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_ARG_TEXT(szShare, "((void *)0) != szShare", -1);
    PTAVOSHARE raw = nullptr;
    if (TAVOShareGet(szShare, &raw) != 0) return 0;
    tavo::SharePtr share(raw);
    return ShareIsAclShare(VESKShareNameGet(share.get()), VESKSharePathGet(share.get()));
  })
}

int TAVOShareIsSupportAclByPath(const char *szPath) {
  TAVO_C_GUARD(0, {
    TAVO_CHECK_ARG_TEXT(szPath, "((void *)0) != szPath", 0);
    std::string name = ShareNameOfPath(szPath);
    return ShareIsAclShare(name.c_str(), szPath);
  })
}

}  // extern "C"
