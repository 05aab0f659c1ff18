#pragma once
/* Where the snapshot module keeps a share's things; shared by the snapshot sources. */
#include <tavo/share.h>

#include <string>

namespace tavo::snap {

/* The mount path of the volume holding path; false with the error set. */
bool VolumeOf(const std::string &path, std::string &volume);
/* "<volume>/@sharesnap/<name>". */
std::string SnapDirOf(const std::string &volume, const std::string &name);
/* "<volume>/@sharesnap/@info/<name>.conf": the settings saved with the share's snapshots. */
std::string InfoFileOf(const std::string &volume, const std::string &name);
/* The share's subvolume: the lower folder of an encryption share, else its folder. */
bool TargetOf(const TAVOSHARE *pShare, std::string &target);
/* The snapshot folder of a share record (its path's volume and its name). */
bool SnapDirOfShare(const TAVOSHARE *pShare, std::string &dir);
/* A snapshot name: no "/", "[" or "]" (it names a settings section), no control characters, not starting with "." or "@", at most 255 bytes. */
bool IsSnapName(const char *szName);
/* Records the record's settings as those of the snapshot szSnap. */
bool SaveShareInfo(const TAVOSHARE *pShare, const std::string &target, const std::string &snap);
/* Forgets the settings saved with one snapshot. */
void DropShareInfo(const TAVOSHARE *pShare, const std::string &snap);

}  // namespace tavo::snap
