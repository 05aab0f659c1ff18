/*
 * Keeps one progress handler per thread and calls it on the thread that reports, so work moved to
 * another thread reports nothing unless that thread sets its own handler.
 */
#include "frame/progress.h"

#include <tavo/errors.h>

namespace {

struct Handler {
  TAVOSHARE_PROGRESS_HANDLER fn = nullptr;
  void *arg = nullptr;
};
thread_local Handler tHandler;

}  // namespace

extern "C" TAVO_EXPORT void TAVOShareProgressHandlerSet(TAVOSHARE_PROGRESS_HANDLER handler, void *pArg) {
  // A null handler turns reporting off for this thread.
  tHandler = Handler{handler, pArg};
}

namespace tavo {

void ShareProgressReport(int unit, unsigned long long done, unsigned long long total, const char *szItem,
                         int itemError) {
  if (tHandler.fn == nullptr) return;
  ErrorStateSaver keep;
  TAVOSHAREPROGRESS progress{unit, done, total, szItem, itemError};
  tHandler.fn(&progress, tHandler.arg);
}

}  // namespace tavo
