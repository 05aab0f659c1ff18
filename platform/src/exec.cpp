/* Running programs by argument vector. */
#include <tavo/exec.h>
#include <tavo/errors.h>
#include <tavo/root.h>

#include "core_internal.h"

#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// Runs programs from argument vectors, with no shell in between, and collects their exit status.
// Start forks and execs, leaving the pid and the parent's pipe ends in a Spawn; Pump then moves
// the data, and Wait or WaitTimed reaps the child. The popen pair instead leaves the child running
// and remembers its pid by stream until the close. Exit statuses are 0 to 255, so -1 is free to
// mean failure.
extern char **environ;

namespace {

using tavo::core::Fd;

/* Descriptors the child gets in place of 0, 1 and 2; never numbered below 3, so that putting
 * one in place cannot overwrite another. */
int Above2(int fd) {
  // A negative value passes through, so a failed open still shows in the caller's ok(). Numbers 0
  // to 2 turn up when this process runs with one of them closed: open may then return 0, which is
  // moved to 3 or higher.
  if (fd < 0 || fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

bool Pipe(Fd &r, Fd &w) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  r.Reset(Above2(p[0]));
  w.Reset(Above2(p[1]));
  return r.ok() && w.ok();
}

// A path without a leading slash stays relative to the working directory, since execve does not
// search PATH.
std::string Resolve(const char *szPath) { return szPath[0] == '/' ? tavo::ProgramPath(szPath) : std::string(szPath); }

struct Spawn {
  /* The program at szPath (an absolute one as tavo::ProgramPath places it), run with args, env
   * (NULL: this process's) and the VESKC_EXEC_* flags. */
  Spawn(const char *szPath, char *const *args, char *const *env = nullptr, int execFlags = 0)
      : path(Resolve(szPath)), argv(args), envp(env), flags(execFlags) {}
  /* inputs */
  std::string path;
  // Borrowed and ended by a null pointer; the array and its strings must live until Start returns.
  char *const *argv = nullptr;
  char *const *envp = nullptr;
  int flags = 0;
  // Negative for none; the program sees the descriptor under the same number.
  int inheritFd = -1;
  bool pipeStdin = false;
  bool pipeStdout = false;
  bool ownGroup = false; /* the child leads a process group of its own, killed as a whole */
  /* outputs: the parent's ends */
  Fd stdinW;
  Fd stdoutR;
  pid_t pid = -1;
};

/* Forks and execs; false (last error set) when the program did not start. Only async-signal-safe
 * calls run in the child: everything it needs is prepared here first. */
bool Start(Spawn &sp) {
  Fd devNull(Above2(open("/dev/null", O_RDWR | O_CLOEXEC)));
  Fd inR, inW, outR, outW, errR, errW;
  if (!devNull.ok() || (sp.pipeStdin && !Pipe(inR, inW)) || (sp.pipeStdout && !Pipe(outR, outW)) || !Pipe(errR, errW)) {
    VESKCErrSet(ERR_OPEN_FAILED);
    return false;
  }
  char *const *envp = sp.envp ? sp.envp : environ;
  const char *path = sp.path.c_str();
  int inheritFd = sp.inheritFd;
  int flags = sp.flags;
  int childIn = sp.pipeStdin ? inR.get() : devNull.get();
  // A pipe wins over the quiet flag, and -1 leaves the child's stdout as inherited.
  int childOut = sp.pipeStdout ? outW.get() : (flags & VESKC_EXEC_QUIET) ? devNull.get() : -1;
  int childErr = (flags & VESKC_EXEC_QUIET) ? devNull.get() : -1;
  int errFd = errW.get();
  bool ownGroup = sp.ownGroup;

  struct sigaction dfl;
  memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);

  pid_t pid = fork();
  if (pid < 0) {
    VESKCErrSet(ERR_SYSTEM);
    return false;
  }
  if (pid == 0) {
    if (ownGroup) setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    // The signal mask survives an exec, so signals blocked in the calling thread would stay
    // blocked in the program.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    /* An ignored SIGPIPE or SIGCHLD would survive the exec and confuse the program. */
    sigaction(SIGPIPE, &dfl, nullptr);
    sigaction(SIGCHLD, &dfl, nullptr);
    // dup2 leaves close-on-exec off on the copy, so 0 survives the exec while the original closes.
    if (dup2(childIn, 0) < 0) _exit(127);
    if (childOut >= 0) {
      if (dup2(childOut, 1) < 0) _exit(127);
    } else if (flags & VESKC_EXEC_STDOUT_TO_STDERR) {
      // Reached only without a pipe and without the quiet flag, so 2 is still the caller's stderr.
      dup2(2, 1);
    }
    if (childErr >= 0 && dup2(childErr, 2) < 0) _exit(127);
    /* Nothing of ours leaks into the program but 0-2 and the one descriptor it is given. */
    if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // The fallback for kernels that refuse the call above; an unlimited or huge limit is cut to
      // 65536 to bound the loop.
      long max = sysconf(_SC_OPEN_MAX);
      if (max < 0 || max > 65536) max = 65536;
      for (int fd = 3; fd < max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // Must follow the sweep, which would mark this descriptor close-on-exec again.
    if (inheritFd >= 0) fcntl(inheritFd, F_SETFD, 0);
    execve(path, sp.argv, envp);
    int e = errno;
    // errFd is close-on-exec itself: a successful exec closes it silently, and a failed one sends
    // its errno through it.
    ssize_t ignored = write(errFd, &e, sizeof(e));
    (void)ignored;
    _exit(127);
  }
  // The parent's write end must go first, or the read below would never meet end of file after a
  // successful exec.
  errW.Reset();
  int childErrno = 0;
  ssize_t n;
  while ((n = read(errR.get(), &childErrno, sizeof(childErrno))) < 0 && errno == EINTR) {
  }
  if (n > 0) {
    // The program never ran, so the child is reaped here and the caller has nothing to wait for.
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    VESKCErrSet(childErrno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_SYSTEM);
    return false;
  }
  /* Set on both sides, so the group exists before the parent may have to kill it. */
  if (ownGroup) setpgid(pid, pid);
  sp.pid = pid;
  // The child's ends, inR and outW, close when this function returns. Without that, reading
  // stdoutR would not reach end of file when the child exits.
  sp.stdinW = std::move(inW);
  sp.stdoutR = std::move(outR);
  return true;
}

/* Exit status, or -1 (ERR_SYSTEM) when the child ended by a signal or could not be waited for. */
int Wait(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      VESKCErrSet(ERR_SYSTEM);
      return -1;
    }
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  VESKCErrSet(ERR_SYSTEM);
  return -1;
}

/* Waits up to `seconds` for the child; when it is still running then, its whole process group
 * is killed (a plug-in's own children included) and reaped. The status as Wait() gives it, or
 * -1 with *pTimedOut set. */
int WaitTimed(pid_t pid, int seconds, bool *pTimedOut) {
  *pTimedOut = false;
  // The monotonic clock keeps a change of the system time from stretching or cutting the limit.
  struct timespec start, now;
  clock_gettime(CLOCK_MONOTONIC, &start);
  // A pidfd polls readable once the child exits, which ends the wait at once. Where the kernel has
  // none, the loop naps 10 ms between checks.
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  for (;;) {
    int status = 0;
    // Asked before the deadline is checked, so a child that ended just in time still yields its
    // status. 0 means it is still running.
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) {
      if (r < 0) {
        VESKCErrSet(ERR_SYSTEM);
        return -1;
      }
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      VESKCErrSet(ERR_SYSTEM);
      return -1;
    }
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative: from 10.9 s to 12.1 s gives 2000 - 800 = 1200 ms.
    long elapsedMs = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    long leftMs = seconds * 1000L - elapsedMs;
    if (leftMs <= 0) break;
    if (pidfd.ok()) {
      struct pollfd pfd = {pidfd.get(), POLLIN, 0};
      poll(&pfd, 1, static_cast<int>(leftMs < 1000 ? leftMs : 1000));
    } else {
      struct timespec nap = {0, 10L * 1000 * 1000};
      nanosleep(&nap, nullptr);
    }
  }
  *pTimedOut = true;
  // A negative pid addresses the whole group; the second kill reaches the child even if its group
  // could not be made.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);
  Wait(pid);
  VESKCErrSet(ERR_SYSTEM);
  return -1;
}

/* Feeds the child's stdin and drains its stdout together, so neither side can stall on a full
 * pipe. SIGPIPE is held back for this thread while writing: a child that stops reading must not
 * kill the caller. */
void Pump(Spawn &sp, const char *pIn, size_t cbIn, char *szOut, size_t cbOut) {
  sigset_t pipeSet, oldMask, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  // A SIGPIPE pending from before belongs to the caller and must not be swallowed at the end.
  bool alreadyPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldMask);
  bool gotEpipe = false;

  size_t inOff = 0, outLen = 0;
  // With nothing to send, closing at once gives the child end of file.
  if (sp.stdinW.ok() && cbIn == 0) sp.stdinW.Reset();
  // poll promises only some room. A blocking write of more than that would stall here while the
  // child stalls on its own full stdout.
  if (sp.stdinW.ok()) fcntl(sp.stdinW.get(), F_SETFL, fcntl(sp.stdinW.get(), F_GETFL) | O_NONBLOCK);
  while (sp.stdinW.ok() || sp.stdoutR.ok()) {
    struct pollfd pfd[2];
    int nfd = 0;
    int inIdx = -1, outIdx = -1;
    if (sp.stdinW.ok()) {
      pfd[nfd] = {sp.stdinW.get(), POLLOUT, 0};
      inIdx = nfd++;
    }
    if (sp.stdoutR.ok()) {
      pfd[nfd] = {sp.stdoutR.get(), POLLIN, 0};
      outIdx = nfd++;
    }
    if (poll(pfd, static_cast<nfds_t>(nfd), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Error and hang-up events count too: the write or read then reports the failure and the end
    // is closed, where ignoring them would spin the loop.
    if (inIdx >= 0 && pfd[inIdx].revents) {
      ssize_t n = write(sp.stdinW.get(), pIn + inOff, cbIn - inOff);
      if (n > 0) {
        inOff += static_cast<size_t>(n);
        if (inOff == cbIn) sp.stdinW.Reset();
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        if (errno == EPIPE) gotEpipe = true;
        sp.stdinW.Reset();
      }
    }
    if (outIdx >= 0 && pfd[outIdx].revents) {
      char buf[8192];
      ssize_t n = read(sp.stdoutR.get(), buf, sizeof(buf));
      if (n > 0) {
        // One byte is kept for the terminator: with cbOut 10 and outLen 6, room is 3. Output
        // beyond the room is still read and dropped, so the child never blocks on it.
        size_t room = cbOut > outLen + 1 ? cbOut - outLen - 1 : 0;
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        if (take) memcpy(szOut + outLen, buf, take);
        outLen += take;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        sp.stdoutR.Reset();
      }
    }
  }
  if (szOut && cbOut) szOut[outLen] = '\0';
  if (gotEpipe && !alreadyPending) {
    // The failed write left a SIGPIPE pending on this thread; it is taken without waiting, before
    // restoring the mask would deliver it.
    struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
}

// Guards gPopenPids, which maps each open stream to the child VESKCPclose must reap.
std::mutex gPopenMutex;
std::unordered_map<FILE *, pid_t> gPopenPids;

// The arguments carry no count, so the caller's list must end with a null pointer. The strings are
// borrowed, and argv0 becomes the program's first argument.
std::vector<char *> CollectArgs(const char *argv0, va_list ap) {
  std::vector<char *> args;
  args.push_back(const_cast<char *>(argv0));
  while (const char *a = va_arg(ap, const char *)) args.push_back(const_cast<char *>(a));
  args.push_back(nullptr);
  return args;
}

}  // namespace

namespace tavo {

int ExecvEnv(const char *szPath, char *const argv[], char *const envp[], int flags, VESKCEXECIO *pIO) {
  if (!szPath || !*szPath || !argv || !argv[0]) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  Spawn sp(szPath, argv, envp, flags);
  if (pIO) {
    // 0 to 2 are refused because the child's own standard streams take those numbers; F_GETFD
    // fails for a descriptor that is not open.
    if (pIO->inheritFd >= 0 && (pIO->inheritFd < 3 || fcntl(pIO->inheritFd, F_GETFD) < 0)) {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    sp.inheritFd = pIO->inheritFd;
    sp.pipeStdin = pIO->pStdin != nullptr;
    sp.pipeStdout = pIO->szStdout != nullptr && pIO->cbStdout > 0;
    // Emptied before the start, so a program that fails to start leaves an empty string.
    if (pIO->szStdout && pIO->cbStdout) pIO->szStdout[0] = '\0';
  }
  if (!Start(sp)) return -1;
  // Pumping comes before waiting: a child blocked on a full pipe would never exit. Pipes are made
  // only on request through pIO, so it is not null here.
  if (sp.stdinW.ok() || sp.stdoutR.ok())
    Pump(sp, pIO->pStdin, pIO->pStdin ? pIO->cbStdin : 0, pIO->szStdout, pIO->cbStdout);
  return Wait(sp.pid);
  PLATFORM_GUARD_END(-1)
}

int ExecvEnvTimed(const char *szPath, char *const argv[], char *const envp[], int flags, int seconds,
                  bool *pTimedOut) {
  bool timedOut = false;
  if (pTimedOut) *pTimedOut = false;
  if (!szPath || !*szPath || !argv || !argv[0] || seconds <= 0) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  Spawn sp(szPath, argv, envp, flags);
  // WaitTimed kills by group, so the child must not share the caller's.
  sp.ownGroup = true;
  if (!Start(sp)) return -1;
  int rc = WaitTimed(sp.pid, seconds, &timedOut);
  if (pTimedOut) *pTimedOut = timedOut;
  return rc;
  PLATFORM_GUARD_END(-1)
}

}  // namespace tavo

extern "C" {

int VESKCExecvIO(const char *szPath, char *const argv[], int flags, VESKCEXECIO *pIO) {
  return tavo::ExecvEnv(szPath, argv, nullptr, flags, pIO);
}

int VESKCExecv(const char *szPath, char *const argv[], int flags) {
  return tavo::ExecvEnv(szPath, argv, nullptr, flags, nullptr);
}

int VESKCExec(const char *szPath, const char *a1, const char *a2, const char *a3, const char *a4) {
  if (!szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  // Room for the path, four arguments and the closing null.
  const char *args[6] = {szPath, nullptr, nullptr, nullptr, nullptr, nullptr};
  int n = 1;
  for (const char *a : {a1, a2, a3, a4}) {
    // The first null ends the list: a1 null and a2 set runs the program without arguments.
    if (!a) break;
    args[n++] = a;
  }
  return tavo::ExecvEnv(szPath, const_cast<char *const *>(args), nullptr, 0, nullptr);
}

int VESKCExecl(const char *szPath, int flags, ...) {
  if (!szPath) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  PLATFORM_GUARD_BEGIN
  va_list ap;
  va_start(ap, flags);
  std::vector<char *> args = CollectArgs(szPath, ap);
  va_end(ap);
  return tavo::ExecvEnv(szPath, args.data(), nullptr, flags, nullptr);
  PLATFORM_GUARD_END(-1)
}

FILE *VESKCPopen(const char *szPath, const char *szMode, ...) {
  if (!szPath || !*szPath || !szMode || (strcmp(szMode, "r") && strcmp(szMode, "w"))) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return nullptr;
  }
  PLATFORM_GUARD_BEGIN
  va_list ap;
  va_start(ap, szMode);
  std::vector<char *> args = CollectArgs(szPath, ap);
  va_end(ap);
  bool reading = szMode[0] == 'r';
  Spawn sp(szPath, args.data());
  sp.pipeStdin = !reading;
  sp.pipeStdout = reading;
  if (!Start(sp)) return nullptr;
  Fd &mine = reading ? sp.stdoutR : sp.stdinW;
  FILE *fp = fdopen(mine.get(), reading ? "r" : "w");
  if (!fp) {
    // Our ends close before the wait; otherwise a child reading its stdin would wait for input
    // forever and so would we.
    sp.stdinW.Reset();
    sp.stdoutR.Reset();
    Wait(sp.pid);
    VESKCErrSet(ERR_OPEN_FAILED);
    return nullptr;
  }
  // The stream owns the descriptor now; kept in sp, it would be closed a second time.
  mine.Release();
  std::lock_guard<std::mutex> g(gPopenMutex);
  gPopenPids[fp] = sp.pid;
  return fp;
  PLATFORM_GUARD_END(nullptr)
}

int VESKCPclose(FILE *fp) {
  if (!fp) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  pid_t pid = -1;
  {
    std::lock_guard<std::mutex> g(gPopenMutex);
    auto it = gPopenPids.find(fp);
    if (it == gPopenPids.end()) {
      VESKCErrSet(ERR_INVALID_ARGUMENT);
      return -1;
    }
    pid = it->second;
    // Erased before fclose, after which a new stream may get the same address. The lock ends with
    // this block, so a slow child does not hold up other threads.
    gPopenPids.erase(it);
  }
  // Closing flushes what was written and gives the child end of file; waiting first could hang on
  // a child still reading.
  fclose(fp);
  return Wait(pid);
}

int VESKCProcSignalByPidFile(const char *szPidFile, int sig) {
  if (!szPidFile) {
    VESKCErrSet(ERR_INVALID_ARGUMENT);
    return -1;
  }
  FILE *fp = fopen(szPidFile, "re");
  if (!fp) {
    VESKCErrSet(errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_OPEN_FAILED);
    return -1;
  }
  long pid = 0;
  int got = fscanf(fp, "%ld", &pid);
  fclose(fp);
  // kill treats 0 and negative numbers as process groups or everyone, and 1 is init, so none of
  // them is accepted.
  if (got != 1 || pid <= 1) {
    VESKCErrSet(ERR_BAD_FORMAT);
    return -1;
  }
  if (kill(static_cast<pid_t>(pid), sig) != 0) {
    VESKCErrSet(errno == ESRCH ? ERR_NOT_FOUND : ERR_SYSTEM);
    return -1;
  }
  return 0;
}

}  // extern "C"
