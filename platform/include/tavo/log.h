#pragma once
/* System log (syslog, copied to $TAVO_LOG_FILE when set) and the system event log. */
#include <tavo/export.h>
#include <stdarg.h>

TAVO_BEGIN_DECLS
/* syslog(3) with the default facility; the line is also appended to $TAVO_LOG_FILE. */
TAVO_EXPORT void VESKCSyslog(int priority, const char *szFormat, ...) __attribute__((format(printf, 2, 3)));
TAVO_EXPORT void VESKCVSyslog(int priority, const char *szFormat, va_list ap);
/* Appends one JSON line to <root>/var/log/tavo/events.log. */
TAVO_EXPORT int TAVOLogSet1(int category, int level, unsigned int eventId, const char *szArg1,
                            const char *szArg2, const char *szArg3, const char *szArg4);
TAVO_END_DECLS
