/* The snapshot plug-ins: "share"/"share_snapshot". */
#include <tavo/snapshot.h>

#include <tavo/errors.h>

#include <string>

#include "guard.h"

extern "C" {

// Runs the "share_snapshot" plug-ins around a snapshot operation. A caller gets a handle from
// Init, passes it to Action, which sets the arguments describing the share, the snapshots and the
// outcome before it runs the plug-ins, and hands it to Exit at the end.
int TAVOShareSnapshotPluginInit(PVESKPLUGIN *ppPlugin) {
  if (!ppPlugin) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  return VESKPluginSDKInit("share", "share_snapshot", ppPlugin);
}

int TAVOShareSnapshotPluginAction(int action, PVESKPLUGIN pPlugin, const TAVOSHARE *pShare, int flags,
                                  const VESKSZLIST *pSnaps, const char *szOperation, int result) {
  PLATFORM_GUARD_BEGIN
  if (!pPlugin || !pShare || !szOperation) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::string snaps;
  // The names are joined with commas, so "a" and "b" become "a,b". A NULL or empty list gives an
  // empty SNAPSHOTS argument, which is still set.
  for (size_t i = 0; pSnaps && i < VESKCSzListCount(pSnaps); ++i) {
    if (i) snaps += ",";
    snaps += VESKCSzListGet(pSnaps, i);
  }
  if (VESKPluginSetArg(pPlugin, "SHARE_NAME", VESKShareNameGet(pShare)) < 0 ||
      VESKPluginSetArg(pPlugin, "SHARE_PATH", VESKSharePathGet(pShare)) < 0 ||
      VESKPluginSetArg(pPlugin, "SNAPSHOTS", snaps.c_str()) < 0 ||
      VESKPluginSetArg(pPlugin, "OPERATION", szOperation) < 0 ||
      VESKPluginSetArgByInt(pPlugin, "FLAGS", flags) < 0 || VESKPluginSetArgByInt(pPlugin, "RESULT", result) < 0)
    return -1;
  return VESKPluginAction(action, pPlugin) < 0 ? -1 : 0;
  PLATFORM_GUARD_END(-1)
}

void TAVOShareSnapshotPluginExit(PVESKPLUGIN pPlugin) {
  if (pPlugin) VESKPluginExit(pPlugin);
}

}  // extern "C"
