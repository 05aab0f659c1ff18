/* Who holds a share. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavoshare/holds.h>

#include <string.h>

// Copies the name of the share's subscriber into *pszWho for the caller to free. A return of 0
// covers both held and free shares, so the caller tells them apart by whether *pszWho is still
// NULL.
extern "C" TAVO_EXPORT int TAVOShareAttrReadOnlySubscriberGet(const char *szShareName, char **pszWho) {
  TAVO_CHECK_ARG(((void *)0) != szShareName, -1);
  TAVO_CHECK_ARG(((void *)0) != pszWho, -1);
  TAVO_CHECK_ARG(NULL == *pszWho, -1);
  TAVO_C_GUARD(-1, {
    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szShareName, &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    bool isFree = false;
    tavo::attr::JsonPtr readOnly(ShareAttrReadOnlyRead(share.get(), &isFree));
    if (!readOnly) return isFree ? 0 : -1;
    if (!json_object_is_type(readOnly.get(), json_type_object)) {
      // Damage returns -1, since 0 with no name would read as a free share.
      TAVO_ERR_SET(ERR_BAD_FORMAT);
      return -1;
    }
    json_object *subscriber = nullptr;
    if (!json_object_object_get_ex(readOnly.get(), "subscriber", &subscriber)) return 0;
    if (!json_object_is_type(subscriber, json_type_string)) {
      TAVO_ERR_SET(ERR_BAD_FORMAT);
      return -1;
    }
    if (!(*pszWho = strdup(json_object_get_string(subscriber)))) {
      // Without this error a failed copy would look like a share nobody holds.
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      return -1;
    }
    return 0;
  })
}
