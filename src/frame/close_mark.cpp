#include "frame/close_mark.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <tavo/file.h>

namespace tavo {

namespace {

/* /proc/<pid>/stat in one read (its one line is far shorter than the buffer), without the size
 * look-up and the read that sees the end a whole-file read makes. */
bool ReadStatLine(const std::string &path, std::string &out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n == static_cast<ssize_t>(sizeof buf)) return ReadFile(path, out);
  if (n <= 0) return false;
  out.assign(buf, static_cast<size_t>(n));
  return true;
}

/* Field 22 of /proc/<pid>/stat: the start time tells a reused pid from the process that set
 * the mark. Empty when the process does not exist. */
std::string StartTimeOf(long pid) {
  std::string stat;
  if (!ReadStatLine("/proc/" + std::to_string(pid) + "/stat", stat)) return "";
  size_t at = stat.rfind(')');  // the command name may hold blanks and parentheses
  if (at == std::string::npos) return "";
  const char *blanks = " \t\n\v\f\r";
  for (int i = 3; i <= 22; ++i) {
    at = stat.find_first_not_of(blanks, at + (i == 3 ? 1 : 0));
    if (at == std::string::npos) return "";
    size_t end = stat.find_first_of(blanks, at);
    if (i == 22) return stat.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end;
    if (at == std::string::npos) return "";
  }
  return "";
}

}  // namespace

std::string ProcessMarkOfSelf() {
  // A process's start time never changes: read once per thread of a process (a forked child
  // has its own pid).
  static thread_local long markPid = 0;
  static thread_local std::string mark;
  long pid = static_cast<long>(getpid());
  if (pid == markPid) return mark;
  std::string start = StartTimeOf(pid);
  if (start.empty()) return std::to_string(pid) + " ";
  mark = std::to_string(pid) + " " + start;
  markPid = pid;
  return mark;
}

bool ProcessMarkIsGone(const std::string &mark) {
  long pid = 0;
  char start[64] = "";
  if (sscanf(mark.c_str(), "%ld %63s", &pid, start) < 1 || pid <= 0) return true;
  return StartTimeOf(pid) != start;
}

int CloseMarkSet(PTAVOSHARE pShare) {
  return VESKShareFieldSet(pShare, kClosedByField, ProcessMarkOfSelf().c_str()) == 0 ? 0 : -1;
}

int CloseMarkClear(PTAVOSHARE pShare) { return VESKShareFieldSet(pShare, kClosedByField, nullptr) == 0 ? 0 : -1; }

bool CloseMarkIsOthers(const TAVOSHARE *pShare) {
  const char *mark = VESKShareFieldGet(pShare, kClosedByField);
  return mark && !ProcessMarkIsGone(mark) && mark != ProcessMarkOfSelf();
}

bool CloseMarkIsStale(const TAVOSHARE *pShare) {
  const char *mark = VESKShareFieldGet(pShare, kClosedByField);
  return mark && ProcessMarkIsGone(mark);
}

}  // namespace tavo
