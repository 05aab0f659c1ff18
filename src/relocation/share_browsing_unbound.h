#pragma once
/* The frame of the operations that take a share's folder away from under its snapshot browsing
 * mount (move, transform, rename): cluster shares refused, the browsing mount taken away, the
 * mounts below the folder checked, the operation run, and the browsing mount put back. */
#include <functional>

#include <tavo/share.h>

namespace tavo::move {

/* Runs fnOperation on the share szName with its snapshot browsing unbound. fnMountsBelow answers
 * 1 (refused with ERR_MOUNT_POINT), 0 or -1 (logged by it); the operation does not run unless it
 * answered 0. A share that had browsing is bound again under szNameAfter after success, under
 * szName after a failure; a failed bind is logged and leaves the result as it was. */
int WithBrowsingUnbound(const char *szName, const std::function<int(const TAVOSHARE *)> &fnMountsBelow,
                        const std::function<int()> &fnOperation, const char *szNameAfter);

}  // namespace tavo::move
