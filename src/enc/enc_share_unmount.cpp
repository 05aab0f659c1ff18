/* Locking an encrypted share by name: unmount, save the record, record the event. */
#include <tavo/log.h>
#include <tavoshare/update.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

namespace {

constexpr unsigned kEventUnmounted = 0x11800D24;
constexpr unsigned kEventUnmountFailed = 0x11800D25;

/* Applied to the record read under the lock, so no concurrent change is lost. */
int MarkLocked(PTAVOSHARE pShare, void *) { return VESKShareIsEncryptedSet(pShare, 1); }

int Unmount(const char *szShareName) {
  tavo::SharePtr share = tavo::enc::LoggedShareGet(szShareName);
  if (!share) return -1;
  int encryption = 0, locked = 0;
  if (VESKShareIsEncryptionGet(share.get(), &encryption) < 0) return -1;
  if (VESKShareIsEncryptedGet(share.get(), &locked) < 0) return -1;
  if (!encryption) {
    TAVO_ERR_SET(ERR_NOT_ENCRYPTED);
    return -1;
  }
  if (locked) return 0;
  if (TAVOShareEncShareUnmountPure(share.get()) < 0) return -1;
  if (TAVOShareUpdateByName(szShareName, MarkLocked, nullptr) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "TAVOShareUpdate(%s) failed,", szShareName);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareEncShareUnmount(const char *szShareName) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szShareName, -1);
    TAVO_CHECK_ARG('\0' != *szShareName, -1);
    int result = Unmount(szShareName);
    {
      tavo::ErrorStateSaver keep;
      TAVOLogSet1(2, result == 0 ? 1 : 3, result == 0 ? kEventUnmounted : kEventUnmountFailed, szShareName, "", "", "");
    }
    return result;
  })
}
