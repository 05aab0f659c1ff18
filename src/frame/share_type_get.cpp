/*
 * Derives one share type from three look-ups on the record: encryption, auto-decrypt and cloud.
 * Auto-decrypt only chooses between the two encryption types.
 */
#include <tavoshare.h>

#include "frame/report.h"

extern "C" TAVO_EXPORT int TAVOShareTypeGet(const TAVOSHARE *pShare, unsigned int *type) {
  TAVO_CHECK_ARG_TEXT(nullptr != pShare, "((void *)0) != pShare", -1);
  TAVO_CHECK_ARG_TEXT(nullptr != type, "NULL != type", -1);
  int isEncryption = 0;
  int isAutoDecrypt = 0;
  if (VESKShareIsEncryptionGet(pShare, &isEncryption) < 0) return -1;
  if (VESKShareIsAutoDecryptGet(pShare, &isAutoDecrypt) < 0) return -1;
  int isCloud = VESKShareIsCirrelShare(pShare);
  // The last check before *type is written, so a failed look-up leaves the caller's value as it
  // was.
  if (isCloud < 0) return -1;
  // An encryption share is never reported as cloud-tiered.
  if (isEncryption) {
    *type = isAutoDecrypt ? TAVO_SHARE_TYPE_ENC_AUTO : TAVO_SHARE_TYPE_ENC_MANUAL;
  } else {
    *type = isCloud ? TAVO_SHARE_TYPE_CLOUD : TAVO_SHARE_TYPE_NORMAL;
  }
  return 0;
}
