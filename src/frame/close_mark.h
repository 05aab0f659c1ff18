#pragma once
/* The mark an operation leaves on a share it forbids while it works (a delete, a move): which
 * process closed it. A share whose closer is no longer running was left forbidden by an
 * interrupted operation; `tavoshare check` finds and reopens those. A share forbidden by its
 * administrator carries no mark. */
#include <tavoshare/common.h>

#include <string>

namespace tavo {

/* "<pid> <process start time>" of this process; ProcessMarkIsGone tells whether the process a
 * mark names has ended (a reused pid has another start time). */
std::string ProcessMarkOfSelf();
bool ProcessMarkIsGone(const std::string &mark);

/* The record field that holds "<pid> <process start time>". */
constexpr const char *kClosedByField = "tavo:closed_by";

/* Marks the record as closed by this process; 0 or -1. */
int CloseMarkSet(PTAVOSHARE pShare);
/* Removes the mark; 0 or -1. */
int CloseMarkClear(PTAVOSHARE pShare);
/* True when the record carries the mark of another process that is still running. */
bool CloseMarkIsOthers(const TAVOSHARE *pShare);
/* True when the record carries a mark whose process is gone (or is another process now). */
bool CloseMarkIsStale(const TAVOSHARE *pShare);

}  // namespace tavo
