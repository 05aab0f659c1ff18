/* Changing one attribute of a share from what is stored, in one hold of the exclusive lock. */
#include "attr/attr_internal.h"
#include "frame/report.h"

namespace tavo::attr {

int ShareAttrChange(const TAVOSHARE *pShare, unsigned int id, bool damagedIsAbsent, const AttrChangeFn &change) {
  SHARE_ATTR_INFO info;
  if (ShareAttrInfoGet(id, &info) < 0) return -1;
  // Healing may create or move files and takes the lock itself; it runs first.
  char path[kPathSize];
  if (ShareAttrConfigPathGet(pShare, info.location, path, sizeof path) < 0) return -1;

  AttrLockHold lock(SHARE_ATTR_LOCK_EX | SHARE_ATTR_LOCK_NB);
  if (!lock.held()) return -1;
  AttrFolder folder(path);
  if (!folder.ok()) return -1;
  JsonPtr obj;
  if (folder.Exists(folder.leaf())) {
    bool unreadable = false;
    obj = ParseObjectFile(folder, &unreadable);
    if (!obj) {
      // Only damage is moved aside; a file that could not be read now is left alone, and so
      // are the other members it holds.
      if (unreadable) return -1;
      ShareAttrBadConfigRename(path, "failed to read");
      if (!damagedIsAbsent) {
        TAVO_ERR_SET(ERR_BAD_FORMAT);
        return -1;
      }
    }
  }
  if (!obj) obj.reset(json_object_new_object());
  if (!obj) {
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  json_object *current = nullptr;
  json_object_object_get_ex(obj.get(), info.szKey, &current);
  JsonPtr next;
  int decision = change(current, next);
  if (decision <= 0) return decision;
  json_object_object_del(obj.get(), info.szKey);
  json_object *value = next.release();
  if (value && json_object_object_add(obj.get(), info.szKey, value) != 0) {
    json_object_put(value);
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);
    return -1;
  }
  // A removal still writes the file, possibly as an empty object: the file's presence is
  // what tells the share was ever registered.
  return DumpInFolder(folder, folder.leaf(), obj.get());
}

}  // namespace tavo::attr
