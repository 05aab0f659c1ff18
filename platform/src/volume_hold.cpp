/* The volume-list hold of a thread: see TAVOVolumeListHoldBegin. */
#include <tavo/volume.h>

#include "volume_internal.h"

namespace tavo::volume {

ListHold &ThisThreadHold() {
  static thread_local ListHold hold;
  return hold;
}

}  // namespace tavo::volume

extern "C" {

void TAVOVolumeListHoldBegin(void) { ++tavo::volume::ThisThreadHold().depth; }

void TAVOVolumeListHoldEnd(void) {
  tavo::volume::ListHold &h = tavo::volume::ThisThreadHold();
  if (h.depth > 0 && --h.depth == 0) h = tavo::volume::ListHold{};
}

}  // extern "C"
