/* Deleting a share's entry whose folder stays where it is (or is gone). */
#include "external/share_restore_internal.h"
#include "frame/report.h"

namespace tavo {

int ShareEntryDelete(const char *szName) {
  SzListPtr names(VESKCSzListAlloc(1));
  PVESKCMRESULT result = VESKCMResultAlloc();
  if (!names || result == nullptr) {
    VESKCMResultFree(result);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to allocate memory before delete share [%s].", szName);
    return -1;
  }
  VESKSZLIST *raw = names.release();
  VESKCSzListPush(&raw, szName);
  names.reset(raw);
  int rc = TAVOShareDelete(names.get(), 0, &result);
  VESKCMResultFree(result);
  if (rc != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to delete share [%s].", szName);
    return -1;
  }
  return 0;
}

}  // namespace tavo
