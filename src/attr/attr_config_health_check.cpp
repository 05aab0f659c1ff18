/* Whether an attribute file is fit for its location. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <errno.h>
#include <sys/stat.h>

extern "C" TAVO_EXPORT int ShareAttrConfigHealthCheck(const char *szPath, int location) {
  TAVO_CHECK_ARG(((void *)0) != szPath, -1);
  TAVO_C_GUARD(-1, {
    if (location != SHARE_ATTR_LOC_SHARE && location != SHARE_ATTR_LOC_SYSTEM) {
      TAVO_LOG(LOG_ERR, "unknown share attr location %d", location);
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    tavo::attr::AttrFolder folder(szPath);
    struct stat st;
    if (!folder.ok() || !folder.Lstat(folder.leaf(), &st)) {
      bool missing = folder.ok() ? errno == ENOENT : VESKCErrGet() == ERR_FILE_NOT_FOUND;
      // A system file is written on first use; until then its absence is its healthy state.
      if (location == SHARE_ATTR_LOC_SYSTEM && missing) return 0;
      // A folder that is a link or cannot be opened now keeps its own code.
      if (folder.ok() || missing) TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
      return -1;
    }
    tavo::attr::JsonPtr obj = tavo::attr::ParseObjectFile(folder);
    if (!obj) return -1;
    if (location == SHARE_ATTR_LOC_SYSTEM) return 0;
    json_object *uuid = nullptr;
    if (!json_object_object_get_ex(obj.get(), "uuid", &uuid)) {
      TAVO_ERR_SET(ERR_NOT_FOUND);
      return -1;
    }
    // The UUID names the share's system file, so a text of any other form is damage too.
    if (!json_object_is_type(uuid, json_type_string) || !tavo::attr::IsUuidText(json_object_get_string(uuid))) {
      TAVO_ERR_SET(ERR_BAD_FORMAT);
      return -1;
    }
    return 0;
  })
}
