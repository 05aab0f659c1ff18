/* The share salt, the fixed key salt and the password rule. */
#include <string.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

#ifndef TAVO_KEY_SALT
#error "TAVO_KEY_SALT must be defined by the build"
#endif

using namespace tavo::enc;

// Derives a share's salt by running crypt on its name with the build's fixed salt, so equal names
// give equal salts and a rename calls for rewrapping the key files; the password rule stands here
// too.
extern "C" TAVO_EXPORT int TAVOShareEncKeySaltGet(const char *szShareName, char *szSalt, size_t cbSalt) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szShareName, -1);
    TAVO_CHECK_ARG('\0' != *szShareName, -1);
    TAVO_CHECK_PTR(szSalt, -1);
    TAVO_CHECK_ARG(0 < cbSalt, -1);
    SecretBuf salt;
    if (!Crypt(szShareName, TAVO_KEY_SALT, salt)) return -1;
    snprintf(szSalt, cbSalt, "%s", salt.c_str());
    return 0;
  })
}

extern "C" TAVO_EXPORT const char *TAVOShareEncExportKeySaltGet(void) { return TAVO_KEY_SALT; }

// Counts bytes, not characters: 8 and 64 pass, 7 and 65 fail.
extern "C" TAVO_EXPORT int TAVOShareEncIsValidPassword(const char *szPassword) {
  if (!szPassword) return 0;
  size_t len = strlen(szPassword);
  if (len < 8 || len > 64) return 0;
  return strpbrk(szPassword, "=,") == nullptr ? 1 : 0;
}
