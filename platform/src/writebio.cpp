/* Storage-space information, the least the write-bio switch needs: which md RAID devices lie
 * under a volume. A volume mounted from /dev/mdN is the RAID device mdN; a sandbox may list
 * devices per volume in its space table instead (it wins when it names the volume). */
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <tavo/errors.h>
#include <tavo/root.h>
#include <tavo/space.h>
#include <tavo/volume.h>

namespace {

bool MdNumber(const std::string &name, int &number) {
  if (name.rfind("md", 0) != 0 || name.size() < 3) return false;
  char *end = nullptr;
  long n = strtol(name.c_str() + 2, &end, 10);
  if (*end || n < 0 || n > 100000) return false;
  number = static_cast<int>(n);
  return true;
}

void AddDevice(std::vector<TAVOSPACEDEV> &devs, const std::string &name, unsigned type) {
  TAVOSPACEDEV dev{};
  snprintf(dev.szName, sizeof(dev.szName), "%s", name.c_str());
  dev.mdNumber = -1;
  MdNumber(name, dev.mdNumber);
  dev.devType = type;
  devs.push_back(dev);
}

/* Lines "<system mount path> <device> <type flags>" of the sandbox's space table. */
bool FromTable(const std::string &sysVolPath, std::vector<TAVOSPACEDEV> &devs) {
  std::ifstream in(tavo::RootPath(TAVO_SPACE_TABLE));
  if (!in) return false;
  bool named = false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string vol, dev, type;
    if (!(fields >> vol >> dev) || vol[0] == '#') continue;
    if (vol != sysVolPath) continue;
    named = true;
    fields >> type;
    AddDevice(devs, dev, type.empty() ? TAVO_SPACE_DEV_RAID : static_cast<unsigned>(strtoul(type.c_str(), nullptr, 0)));
  }
  return named;
}

}  // namespace

extern "C" TAVO_EXPORT int TAVOSpaceInfoFilter(const char *szVolPath, PTAVOSPACEINFO *ppInfo) {
  if (!szVolPath || !ppInfo) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  TAVOVOLINFO vol;
  if (TAVOMountVolInfoGet(szVolPath, &vol) < 0) return -1;
  std::vector<TAVOSPACEDEV> devs;
  if (!FromTable(tavo::RootStrip(vol.szMountPath), devs)) {
    std::string dev = vol.szDevice;
    if (dev.rfind("/dev/", 0) == 0) {
      std::string name = dev.substr(5);
      int n;
      if (MdNumber(name, n)) AddDevice(devs, name, TAVO_SPACE_DEV_RAID);
    }
  }
  auto *info = static_cast<PTAVOSPACEINFO>(calloc(1, sizeof(TAVOSPACEINFO)));
  if (!info) {
    VESKCErrSet(ERR_OUT_OF_MEMORY);
    return -1;
  }
  snprintf(info->szVolPath, sizeof(info->szVolPath), "%s", vol.szMountPath);
  if (!devs.empty()) {
    info->pDevices = static_cast<TAVOSPACEDEV *>(calloc(devs.size(), sizeof(TAVOSPACEDEV)));
    if (!info->pDevices) {
      free(info);
      VESKCErrSet(ERR_OUT_OF_MEMORY);
      return -1;
    }
    memcpy(info->pDevices, devs.data(), devs.size() * sizeof(TAVOSPACEDEV));
    info->nDevices = devs.size();
  }
  *ppInfo = info;
  return 0;
}

extern "C" TAVO_EXPORT void TAVOSpaceInfoFree(PTAVOSPACEINFO pInfo) {
  if (!pInfo) return;
  free(pInfo->pDevices);
  free(pInfo);
}
