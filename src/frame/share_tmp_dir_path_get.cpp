/*
 * Writes the path of a share's temporary folder to the caller's buffer: for "/volume1/a" that is
 * "/volume1/a/@tmp" on a cloud share and "/volume1/a/@eaDir/@tmp" on others.
 */
#include <tavo/str.h>
#include <tavoshare.h>

#include "frame/report.h"

extern "C" TAVO_EXPORT int TAVOShareTmpDirPathGet(const TAVOSHARE *pShare, char *szTmpDirPath, size_t cbTmpDirPath) {
  TAVO_CHECK_ARG_TEXT(nullptr != pShare, "((void *)0) != pShare", -1);
  TAVO_CHECK_ARG_TEXT(nullptr != szTmpDirPath, "((void *)0) != szTmpDirPath", -1);
  TAVO_CHECK_ARG_TEXT(0 < cbTmpDirPath, "0 < cbTmpDirPath", -1);
  int isCloud = VESKShareIsCirrelShare(pShare);
  // A negative answer would count as true in the choice below, so it has to leave here first.
  if (isCloud < 0) return -1;
  const char *path = pShare->path ? pShare->path : "";
  // A cloud share keeps its temporary folder inside itself; others keep it with their metadata.
  int written = isCloud ? VESKCStrSnprintf(szTmpDirPath, cbTmpDirPath, "%s/%s", path, "@tmp")
                        : VESKCStrSnprintf(szTmpDirPath, cbTmpDirPath, "%s/%s/%s", path, "@eaDir", "@tmp");
  return written < 0 ? -1 : 0;
}
