/* The hold check on a share's "readonly" object, and reading that object. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <tavo/ea.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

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

namespace {

bool HasIdentityFile(const TAVOSHARE *pShare) {
  const char *sharePath = VESKSharePathGet(pShare);
  char eaDir[tavo::attr::kPathSize];
  if (!sharePath || !*sharePath || TAVOEADirPath(0, sharePath, eaDir, sizeof eaDir) < 0) return false;
  tavo::attr::AttrFolder folder(std::string(eaDir) + "/" + SHARE_ATTR_FILE_NAME);
  if (!folder.ok()) return VESKCErrGet() != ERR_FILE_NOT_FOUND;
  struct stat st;
  return folder.Lstat(folder.leaf(), &st) || errno != ENOENT;
}

}  // namespace

json_object *ShareAttrReadOnlyRead(const TAVOSHARE *pShare, bool *pFree) {
  *pFree = false;
  // A share without an identity file has no hold, as no hold can be filed for it; asking the
  // store would make the identity first (with synced writes) only to find none.
  {
    tavo::ErrorStateSaver keep;
    if (!HasIdentityFile(pShare)) {
      *pFree = true;
      return nullptr;
    }
  }
  json_object *value = ShareAttrGet(pShare, SHARE_ATTR_READONLY);
  if (value) return value;
  // No file or no member: nobody registered the share.
  int code = VESKCErrGet();
  if (code == ERR_FILE_NOT_FOUND || code == ERR_NOT_FOUND) {
    *pFree = true;
    return nullptr;
  }
  // Nor can anybody have registered a share that has no identity file to name its system file
  // by. Any other failure (the lock busy or not to be opened, a file damaged or unreadable)
  // leaves the answer unknown, and an unknown hold must not pass for none.
  tavo::ErrorStateSaver keep;
  *pFree = !HasIdentityFile(pShare);
  return nullptr;
}
