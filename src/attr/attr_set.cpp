/* Writing one attribute of a share; the file's other members are kept. */
#include "attr/attr_internal.h"
#include "frame/report.h"

#include <errno.h>
#include <unistd.h>

extern "C" TAVO_EXPORT int ShareAttrSet(const TAVOSHARE *pShare, unsigned int id, struct json_object *value) {
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_C_GUARD(-1, {
    SHARE_ATTR_INFO info;
    if (ShareAttrInfoGet(id, &info) < 0) return -1;
    char path[tavo::attr::kPathSize];
    if (ShareAttrConfigPathGet(pShare, info.location, path, sizeof path) < 0) return -1;

    tavo::attr::AttrLockHold lock(SHARE_ATTR_LOCK_EX | SHARE_ATTR_LOCK_NB);
    if (!lock.held()) return -1;
    tavo::attr::JsonPtr obj;
    if (access(path, F_OK) == 0) {
      bool unreadable = false;
      obj = tavo::attr::ParseObjectFile(path, &unreadable);
      if (!obj) {
        // Only damage is moved aside; a file that could not be read now is left alone, and so
        // are the other members it holds.
        if (!unreadable) ShareAttrBadConfigRename(path, "failed to read");
        TAVO_ERR_SET(unreadable ? ERR_OPEN_FAILED : ERR_BAD_FORMAT);
        return -1;
      }
    } else {
      obj.reset(json_object_new_object());
      if (!obj) {
        TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
        return -1;
      }
    }
    json_object_object_del(obj.get(), info.szKey);
    if (value && json_object_object_add(obj.get(), info.szKey, json_object_get(value)) != 0) {
      json_object_put(value);
      TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
      return -1;
    }
    // A removal still writes the file, possibly as an empty object: the file's presence is
    // what tells the share was ever registered.
    return ShareAttrConfigDump(path, obj.get());
  })
}
