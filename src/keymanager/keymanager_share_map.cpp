/* The map from encrypted shares' UUIDs to their names, for boot-time mounting and reset. */
#include <tavo/share.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

namespace {

int AddEncryptedShare(const TAVOSHARE *pShare, void *pContext) {
  auto &map = *static_cast<std::map<std::string, std::string> *>(pContext);
  try {
    int encrypted = 0;
    char uuid[37];
    if (VESKShareIsEncryptionGet(pShare, &encrypted) == 0 && encrypted &&
        TAVOShareUuidGet(pShare, uuid, sizeof uuid) == 0)
      map.emplace(uuid, VESKShareNameGet(pShare));
  } catch (...) {
    // A share that cannot be added is skipped like one without a readable UUID.
  }
  return 1;
}

}  // namespace

TAVO_EXPORT int TAVOShareEncShareUuidMapBuild(std::map<std::string, std::string> &uuidToName) {
  tavo::SzListPtr list(VESKCSzListAlloc(1024));
  if (!list) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  PVESKSZLIST raw = list.release();
  TAVOSHARE_ENUM_FILTER filter = {AddEncryptedShare, &uuidToName};
  int rc = VESKShareEnum(&raw, &filter);
  list.reset(raw);
  if (rc < 0) {
    TAVO_LOG_ERR(LOG_ERR, "failed to enum");
    return -1;
  }
  return 0;
}
