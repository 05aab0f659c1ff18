#pragma once
/* Plug-in runner: the executables in <root>/usr/tavo/etc/plugin.d/<category>/<name>/ run in
 * name order for each action. Each sees in its environment
 *   TAVO_PLUGIN_CATEGORY, TAVO_PLUGIN_NAME, TAVO_PLUGIN_ACTION=PRE|POST (else the number),
 *   TAVO_PLUGIN_ARGC=N and TAVO_PLUGIN_ARG_<i>=<key>=<value> for i in 0..N-1 in the order set,
 *   TAVO_PLUGIN_<KEY>=<value> (key upper-cased, characters other than [A-Z0-9_] turned to '_'). */
#include <tavo/export.h>

typedef struct _VESKPLUGIN VESKPLUGIN, *PVESKPLUGIN;

TAVO_BEGIN_DECLS
/* 0 on success; the folder need not exist (no plug-ins then). */
TAVO_EXPORT int VESKPluginSDKInit(const char *szCategory, const char *szName, PVESKPLUGIN *ppPlugin);
/* Setting a key again replaces its value and keeps its place. NULL value: "". */
TAVO_EXPORT int VESKPluginSetArg(PVESKPLUGIN pPlugin, const char *szKey, const char *szValue);
TAVO_EXPORT int VESKPluginSetArgByInt(PVESKPLUGIN pPlugin, const char *szKey, long long value);
/* Runs every plug-in; below 0 when one failed (exit non-zero) or none could run. */
TAVO_EXPORT int VESKPluginAction(int action, PVESKPLUGIN pPlugin);
/* 1 when an action could run a plug-in (the handle's folder exists), 0 when none would run. */
TAVO_EXPORT int VESKPluginHasPlugins(const VESKPLUGIN *pPlugin);
/* 1 when the handle was initialised. */
TAVO_EXPORT int VESKPluginHasInit(const VESKPLUGIN *pPlugin);
TAVO_EXPORT void VESKPluginExit(PVESKPLUGIN pPlugin);
TAVO_END_DECLS

#ifdef __cplusplus
#include <memory>
namespace tavo {
struct PluginDeleter { void operator()(VESKPLUGIN *p) const { VESKPluginExit(p); } };
using PluginPtr = std::unique_ptr<VESKPLUGIN, PluginDeleter>;
}  // namespace tavo
#endif
