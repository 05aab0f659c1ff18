/* Reading one attribute of a share. */
#include "attr/attr_internal.h"
#include "frame/report.h"

extern "C" TAVO_EXPORT struct json_object *ShareAttrGet(const TAVOSHARE *pShare, unsigned int id) {
  if (!pShare) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  TAVO_C_GUARD(nullptr, {
    SHARE_ATTR_INFO info;
    if (ShareAttrInfoGet(id, &info) < 0) return nullptr;
    // Healing may create or move files; it runs before the lock because creating the identity
    // file takes the lock itself (through the UUID look-up of the system location).
    char path[tavo::attr::kPathSize];
    if (ShareAttrConfigPathGet(pShare, info.location, path, sizeof path) < 0) return nullptr;
    tavo::attr::AttrFolder folder(path);
    if (!folder.ok()) return nullptr;
    if (!folder.Exists(folder.leaf())) {
      TAVO_ERR_SET(ERR_FILE_NOT_FOUND);
      return nullptr;
    }
    tavo::attr::JsonPtr obj;
    {
      tavo::attr::AttrLockHold lock(SHARE_ATTR_LOCK_SH | SHARE_ATTR_LOCK_NB);
      if (!lock.held()) return nullptr;
      bool unreadable = false;
      obj = tavo::attr::ParseObjectFile(folder, &unreadable);
      if (!obj && !unreadable) {
        tavo::ErrorStateSaver keep;  // the caller is told of the damage, not of the move
        ShareAttrBadConfigRename(path, "failed to read");
      }
    }
    if (!obj) return nullptr;
    json_object *value = nullptr;
    if (!json_object_object_get_ex(obj.get(), info.szKey, &value)) {
      TAVO_ERR_SET(ERR_NOT_FOUND);
      return nullptr;
    }
    return json_object_get(value);
  })
}
