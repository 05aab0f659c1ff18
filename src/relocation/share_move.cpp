// Moving a share to another volume, or re-creating it on its own volume with new btrfs
// properties (the orchestration is share_relocation.cpp's).
#include <tavoshare/move.h>
#include <tavoshare/relocation.h>

#include "frame/report.h"
#include "relocation/share_relocation.h"

int TAVOShareCustomMove(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                        TAVOSHAREMOVER pfnMover, PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    tavo::move::Relocation move(szName, szDestVolume, pfnProgress, pUserData, pfnMover, pArgs);
    return move.Run();
  })
}

int TAVOShareMove(const char *szName, const char *szDestVolume, TAVOPROGRESSCALLBACK pfnProgress, void *pUserData,
                  PCTAVOSHAREARGS pArgs) {
  TAVO_C_GUARD(-1, {
    return tavo::move::RelocateChecked(szName, szDestVolume, pfnProgress, pUserData, pArgs, ShareCheckMountPointUnder,
                                       TAVOShareCustomMove);
  })
}
