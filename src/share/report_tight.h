#pragma once
/* Some messages carry the last error's "[0x%04X %s:%d]" right after their text, without the
 * space TAVO_LOG_ERR puts before it ("...failed[0x%04X %s:%d]"). */
#include "frame/report.h"

#define TAVO_LOG_ERR_TIGHT(prio, fmt, ...)                                                      \
  do {                                                                                          \
    int tavoErrCode_ = VESKCErrGet();                                                           \
    const char *tavoErrFile_ = VESKCErrorGetFile();                                             \
    int tavoErrLine_ = VESKCErrorGetLine();                                                     \
    VESKCSyslog((prio), "%s:%d " fmt "[0x%04X %s:%d]", __FILE_NAME__, __LINE__, ##__VA_ARGS__, \
                tavoErrCode_, tavoErrFile_, tavoErrLine_);                                      \
  } while (0)
