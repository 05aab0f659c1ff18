/*
 * Maps a share type to a fixed English text with static storage, which callers must not free.
 */
#include <tavoshare.h>

#include "frame/report.h"

extern "C" TAVO_EXPORT const char *TAVOShareTypeToString(const unsigned int *type) {
  static const char kNormal[] = "Normal shared";
  // Null yields the same text as an unknown type, but also sets the last error.
  TAVO_CHECK_ARG_TEXT(nullptr != type, "((void *)0) != type", kNormal);
  switch (*type) {
    case TAVO_SHARE_TYPE_ENC_MANUAL: return "Manually-mount encrypted shared";
    case TAVO_SHARE_TYPE_ENC_AUTO: return "Auto-mount encrypted shared";
    case TAVO_SHARE_TYPE_CLOUD: return "Nimbra Share";
    default: return kNormal;
  }
}
