/* The attribute table. */
#include "attr/attr_internal.h"
#include "frame/report.h"

namespace {

// Maps an attribute ID to its JSON key and file location through a constant table. The ID is the
// row index, so 0 gives "uuid" and 1 "readonly"; reordering rows would change what existing IDs
// mean.
struct AttrRow {
  const char *key;
  int location;
};

/* Indexed by attribute ID. */
constexpr AttrRow kAttrTable[] = {
    {"uuid", SHARE_ATTR_LOC_SHARE},
    {"readonly", SHARE_ATTR_LOC_SYSTEM},
};
constexpr unsigned int kAttrCount = sizeof(kAttrTable) / sizeof(kAttrTable[0]);

}  // namespace

extern "C" TAVO_EXPORT int ShareAttrInfoGet(unsigned int id, SHARE_ATTR_INFO *pInfo) {
  if (id >= kAttrCount || !pInfo) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  const AttrRow &row = kAttrTable[id];
  if (!row.key || !*row.key) {
    TAVO_LOG(LOG_ERR, "missing or bad key for share attr (ID=%d)", static_cast<int>(id));
    return -1;
  }
  if (row.location == 0) {
    TAVO_LOG(LOG_ERR, "bad location for share attr (ID=%d)", static_cast<int>(id));
    return -1;
  }
  // Written only after the checks have passed, so a failed call leaves *pInfo untouched.
  pInfo->szKey = row.key;
  pInfo->location = row.location;
  return 0;
}
