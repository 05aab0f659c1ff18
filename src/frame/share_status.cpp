/* Status and encryption texts sent to plug-ins. */
#include <cstdio>

#include <tavoshare.h>

#include "frame/report.h"

namespace {
// A status with none of these bits is "normal": 0x10 gives 0x10 & 0x2000F = 0, while 0x1 goes on
// to the later tests.
constexpr unsigned int kNonPlainMask = 0x2000F;
}

extern "C" TAVO_EXPORT int ShareStatusGet(unsigned int status, char *szBuf, size_t cbBuf) {
  const char *text = "other";
  if ((status & kNonPlainMask) == 0) {
    text = "normal";
  } else if (status & TAVO_SHARE_STATUS_ENCRYPTION) {
    // Encryption is tested before cold storage, so a share with both bits shows its encryption
    // state.
    text = (status & TAVO_SHARE_STATUS_LOCKED) ? "encrypt" : "decrypt";
  } else if (status & TAVO_SHARE_STATUS_COLD_STORAGE) {
    text = "cold-storage";
  }
  if (szBuf && cbBuf) snprintf(szBuf, cbBuf, "%s", text);
  return 0;
}

// Needs a usable buffer, where ShareStatusGet() skips the write and still returns 0.
extern "C" TAVO_EXPORT int EncryptionStatusGet(unsigned int status, char *szResult, size_t cbResult) {
  TAVO_CHECK_ARG_TEXT(nullptr != szResult, "((void *)0) != szResult", -1);
  TAVO_CHECK_ARG_TEXT(0 != cbResult, "0 != cbResult", -1);
  const char *text = "no";
  // The locked bit counts only together with the encryption bit; alone it still gives "no".
  if (status & TAVO_SHARE_STATUS_ENCRYPTION) text = (status & TAVO_SHARE_STATUS_LOCKED) ? "encrypted" : "decrypted";
  snprintf(szResult, cbResult, "%s", text);
  return 0;
}
