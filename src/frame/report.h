#pragma once
/* The library's failure and log forms. Every log line starts with "%s:%d " (module, line);
 * lines about a failed platform call end with "[0x%04X %s:%d]" read from the last error. */
#include <syslog.h>

#include <new>
#include <tavo/errors.h>
#include <tavo/log.h>

/* Sets the last error at the calling line. */
#define TAVO_ERR_SET(code) VESKCErrSetEx((code), __FILE_NAME__, __LINE__)

/* Logs with the module:line prefix. */
#define TAVO_LOG(prio, fmt, ...) VESKCSyslog((prio), "%s:%d " fmt, __FILE_NAME__, __LINE__, ##__VA_ARGS__)

/* Logs a failed platform call with the last error's suffix, read before anything else runs. */
#define TAVO_LOG_ERR(prio, fmt, ...)                                                              \
  do {                                                                                            \
    int tavoErrCode_ = VESKCErrGet();                                                             \
    const char *tavoErrFile_ = VESKCErrorGetFile();                                               \
    int tavoErrLine_ = VESKCErrorGetLine();                                                       \
    VESKCSyslog((prio), "%s:%d " fmt " [0x%04X %s:%d]", __FILE_NAME__, __LINE__, ##__VA_ARGS__,   \
                tavoErrCode_, tavoErrFile_, tavoErrLine_);                                        \
  } while (0)

/* The same for messages whose suffix follows the text without a space ("...fail[0x%04X %s:%d]"). */
#define TAVO_LOG_ERR_TIGHT(prio, fmt, ...)                                                        \
  do {                                                                                            \
    int tavoErrCode_ = VESKCErrGet();                                                             \
    const char *tavoErrFile_ = VESKCErrorGetFile();                                               \
    int tavoErrLine_ = VESKCErrorGetLine();                                                       \
    VESKCSyslog((prio), "%s:%d " fmt "[0x%04X %s:%d]", __FILE_NAME__, __LINE__, ##__VA_ARGS__,    \
                tavoErrCode_, tavoErrFile_, tavoErrLine_);                                        \
  } while (0)

/* Argument check: logs "Invaild Argument (<condition>)=[0]", sets ERR_INVALID_ARGUMENT, returns. */
#define TAVO_CHECK_ARG(cond, failValue)                                                           \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      VESKCSyslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, __LINE__, #cond, 0); \
      VESKCErrSetEx(ERR_INVALID_ARGUMENT, __FILE_NAME__, __LINE__);                               \
      return failValue;                                                                           \
    }                                                                                             \
  } while (0)

/* The same check with the condition's text given, for conditions written differently in code. */
#define TAVO_CHECK_ARG_TEXT(cond, text, failValue)                                                \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      VESKCSyslog(LOG_ERR, "%s:%d Invaild Argument (%s)=[%d]\n", __FILE_NAME__, __LINE__, text, 0); \
      VESKCErrSetEx(ERR_INVALID_ARGUMENT, __FILE_NAME__, __LINE__);                               \
      return failValue;                                                                           \
    }                                                                                             \
  } while (0)

/* Exported C entry points never let an exception out. The body is the variadic rest so that
 * commas in it (initialisers, several declarators) need no extra parentheses. */
#define TAVO_C_GUARD(failValue, ...)                                                              \
  try {                                                                                           \
    __VA_ARGS__                                                                                   \
  } catch (const std::bad_alloc &) {                                                              \
    TAVO_ERR_SET(ERR_OUT_OF_MEMORY);                                                              \
    return failValue;                                                                             \
  } catch (...) {                                                                                 \
    TAVO_ERR_SET(ERR_SYSTEM);                                                                     \
    return failValue;                                                                             \
  }

/* Pointer check whose logged text is the C form "((void *)0) != <name>". */
#define TAVO_CHECK_PTR(ptr, failValue) TAVO_CHECK_ARG_TEXT(nullptr != (ptr), "((void *)0) != " #ptr, failValue)
