/* The share's permanent identity. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <stdio.h>

// Copies the share's stored UUID attribute into a buffer that must be larger than
// SHARE_UUID_LENGTH, once the JSON value proves to be a string in UUID form; an absent value gives
// -1 with the buffer untouched.
extern "C" TAVO_EXPORT int TAVOShareUuidGet(const TAVOSHARE *pShare, char *szUuid, size_t cbUuid) {
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_CHECK_ARG(((void *)0) != szUuid, -1);
  TAVO_CHECK_ARG(SHARE_UUID_LENGTH < cbUuid, -1);
  TAVO_C_GUARD(-1, {
    tavo::attr::JsonPtr value(ShareAttrGet(pShare, SHARE_ATTR_UUID));
    if (!value) return -1;
    if (!json_object_is_type(value.get(), json_type_string) || !tavo::attr::IsUuidText(json_object_get_string(value.get()))) {
      TAVO_ERR_SET(ERR_BAD_FORMAT);
      return -1;
    }
    snprintf(szUuid, cbUuid, "%s", json_object_get_string(value.get()));
    return 0;
  })
}
