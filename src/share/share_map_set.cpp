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
#include <vector>

namespace {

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
    if (!shareHash) {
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

    // The section key, the change and the write: one read and one write of the map. The key of
    // a share on an external volume may come from its pointer section; that one costs a scan
    // of its own.
    std::vector<std::string> names{szName};
    if (newName) names.push_back(newName);
    if (szGuid) names.push_back(szGuid);
    return tavo::IniEditFile(map, names, [&](tavo::IniEdit &edit) {
      SectionKey where;
      tavo::IniSection pointer;  // the GUID pointer section under the display name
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
        const std::string *known = edit.Get(szName, &pointer) ? pointer.Get("guid") : nullptr;
        if (known && !known->empty()) where.guid = *known;  // a pointer rolled back to empty points nowhere
        where.key = where.guid ? *where.guid : szName;
      }
      if (where.guid) pointer.Set("guid", *where.guid);
      pointer.name = display;

      // The section as stored now. One without keys counts as there: taken for absent, the
      // add meant for a new section would fail on it every time and the share's settings
      // would never reach the map again.
      tavo::IniSection found;
      bool exists = edit.Get(where.key, &found);
      tavo::IniSection section = tavo::IniSectionFromHash(where.key, shareHash.get());
      section.Set("display name", display);

      if (exists) {
        // Replacing an existing section. The indexer's mark stays once given, whatever the
        // record says now; it is only ever given to a section that already existed.
        const std::string *mark = found.Get("indexed");
        if (indexed || (mark && *mark == "yes")) section.Set("indexed", "yes");
        if (newName) edit.Remove(newName);
        const char *replaced;
        bool ok;
        if (!where.guid || *where.guid == szName) {
          replaced = szName;
          section.name = display;
          ok = edit.Set(szName, section);
        } else {
          replaced = where.key.c_str();
          ok = edit.Set(where.key, section);
          if (ok) {
            if (newName) edit.Remove(szName);
            edit.Remove(display);
            ok = edit.Add(pointer);
          }
        }
        if (!ok) {
          TAVO_LOG(LOG_ERR, "Failed to set section on %s:[%s], ret=%d, tavoerr=0x%04X", TAVO_SHARE_RIGHT_MAP, replaced, -1,
                   VESKCErrGet());
          return -1;
        }
      } else if (!where.guid) {
        // A new section. A leftover section under the new name of a renamed share would make
        // the add fail and keep stale settings; it goes first, as when replacing.
        if (newName) edit.Remove(newName);
        section.name = display;
        if (!edit.Add(section)) {
          TAVO_LOG(LOG_ERR, "Failed to add section on %s:[%s], ret=%d, tavoerr=0x%04X", TAVO_SHARE_RIGHT_MAP, display, -1,
                   VESKCErrGet());
          return -1;
        }
      } else {
        bool ok = edit.Add(section);
        const char *added = where.key.c_str();
        if (ok && where.key != display) {
          edit.Remove(display);
          added = display;
          ok = edit.Add(pointer);
        }
        if (!ok) {
          TAVO_LOG(LOG_ERR, "Failed to add section on %s:[%s], ret=%d, tavoerr=0x%04X", TAVO_SHARE_RIGHT_MAP, added, -1,
                   VESKCErrGet());
          return -1;
        }
      }
      return 1;
    });
  })
}
