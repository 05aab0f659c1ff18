/* Whether a subscriber holds a share. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavoshare/holds.h>

// Reads the share's hold and compares its subscriber with szWho. Only an exact match gives 1; a
// free share, another holder and a failed read all give 0.
extern "C" TAVO_EXPORT int TAVOShareAttrReadOnlyIsRegBy(const char *szShareName, const char *szWho) {
  TAVO_CHECK_ARG(((void *)0) != szWho, 0);
  TAVO_C_GUARD(0, {
    TAVOSHARE *raw = nullptr;
    if (!szShareName || TAVOShareGet(szShareName, &raw) < 0) return 0;
    tavo::SharePtr share(raw);
    bool isFree = false;
    tavo::attr::JsonPtr readOnly(ShareAttrReadOnlyRead(share.get(), &isFree));
    if (!readOnly) return 0;
    return ShareAttrReadOnlyCheck(readOnly.get(), szWho, nullptr) == 1 ? 1 : 0;
  })
}
