/* The map from encrypted shares' UUIDs to their names, for boot-time mounting and reset. */
#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

TAVO_EXPORT int TAVOShareEncShareUuidMapBuild(std::map<std::string, std::string> &uuidToName) {
  bool listed = tavo::km::ForEachShare([&](const TAVOSHARE &share) {
    int encrypted = 0;
    char uuid[37];
    // Plain shares and shares whose UUID cannot be read are skipped.
    if (VESKShareIsEncryptionGet(&share, &encrypted) == 0 && encrypted && TAVOShareUuidGet(&share, uuid, sizeof uuid) == 0)
      uuidToName.emplace(uuid, VESKShareNameGet(&share));
  });
  return listed ? 0 : -1;
}
