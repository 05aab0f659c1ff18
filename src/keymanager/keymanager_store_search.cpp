/* Finding the locations that hold this machine's key store. */
#include <tavo/file.h>
#include <tavo/share.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

// Share paths are gathered first, leaving out those matched as encrypted, and then each is probed
// for a store file named by the machine's UUID. The system location is probed ahead of them, so it
// comes first for callers that take the front entry. Finding nothing gives 0 with an empty list.
TAVO_EXPORT int TAVOShareKeyStoreSearch(std::list<std::string> &locations) {
  TAVO_KM_GUARD(-1, {
    std::string uuid = TAVOShareMachineUuidGet();
    if (uuid.empty()) return -1;
    std::list<std::string> candidates;
    bool listed = ForEachShare([&](const TAVOSHARE &share) {
      const char *path = VESKSharePathGet(&share);
      if (path && *path && !TAVOShareDBEnumTypeMatched(&share, TAVO_SHARE_ENUM_TYPE_ENCRYPTION)) candidates.push_back(path);
    });
    if (!listed) return -1;
    locations.clear();
    if (VESKCFileExist(StoreFilePath(kSystemLocation, uuid).c_str())) locations.push_back(kSystemLocation);
    for (const std::string &candidate : candidates)
      if (VESKCFileExist(StoreFilePath(candidate, uuid).c_str())) locations.push_back(candidate);
    return 0;
  })
}
