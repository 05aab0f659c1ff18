#pragma once
/* Volumes on the command line are named as system paths ("/volume2", "volume2/"). */
#include <string>

namespace tavocli {

/* The real path of the volume named (under the root), with one leading and no trailing "/". */
std::string VolumeArgumentPath(const std::string &volume);

}  // namespace tavocli
