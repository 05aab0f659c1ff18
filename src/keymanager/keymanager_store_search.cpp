/* Finding the locations that hold this machine's key store. */
#include <tavo/file.h>
#include <tavo/share.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

namespace {

int AddCandidate(const TAVOSHARE *pShare, void *pContext) {
  auto &candidates = *static_cast<std::list<std::string> *>(pContext);
  try {
    const char *path = VESKSharePathGet(pShare);
    if (path && *path && !TAVOShareDBEnumTypeMatched(pShare, TAVO_SHARE_ENUM_TYPE_ENCRYPTION)) candidates.push_back(path);
  } catch (...) {
    // A share that cannot be taken is no candidate.
  }
  return 1;
}

}  // namespace

TAVO_EXPORT int TAVOShareKeyStoreSearch(std::list<std::string> &locations) {
  TAVO_KM_GUARD(-1, {
    std::string uuid = TAVOShareMachineUuidGet();
    if (uuid.empty()) return -1;
    std::list<std::string> candidates;
    tavo::SzListPtr list(VESKCSzListAlloc(1024));
    if (!list) {
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      return -1;
    }
    PVESKSZLIST raw = list.release();
    TAVOSHARE_ENUM_FILTER filter = {AddCandidate, &candidates};
    int rc = VESKShareEnum(&raw, &filter);
    list.reset(raw);
    if (rc < 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to enum");
      return -1;
    }
    locations.clear();
    if (VESKCFileExist(StoreFilePath(kSystemLocation, uuid).c_str())) locations.push_back(kSystemLocation);
    for (const std::string &candidate : candidates)
      if (VESKCFileExist(StoreFilePath(candidate, uuid).c_str())) locations.push_back(candidate);
    return 0;
  })
}
