// Whether a share record may be written to the share database. Reads only and logs nothing:
// callers decide what to say about a refused record.
#include <cstring>
#include <string>

#include <tavo/support.h>
#include <tavo/volume.h>
#include <tavoshare/acl.h>
#include <tavoshare/validate.h>

#include "frame/report.h"

// Service share names are a platform table kept with the service links. A platform built
// without that table knows no service shares; the weak reference lets validation link there.
#if __has_include(<tavo/services.h>)
#include <tavo/services.h>
#else
extern "C" int VESKShareIsServiceShareName(const char *szName) __attribute__((weak));
#endif

namespace {

int IsServiceShareName(const char *name) {
#if __has_include(<tavo/services.h>)
  return VESKShareIsServiceShareName(name);
#else
  return VESKShareIsServiceShareName ? VESKShareIsServiceShareName(name) : 0;
#endif
}

struct Flags {
  int aclStatus = 0, encryption = 0, encrypted = 0, autoDecrypt = 0, winShare = 0, skipSmbPerm = 0;
};

// In this order; the first failed read ends validation with its own code.
bool ReadFlags(const TAVOSHARE *share, Flags &f) {
  return VESKShareACLStatusGet(share, &f.aclStatus) >= 0 && VESKShareIsEncryptionGet(share, &f.encryption) >= 0 &&
         VESKShareIsEncryptedGet(share, &f.encrypted) >= 0 && VESKShareIsAutoDecryptGet(share, &f.autoDecrypt) >= 0 &&
         VESKShareIsWinShareGet(share, &f.winShare) >= 0 && VESKShareIsSkipSmbPermGet(share, &f.skipSmbPerm) >= 0;
}

int Fail(int code, int line) {
  VESKCErrSetEx(code, __FILE_NAME__, line);
  return -1;
}
#define FAIL(code) Fail((code), __LINE__)

// A service share outside an internal volume lives only on USB volumes of models that have them.
int ServiceShareOutsideInternal(int locType) {
  if (locType == TAVO_LOC_USB_VOLUME && VESKCSupportGet("support_usb_volume")) return 0;
  return FAIL(ERR_BAD_SHARE_PATH);
}

int Validate(const TAVOSHARE *pShare) {
  if (!pShare) return FAIL(ERR_INVALID_ARGUMENT);
  const char *name = VESKShareNameGet(pShare);
  const char *path = VESKSharePathGet(pShare);
  if (!name || !path) return FAIL(ERR_INVALID_ARGUMENT);

  int missing = 0;
  if (VESKShareIsMissingGet(pShare, &missing) < 0) return -1;
  if (missing) return 0;  // its volume is gone; the record must stay storable as it is

  // One look-up answers for the volume, its type, its location and its share folder: the volume
  // holding the path is mounted at its own mount path by definition.
  TAVOVOLINFO volume;
  if (TAVOMountVolInfoGet(path, &volume) != 0) return FAIL(ERR_BAD_SHARE_PATH);
  int fsType = volume.fsType;
  if (fsType == TAVO_FSTYPE_UNKNOWN) return FAIL(ERR_BAD_SHARE_PATH);

  int locType = volume.locType;
  if (locType == TAVO_LOC_UNKNOWN) return FAIL(ERR_INVALID_ARGUMENT);

  Flags f;
  if (!ReadFlags(pShare, f)) return -1;

  if (VESKShareIsShareName(name) == 0) return FAIL(ERR_BAD_SHARE_NAME);

  // An exported external disk is its own share folder; everywhere else the folder is the
  // volume's share location, a slash and the name.
  if (locType != TAVO_LOC_EXTERNAL_DISK) {
    std::string expected = std::string(volume.szMountPath) + "/" + name;
    if (expected != path) return FAIL(ERR_BAD_SHARE_PATH);
  }

  if (f.aclStatus && TAVOShareIsSupportAcl(pShare) == 0) return FAIL(ERR_ACL_NOT_SUPPORTED);
  if (f.winShare && !f.aclStatus) return FAIL(ERR_INVALID_ARGUMENT);
  if (f.skipSmbPerm && !(f.aclStatus && f.winShare)) return FAIL(ERR_INVALID_ARGUMENT);

  if (f.encryption) {
    if (locType == TAVO_LOC_INTERNAL) return 0;
    if (locType != TAVO_LOC_USB_VOLUME || (fsType != TAVO_FSTYPE_EXT3 && fsType != TAVO_FSTYPE_EXT4))
      return FAIL(ERR_NOT_ENCRYPTED);
    if (IsServiceShareName(name) == 0) return 0;
    return ServiceShareOutsideInternal(locType);
  }

  if (f.autoDecrypt) return FAIL(ERR_INVALID_ARGUMENT);
  if (f.encrypted) return FAIL(ERR_INVALID_ARGUMENT);
  if (IsServiceShareName(name) == 0 || locType == TAVO_LOC_INTERNAL) return 0;
  return ServiceShareOutsideInternal(locType);
}

}  // namespace

extern "C" int TAVOShareValidate(const TAVOSHARE *pShare) {
  TAVO_C_GUARD(-1, { return Validate(pShare); })
}
