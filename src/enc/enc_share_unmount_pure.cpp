/* Locking the encrypted share of a record: notifications and the record's flag. */
#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

// Returns 0 without notifying when the share is unencrypted or already locked, so a repeated call
// changes nothing. Once Open succeeds, Post follows Pre even when the action fails. The flag
// changes only in the caller's record; TAVOShareEncShareUnmount saves it separately through
// TAVOShareUpdateByName.
extern "C" TAVO_EXPORT int TAVOShareEncShareUnmountPure(PTAVOSHARE pShare) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    if (!VESKShareNameGet(pShare) || !VESKSharePathGet(pShare)) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    int encryption = 0, locked = 0;
    if (VESKShareIsEncryptionGet(pShare, &encryption) < 0) return -1;
    if (VESKShareIsEncryptedGet(pShare, &locked) < 0) return -1;
    if (!encryption || locked) return 0;

    MountActionNotice notice("unmount", "encrypt");
    if (!notice.Open(pShare)) return -1;
    notice.Pre();
    int result = TAVOShareEncShareUnmountAction(VESKSharePathGet(pShare));
    if (result == 0 && VESKShareIsEncryptedSet(pShare, 1) < 0) result = -1;
    notice.Post(result);
    return result;
  })
}
