// LOCAL STAND-IN until the right map lands; never committed.
#include <tavo/inifile.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavoshare/map.h>
// Writes the share into the map file as one section named szName: its settings are converted to a
// hash, "display name" is added, and the section writer's result is returned. A null or
// unconvertible share gives -1.
int TAVOShareMapSet(const char *szName, const TAVOSHARE *pShare, const char *) {
  PVESKSZHASH h = nullptr;
  if (!pShare || VESKShareConvertToConfHash(pShare, &h) < 0) return -1;
  VESKCSzHashSetValue(&h, "display name", szName);
  int rc = VESKCFileSetSection(tavo::RootPath("/usr/tavo/etc/share_right.map").c_str(), szName, nullptr, h, "\t%s=%s\n");
  VESKCSzHashFree(h);
  return rc;
}
