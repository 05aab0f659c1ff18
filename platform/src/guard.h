#pragma once
/* Exported platform entry points never let an exception out:
 *   int F(...) { PLATFORM_GUARD_BEGIN ... PLATFORM_GUARD_END(-1) } */
#include <new>

#include <tavo/errors.h>

#define PLATFORM_GUARD_BEGIN try {
#define PLATFORM_GUARD_END(failValue)             \
  }                                               \
  catch (const std::bad_alloc &) {                \
    VESKCErrSet(ERR_OUT_OF_MEMORY);               \
    return failValue;                             \
  }                                               \
  catch (...) {                                   \
    VESKCErrSet(ERR_SYSTEM);                      \
    return failValue;                             \
  }
