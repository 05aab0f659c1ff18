/*
 * Builds a share's path on a given volume: "/volume1//" and the name "data" give "/volume1/data".
 */
#include <cstring>

#include <tavo/str.h>
#include <tavoshare.h>

#include "frame/report.h"

extern "C" TAVO_EXPORT int TAVOShareGetNewSharePath(const TAVOSHARE *pShare, const char *szVolumePath, char *szBuf,
                                                    size_t cbBuf) {
  if (nullptr == szBuf || 0 == cbBuf || nullptr == pShare) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return 0;
  }
  VESKCStrlcpy(szBuf, szVolumePath ? szVolumePath : "", cbBuf);
  // The copy always leaves len below cbBuf, so cbBuf - len stays at least 1 for the append.
  size_t len = strlen(szBuf);
  while (len > 0 && szBuf[len - 1] == '/') szBuf[--len] = '\0';
  const char *name = pShare->name ? pShare->name : "";
  snprintf(szBuf + len, cbBuf - len, "/%s", name);
  return 1;
}
