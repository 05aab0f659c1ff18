/* Whether a subscriber could put a hold on a share. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavoshare/holds.h>

// Answers 1 when the share is free or already held by szWho, else 0. A hold that could not be read
// also gives 0, so an unknown state never permits a registration.
int ShareAttrReadOnlyCanRegShare(const TAVOSHARE *pShare, const char *szWho, char **pszMsg) {
  bool isFree = false;
  tavo::attr::JsonPtr readOnly(ShareAttrReadOnlyRead(pShare, &isFree));
  if (!readOnly) return isFree ? 1 : 0;
  return ShareAttrReadOnlyCheck(readOnly.get(), szWho, pszMsg) >= 0 ? 1 : 0;
}

extern "C" TAVO_EXPORT int TAVOShareAttrReadOnlyCanReg(const char *szShareName, const char *szWho, char **pszMsg) {
  TAVO_CHECK_ARG(((void *)0) != szShareName, 0);
  // The check may store a strdup copy here, which would overwrite a pointer already present.
  TAVO_CHECK_ARG((NULL == pszMsg || NULL == *pszMsg), 0);
  TAVO_C_GUARD(0, {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return 0;
    tavo::SharePtr share(raw);
    return ShareAttrReadOnlyCanRegShare(share.get(), szWho, pszMsg);
  })
}
