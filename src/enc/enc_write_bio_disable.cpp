/* Write-bio off on the md RAID devices under a share's volume before eCryptfs goes on top. */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include <tavo/root.h>
#include <tavo/space.h>
#include <tavo/support.h>
#include <tavo/volume.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

namespace {
// Three bits, 0x40, 0x08 and 0x04; a device qualifies when its type has at least one of them, so
// 0x08 passes and 0x03 does not.
constexpr unsigned kWriteBioDevices = 0x4C;
}

// Returns 0 at once on a USB station, even before the path is checked. Otherwise it goes from
// share to volume to the volume's devices and writes "0" to each qualifying one, such as
// /sys/block/md2/md/writebio for number 2.
extern "C" TAVO_EXPORT int TAVOShareEncWriteBioDisable(const char *szSharePath) {
  TAVO_C_GUARD(-1, {
    if (VESKCIsUSBStation()) return 0;
    TAVO_CHECK_PTR(szSharePath, -1);
    char volPath[4096];
    if (TAVOShareVolPathGet(szSharePath, volPath, 4095) < 0) {
      TAVO_LOG(LOG_ERR, "can't get volume path of share:[%s] ", szSharePath);
      return -1;
    }
    PTAVOSPACEINFO info = nullptr;
    if (TAVOSpaceInfoFilter(volPath, &info) < 0 || !info) {
      TAVO_LOG(LOG_ERR, "Failed to get space info of path[%s]", volPath);
      return -1;
    }
    std::unique_ptr<TAVOSPACEINFO, void (*)(PTAVOSPACEINFO)> hold(info, TAVOSpaceInfoFree);
    for (size_t i = 0; info->pDevices && i < info->nDevices; ++i) {
      const TAVOSPACEDEV &dev = info->pDevices[i];
      if (!(dev.devType & kWriteBioDevices) || dev.mdNumber < 0) continue;
      std::string sysFile = "/sys/block/md" + std::to_string(dev.mdNumber) + "/md/writebio";
      std::string file = tavo::RootPath(sysFile);
      int fd = open(file.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) {
        // A device without this switch is passed over. Other open errors end the call, and devices
        // already switched stay off.
        if (errno == ENOENT) continue;
        TAVO_LOG(LOG_ERR, "Failed to open %s (%m)", sysFile.c_str());
        TAVO_ERR_SET(ERR_OPEN_FAILED);
        return -1;
      }
      // A failed write is only logged, so a return of 0 does not prove that every device was
      // switched.
      if (write(fd, "0", 1) != 1) TAVO_LOG(LOG_ERR, "Failed to write %s (%m)", sysFile.c_str());
      close(fd);
    }
    return 0;
  })
}
