#pragma once
/* The write pattern shared by share update and access permission. */
#include <tavoshare/common.h>

#include <functional>

namespace tavo::update {

/* Runs change() between the "share_set" PRE and POST notifications: the runner is prepared,
 * PRE is sent (a failure is only logged), change() runs, and POST describes *pOld (which
 * change() may replace) and pShare (which change() may point elsewhere) with change()'s result. The last error change() left is
 * what the caller sees, whatever the plug-ins do. Returns change()'s result, or -1 when the
 * runner could not be prepared. */
int WithShareSetNotification(SharePtr &old, const TAVOSHARE *const &pShare, const std::function<int()> &change);

}  // namespace tavo::update
