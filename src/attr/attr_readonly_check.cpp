/* The hold check on a share's "readonly" object, and reading that object. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <stdlib.h>
#include <string.h>

int ShareAttrReadOnlyCheck(json_object *pReadOnly, const char *szWho, char **pszMsg) {
  // Only a registration writes this attribute, always as an object; another value is damage,
  // and damage must not read as "free" or a held share could be made writable.
  if (!pReadOnly || !json_object_is_type(pReadOnly, json_type_object)) {
    TAVO_ERR_SET(ERR_BAD_FORMAT);
    return -1;
  }
  json_object *subscriber = nullptr;
  if (!json_object_object_get_ex(pReadOnly, "subscriber", &subscriber)) return 0;
  if (!json_object_is_type(subscriber, json_type_string)) {
    TAVO_ERR_SET(ERR_BAD_FORMAT);
    return -1;
  }
  // A NULL name matches no subscriber, not even a damaged empty one.
  if (szWho && strcmp(json_object_get_string(subscriber), szWho) == 0) return 1;
  if (pszMsg) {
    json_object *msg = nullptr;
    const char *text = "";
    if (json_object_object_get_ex(pReadOnly, "report_msg", &msg) && json_object_is_type(msg, json_type_string))
      text = json_object_get_string(msg);
    *pszMsg = strdup(text);
  }
  TAVO_ERR_SET(ERR_READ_ONLY_HELD);
  return -1;
}

json_object *ShareAttrReadOnlyRead(const TAVOSHARE *pShare, bool *pFree) {
  *pFree = false;
  json_object *value = ShareAttrGet(pShare, SHARE_ATTR_READONLY);
  if (value) return value;
  // No file, no member, or no identity to name a file by: nobody registered the share. But
  // while a writer holds the store, or when the file turned out damaged as it was read, the
  // answer is unknown, and an unknown hold must not pass for none.
  int code = VESKCErrGet();
  *pFree = code != ERR_LOCK_FAILED && code != ERR_BAD_FORMAT;
  return nullptr;
}
