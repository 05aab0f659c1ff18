/*
 * Normalises a volume's name, "volume2//" to "/volume2", and maps it through RootPath.
 */
#include "volume_argument.h"

#include <tavo/root.h>

namespace tavocli {

std::string VolumeArgumentPath(const std::string &volume) {
  // An empty name becomes "/".
  std::string path = volume.empty() || volume[0] != '/' ? "/" + volume : volume;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return tavo::RootPath(path);
}

}  // namespace tavocli
