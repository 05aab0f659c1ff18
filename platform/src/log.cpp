/* System log and system event log. */
#include <tavo/log.h>
#include <tavo/errors.h>
#include <tavo/file.h>
#include <tavo/root.h>

#include "core_internal.h"
#include "json_internal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include <string>

namespace {

/* Formats like printf, %m included; errno is the caller's, as syslog(3) would see it. */
std::string FormatV(const char *szFormat, va_list ap, int savedErrno) {
  char small[1024];
  va_list copy;
  va_copy(copy, ap);
  errno = savedErrno;
  int n = vsnprintf(small, sizeof(small), szFormat, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof(small)) return std::string(small, static_cast<size_t>(n));
  std::string big(static_cast<size_t>(n) + 1, '\0');
  errno = savedErrno;
  vsnprintf(big.data(), big.size(), szFormat, ap);
  big.resize(static_cast<size_t>(n));
  return big;
}

/* One write with O_APPEND keeps lines of concurrent processes whole. */
void AppendLine(const char *path, std::string line) {
  while (!line.empty() && line.back() == '\n') line.pop_back();
  line.push_back('\n');
  tavo::core::Fd fd(open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok()) return;
  tavo::core::WriteAll(fd.get(), line.data(), line.size());
}

/* "2026-01-31T23:59:59Z". Not gmtime_r: its first call in a process reads the time zone files,
 * which a UTC stamp does not need. Days to a civil date as in the proleptic Gregorian calendar. */
std::string UtcStamp(time_t seconds) {
  long long t = static_cast<long long>(seconds);
  long long days = t / 86400, rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  long long z = days + 719468;
  long long era = (z >= 0 ? z : z - 146096) / 146097;
  long long doe = z - era * 146097;
  long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  long long mp = (5 * doy + 2) / 153;
  long long day = doy - (153 * mp + 2) / 5 + 1;
  long long month = mp < 10 ? mp + 3 : mp - 9;
  long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  snprintf(text, sizeof(text), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, day, rest / 3600,
           rest / 60 % 60, rest % 60);
  return text;
}

}  // namespace

extern "C" {

void VESKCVSyslog(int priority, const char *szFormat, va_list ap) {
  if (!szFormat) return;
  int savedErrno = errno;
  try {
    std::string line = FormatV(szFormat, ap, savedErrno);
    syslog(priority, "%s", line.c_str());
    const char *logFile = getenv("TAVO_LOG_FILE");
    if (logFile && *logFile) AppendLine(logFile, line);
  } catch (...) {
  }
  errno = savedErrno;
}

void VESKCSyslog(int priority, const char *szFormat, ...) {
  va_list ap;
  va_start(ap, szFormat);
  VESKCVSyslog(priority, szFormat, ap);
  va_end(ap);
}

int TAVOLogSet1(int category, int level, unsigned int eventId, const char *szArg1, const char *szArg2,
                const char *szArg3, const char *szArg4) {
  PLATFORM_GUARD_BEGIN
  std::string path = tavo::RootPath("/var/log/tavo/events.log");

  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  const std::string when = UtcStamp(ts.tv_sec);
  char event[16];
  snprintf(event, sizeof(event), "0x%08X", eventId);

  std::string line = "{\"time\":\"" + when + "\",\"category\":" + std::to_string(category) +
                     ",\"level\":" + std::to_string(level) + ",\"event\":\"" + event + "\",\"args\":[";
  const char *sep = "";
  for (const char *a : {szArg1, szArg2, szArg3, szArg4}) {
    line += sep;
    /* Bytes beyond ASCII stay as they are, as the event log has always held them. */
    const char *text = a ? a : "";
    Json::detail::AppendQuoted(line, text, strlen(text), false);
    sep = ",";
  }
  line += "]}\n";

  tavo::core::Fd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (!fd.ok() && errno == ENOENT) {  /* the log folder is made on the first event */
    if (TAVOFSMkdirP(tavo::core::DirName(path).c_str(), 0755, -1, -1) != 0) return -1;
    fd.Reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  }
  if (!fd.ok()) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return -1;
  }
  if (!tavo::core::WriteAll(fd.get(), line.data(), line.size())) {
    VESKCErrSet(errno == ENOSPC ? ERR_NO_SPACE : ERR_WRITE_FAILED);
    return -1;
  }
  return 0;
  PLATFORM_GUARD_END(-1)
}

}  // extern "C"
