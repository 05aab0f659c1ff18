#pragma once
/* Fault points for tests: a platform call that passes a named point fails there when the point
 * is armed, so that a caller's roll-back of the steps before it can be exercised for real.
 * Nothing is armed unless a test arms it. */
#include <tavo/export.h>

TAVO_BEGIN_DECLS
/* Arms szPoint: its nth pass from now (1 the next) fails, once. */
TAVO_EXPORT void TAVOFaultArm(const char *szPoint, int nth);
/* Disarms every point. */
TAVO_EXPORT void TAVOFaultClear(void);
/* 1 when this pass through szPoint must fail (the point is then disarmed), else 0. */
TAVO_EXPORT int TAVOFaultHit(const char *szPoint);
TAVO_END_DECLS
