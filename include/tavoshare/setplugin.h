#pragma once
/* The "share_set" plug-ins of the category "share": run once before a share is created or
 * changed (TAVO_PLUGIN_ACTION_PRE) and once after it (TAVO_PLUGIN_ACTION_POST) with named
 * arguments describing the share before and after.
 *
 * Pattern for callers: ShareSetPluginInit; ShareSetPluginAction(PRE, ..., 0) (a failure is only
 * logged); the change; save the last error, ShareSetPluginAction(POST, ..., result), restore
 * the saved error; ShareSetPluginExit. POST also runs after a failed change. */
#include <tavoshare/common.h>

TAVO_BEGIN_DECLS
/* 0, or -1 (ERR_INVALID_ARGUMENT for a NULL ppPlugin; the runner's error otherwise). */
TAVO_EXPORT int ShareSetPluginInit(PVESKPLUGIN *ppPlugin);
/* Sends the arguments and runs the plug-ins. pOldShare NULL: "create"; the same record as
 * pNewShare: "clone"; another record: "set_attribute". Returns the runner's result (below 0 when
 * a plug-in failed), 0 when the handle is not initialised (nothing sent), -1 for a NULL handle
 * (no error set) or a new share without name or path (ERR_INVALID_ARGUMENT). */
TAVO_EXPORT int ShareSetPluginAction(int action, PVESKPLUGIN pPlugin, const TAVOSHARE *pOldShare,
                                     const TAVOSHARE *pNewShare, int result);
/* Releases the handle (NULL allowed); 0. */
TAVO_EXPORT int ShareSetPluginExit(PVESKPLUGIN pPlugin);
TAVO_END_DECLS
