#pragma once
/* Volume helpers shared by the volume, share and sandbox sources; not part of the interface. */
#include <tavo/volume.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tavo::volume {

struct MountEntry {
  std::string mountPoint;  /* decoded */
  std::string device;      /* "major:minor" of the mounted file system */
  std::string root;        /* decoded: the folder of that file system the mount shows */
  std::string fsType;
  std::string source;
  std::string options;
  std::string superOptions;
};

/* "\040" and the other octal escapes of the mount table. */
std::string DecodeMountField(const std::string &s);
bool ParseMountInfo(const std::string &text, std::vector<MountEntry> &out);
bool ReadMountTable(std::vector<MountEntry> &out);
/* The same table, shared: one read of it stays the same object while the table does not change,
 * so the pointer tells a caller whether its own results from it still hold. nullptr when it
 * cannot be read. */
std::shared_ptr<const std::vector<MountEntry>> MountTable();
/* A number that stays the same while the mount table does not change, without reading the table;
 * 0 when the table cannot be watched (every call must then be taken as a change). */
unsigned long long MountTableGeneration();
/* Every volume under the root, sorted by mount path; shared like the mount table. */
std::shared_ptr<const std::vector<TAVOVOLINFO>> Volumes();
/* The volume-list hold of this thread (TAVOVolumeListHoldBegin): its depth, and what the first
 * look-up in it checked: the list it found current (its fill number, 0 for none) and the mount
 * namespace. */
struct ListHold {
  int depth = 0;
  unsigned long long checkedFill = 0;
  bool namespaceChecked = false;
};
ListHold &ThisThreadHold();
/* The volume list is made again at its next look-up (the volume table was written). */
void ForgetVolumes();
/* Location type a root-stripped path names by its shape; the kind bits that go with it, and
 * whether the path is the mount path itself (not a folder inside). */
int ShapeLocType(const std::string &sysPath, unsigned int *pKind, bool *pIsMount);
/* The volume with the longest mount path at or above path. */
bool FindVolume(const std::string &path, TAVOVOLINFO &info);
/* Writes the volume's section into the given table file. */
int DeclareIn(const std::string &tablePath, const std::string &sysMountPath, const TAVOVOLINFO &info);
std::string TableKeysFor(const TAVOVOLINFO &info, std::vector<std::pair<std::string, std::string>> &keys);

}  // namespace tavo::volume
