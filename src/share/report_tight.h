#pragma once
/* Some messages carry the last error's "[0x%04X %s:%d]" right after their text, without the
 * space TAVO_LOG_ERR puts before it ("...failed[0x%04X %s:%d]"). */
#include <new>

#include "frame/report.h"

#define TAVO_LOG_ERR_TIGHT(prio, fmt, ...)                                                      \
  do {                                                                                          \
    int tavoErrCode_ = VESKCErrGet();                                                           \
    const char *tavoErrFile_ = VESKCErrorGetFile();                                             \
    int tavoErrLine_ = VESKCErrorGetLine();                                                     \
    VESKCSyslog((prio), "%s:%d " fmt "[0x%04X %s:%d]", __FILE_NAME__, __LINE__, ##__VA_ARGS__, \
                tavoErrCode_, tavoErrFile_, tavoErrLine_);                                      \
  } while (0)

/* TAVO_C_GUARD for bodies whose top level holds commas (brace initialisers, several
 * declarators): the body is taken as the variadic rest. */
#define TAVO_C_GUARD_V(failValue, ...)                                                          \
  try {                                                                                         \
    __VA_ARGS__                                                                                 \
  } catch (const std::bad_alloc &) {                                                            \
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);                                                            \
    return failValue;                                                                           \
  } catch (...) {                                                                               \
    TAVO_ERR_SET(ERR_SYSTEM);                                                                   \
    return failValue;                                                                           \
  }
