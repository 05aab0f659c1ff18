#pragma once
/* The systemd wrapper: the state of a unit and its reload, through "/bin/systemctl" (a stand-in
 * under the system root takes its place in a sandbox). */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* 1 when the unit is active, 0 when it is not (or systemd cannot tell), -1 when systemctl did
 * not run (ERR_SYSTEM) or no unit is named (ERR_INVALID_ARGUMENT). */
TAVO_EXPORT int TAVOCSystemdActiveStatusGet(const char *szUnit);
/* Reloads the unit: 0, or -1 (ERR_OPERATION_FAILED, ERR_INVALID_ARGUMENT). */
TAVO_EXPORT int TAVOCSystemdReload(const char *szUnit);
TAVO_END_DECLS
