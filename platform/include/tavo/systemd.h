#pragma once
/* The systemd wrapper: the state of a unit and its reload, through "/bin/systemctl" (a stand-in
 * under the system root takes its place in a sandbox). */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* 1 when the unit is active, 0 when it is not (or systemd cannot tell), -1 when systemctl did
 * not run (ERR_SYSTEM) or no unit is named (ERR_INVALID_ARGUMENT). */
TAVO_EXPORT int TAVOCSystemdActiveStatusGet(const char *szUnit);
/* Reloads, starts, stops, enables or disables the unit: 0, or -1 (ERR_OPERATION_FAILED,
 * ERR_INVALID_ARGUMENT). */
TAVO_EXPORT int TAVOCSystemdReload(const char *szUnit);
TAVO_EXPORT int TAVOCSystemdStart(const char *szUnit);
TAVO_EXPORT int TAVOCSystemdStop(const char *szUnit);
TAVO_EXPORT int TAVOCSystemdEnable(const char *szUnit);
TAVO_EXPORT int TAVOCSystemdDisable(const char *szUnit);
/* Starts the unit for a reason ("no-volume", ...): the reason goes to the unit's environment
 * as TAVO_START_REASON (systemctl set-environment) before the start. 0 or -1. */
TAVO_EXPORT int TAVOCSystemdServiceStartByReason(const char *szReason, const char *szUnit);
TAVO_END_DECLS
