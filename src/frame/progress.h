#pragma once
/* Reporting progress to the calling thread's handler (include/tavoshare/progress.h). */
#include <tavoshare/progress.h>

namespace tavo {

/* Reports that `done` of `total` units are finished; szItem and itemError name the item that
 * just finished, if any. Does nothing without a handler; the last error survives the call. */
void ShareProgressReport(int unit, unsigned long long done, unsigned long long total, const char *szItem = nullptr,
                         int itemError = 0);

}  // namespace tavo
