/* Writing one attribute of a share; the file's other members are kept. */
#include "attr/attr_internal.h"
#include "frame/report.h"

extern "C" TAVO_EXPORT int ShareAttrSet(const TAVOSHARE *pShare, unsigned int id, struct json_object *value) {
  TAVO_CHECK_ARG(((void *)0) != pShare, -1);
  TAVO_C_GUARD(-1, {
    return tavo::attr::ShareAttrChange(pShare, id, false, [value](json_object *, tavo::attr::JsonPtr &next) {
      next.reset(value ? json_object_get(value) : nullptr);
      return 1;
    });
  })
}
