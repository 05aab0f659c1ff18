/* Share kinds for enumeration filters. */
#include <tavo/numbers.h>
#include <tavo/share.h>

extern "C" {

// The encryption status bit alone decides, so a share matches exactly one of the two kinds; a null
// share or unknown type matches nothing.
int TAVOShareDBEnumTypeMatched(const TAVOSHARE *pShare, int type) {
  if (!pShare) return 0;
  bool encryption = (pShare->status & TAVO_SHARE_STATUS_ENCRYPTION) != 0;
  switch (type) {
    case TAVO_SHARE_ENUM_TYPE_PLAIN:
      return encryption ? 0 : 1;
    case TAVO_SHARE_ENUM_TYPE_ENCRYPTION:
      return encryption ? 1 : 0;
    default:
      return 0;
  }
}

}  // extern "C"
