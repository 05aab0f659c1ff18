#pragma once
/* Closing a share to access while an operation works on it, and opening it again. The flag is
 * applied to the record read under the share-configuration lock (no concurrent change is
 * lost), and a closed share carries this process's close mark, so one left closed by a killed
 * operation can be found and reopened. */
#include <tavoshare/common.h>

namespace tavo {

/* 0, or -1 with the last error (ERR_LOCK_FAILED while another process holds the lock). */
int ShareAccessClose(const char *szName);
int ShareAccessReopen(const char *szName);

}  // namespace tavo
