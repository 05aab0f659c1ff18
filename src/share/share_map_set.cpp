/* The share right map: one section of file-service settings per share, for the services that
 * read it. Shares of external volumes are keyed by a GUID so that their settings follow the
 * volume rather than the name, with a pointer section under the name. */
#include "frame/report.h"

#include <tavoshare/map.h>
#include <tavo/file.h>
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/share_smb.h>
#include <tavo/support.h>
#include <tavo/volume.h>

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

constexpr const char *kMapFormat = "\t%s=%s\n";
constexpr size_t kHashSize = 1024;

/* Creates the map empty (0644) when it is missing; the INI calls need a file to change. */
bool EnsureMapFile(const std::string &mapPath) {
  if (access(mapPath.c_str(), F_OK) == 0) return true;
  int fd = open(mapPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    TAVO_LOG(LOG_ERR, "Failed to create %s, errno=%m", TAVO_SHARE_RIGHT_MAP);
    TAVO_ERR_SET(ERR_OPEN_FAILED);
    return false;
  }
  // The umask may have narrowed the mode; other services read this file.
  fchmod(fd, 0644);
  close(fd);
  return true;
}

bool SameText(const char *a, const char *b) { return a && b && strcmp(a, b) == 0; }

/* The hash calls may move the hash; the owner follows it. */
bool HashSet(tavo::SzHashPtr &hash, const char *key, const char *value) {
  PVESKSZHASH raw = hash.release();
  int ret = VESKCSzHashSetValue(&raw, key, value);
  hash.reset(raw);
  return ret == 0;
}

/* Above 0 when the section is in the map, 0 when it is not, below 0 on failure. A section
 * without keys counts as there: taken for absent, the add meant for a new section would fail
 * on it every time and the share's settings would never reach the map again. */
int ReadSection(const std::string &map, const char *section, tavo::SzHashPtr &hash) {
  PVESKSZHASH raw = hash.release();
  int ret = VESKCFileGetSection(map.c_str(), section, &raw);
  hash.reset(raw);
  if (ret != 0) return ret;
  PVESKSZLIST names = nullptr;
  if (VESKCFileEnumSection(map.c_str(), &names) < 0) return -1;
  tavo::SzListPtr hold(names);
  for (size_t i = 0; i < VESKCSzListCount(names); ++i)
    if (strcmp(VESKCSzListGet(names, i), section) == 0) return 1;
  return 0;
}

/* Where the share's section lives and which GUID, if any, keys it. */
struct SectionKey {
  std::string key;
  std::optional<std::string> guid;
};

}  // namespace

extern "C" TAVO_EXPORT int TAVOShareMapSet(const char *szName, const TAVOSHARE *pShare, const char *szGuid) {
  TAVO_CHECK_ARG(NULL != szName, -1);
  TAVO_C_GUARD(-1, {
    // The name the section ends up under, and whether the share is being renamed.
    const char *newName = (pShare && pShare->name && strcmp(pShare->name, szName) != 0) ? pShare->name : nullptr;
    const char *display = newName ? newName : szName;
    bool indexed = pShare && (pShare->status & TAVO_SHARE_STATUS_INDEXED);

    // The section's new settings.
    tavo::SzHashPtr shareHash(VESKCSzHashAlloc(kHashSize));
    tavo::SzHashPtr foundHash(VESKCSzHashAlloc(kHashSize));
    tavo::SzHashPtr guidHash(VESKCSzHashAlloc(kHashSize));
    if (!shareHash || !foundHash || !guidHash) {
      TAVO_LOG(LOG_ERR, "Failed to allocate hash, errno=0x%04X", VESKCErrGet());
      return -1;
    }

    // The stored record of the share.
    tavo::SharePtr stored;
    if (!pShare) {
      TAVOSHARE *raw = nullptr;
      if (TAVOShareGet(szName, &raw) < 0) {
        TAVO_LOG_ERR(LOG_ERR, "failed to get share %s", szName);
        return -1;
      }
      stored.reset(raw);
      pShare = raw;
    }

    // The file-service settings of the record.
    PVESKSZHASH rawHash = shareHash.release();
    int converted = VESKShareConvertToSmbHash(pShare, &rawHash);
    shareHash.reset(rawHash);
    if (converted < 0) {
      TAVO_LOG_ERR(LOG_ERR, "failed to covert %s", display);
      TAVO_ERR_SET(ERR_NOT_FOUND);
      return -1;
    }
    if (!HashSet(shareHash, "display name", display)) return -1;
    const char *sharePath = VESKCSzHashGetValue(shareHash.get(), "path");
    if (!sharePath) {
      TAVO_LOG(LOG_ERR, "No path for '%s' in %s", display, "/etc/samba/smb.share.conf");
      return -1;
    }

    // The volume the share is on.
    TAVOVOLINFO volume;
    if (TAVOMountVolInfoGet(sharePath, &volume) < 0) {
      TAVO_LOG(LOG_ERR, "Fail to parse volume path of [%s]", sharePath);
      return -1;
    }
    bool external = volume.kind & (TAVO_VOLKIND_REMOVABLE | TAVO_VOLKIND_ESATA);

    // The map file.
    const std::string map = tavo::RootPath(TAVO_SHARE_RIGHT_MAP);
    if (!EnsureMapFile(map)) return -1;

    // The section key.
    SectionKey where;
    if (szGuid || !external) {
      where.key = szGuid ? szGuid : szName;
      if (szGuid) where.guid = szGuid;
    } else if (VESKCIsUSBStation() && strcmp(sharePath, volume.szMountPath) != 0) {
      char uuid[4096];
      if (TAVOFSUuidGet(volume.szMountPath, uuid, sizeof uuid) < 0) {
        TAVO_LOG(LOG_ERR, "Fail to get uuid of [%s]", volume.szMountPath);
        return -1;
      }
      where.key = std::string(uuid) + "|" + display;
      where.guid = where.key;
    } else {
      int got = ReadSection(map, szName, guidHash);
      const char *known = got > 0 ? VESKCSzHashGetValue(guidHash.get(), "guid") : nullptr;
      if (known && !*known) known = nullptr;  // a pointer rolled back to empty points nowhere
      where.key = known ? known : szName;
      if (known) where.guid = known;
    }
    if (where.guid && !HashSet(guidHash, "guid", where.guid->c_str())) return -1;

    // The section as stored now.
    int found = ReadSection(map, where.key.c_str(), foundHash);
    if (found < 0) {
      TAVO_LOG(LOG_ERR, "Failed to get section[%s] from %s, tavoerr=0x%04X", where.key.c_str(), TAVO_SHARE_RIGHT_MAP,
               VESKCErrGet());
      return -1;
    }

    int ret = 0;
    if (found > 0) {
      // Replacing an existing section. The indexer's mark stays once given, whatever the
      // record says now; it is only ever given to a section that already existed.
      if (indexed || SameText(VESKCSzHashGetValue(foundHash.get(), "indexed"), "yes")) {
        if (!HashSet(shareHash, "indexed", "yes")) return -1;
      }
      if (newName) VESKCFileRemoveSection(map.c_str(), newName);
      const char *replaced;
      if (!where.guid || *where.guid == szName) {
        replaced = szName;
        ret = VESKCFileSetSection(map.c_str(), szName, newName, shareHash.get(), kMapFormat);
      } else {
        replaced = where.key.c_str();
        ret = VESKCFileSetSection(map.c_str(), where.key.c_str(), nullptr, shareHash.get(), kMapFormat);
        if (ret >= 0) {
          if (newName) VESKCFileRemoveSection(map.c_str(), szName);
          VESKCFileRemoveSection(map.c_str(), display);
          ret = VESKCFileAddSection(map.c_str(), display, guidHash.get(), kMapFormat);
        }
      }
      if (ret < 0) {
        TAVO_LOG(LOG_ERR, "Failed to set section on %s:[%s], ret=%d, tavoerr=0x%04X", TAVO_SHARE_RIGHT_MAP, replaced, ret,
                 VESKCErrGet());
        return -1;
      }
    } else if (!where.guid) {
      // A new section. A leftover section under the new name of a renamed share would make
      // the add fail and keep stale settings; it goes first, as when replacing.
      if (newName) VESKCFileRemoveSection(map.c_str(), newName);
      ret = VESKCFileAddSection(map.c_str(), display, shareHash.get(), kMapFormat);
      if (ret < 0) {
        TAVO_LOG(LOG_ERR, "Failed to add section on %s:[%s], ret=%d, tavoerr=0x%04X", TAVO_SHARE_RIGHT_MAP, display, ret,
                 VESKCErrGet());
        return -1;
      }
    } else {
      ret = VESKCFileAddSection(map.c_str(), where.key.c_str(), shareHash.get(), kMapFormat);
      const char *added = where.key.c_str();
      if (ret >= 0 && where.key != display) {
        VESKCFileRemoveSection(map.c_str(), display);
        added = display;
        ret = VESKCFileAddSection(map.c_str(), display, guidHash.get(), kMapFormat);
      }
      if (ret < 0) {
        TAVO_LOG(LOG_ERR, "Failed to add section on %s:[%s], ret=%d, tavoerr=0x%04X", TAVO_SHARE_RIGHT_MAP, added, ret,
                 VESKCErrGet());
        return -1;
      }
    }
    return 0;
  })
}
