#pragma once
/* Running programs by argument vector, never through a shell. Absolute program paths are
 * resolved under the system root first (TAVORootProgramPath). */
#include <tavo/export.h>
#include <stddef.h>
#include <stdio.h>

#define VESKC_EXEC_QUIET 0x1 /* child's stdout and stderr go to /dev/null */
#define VESKC_EXEC_STDOUT_TO_STDERR 0x2 /* child's stdout goes to our stderr (keeps our stdout clean) */

/* Extra plumbing for a run: data for the child's standard input, a descriptor the child
 * inherits under the same number, and a buffer for its standard output. */
typedef struct _VESKCEXECIO {
  const char *pStdin;  /* NULL: /dev/null */
  size_t cbStdin;
  int inheritFd;       /* -1: none */
  char *szStdout;      /* NULL: stdout discarded (or inherited without VESKC_EXEC_QUIET) */
  size_t cbStdout;     /* output beyond this is read and dropped; always NUL-terminated */
} VESKCEXECIO;

TAVO_BEGIN_DECLS
/* Up to four arguments, NULL ends them. Exit status, below 0 when the program did not run
 * (or ended by a signal). */
TAVO_EXPORT int VESKCExec(const char *szPath, const char *a1, const char *a2, const char *a3, const char *a4);
/* Variadic arguments ending with NULL; they follow argv[0], which is szPath. */
TAVO_EXPORT int VESKCExecl(const char *szPath, int flags, ...);
/* argv[0] is the program name as the child sees it; argv ends with NULL. */
TAVO_EXPORT int VESKCExecv(const char *szPath, char *const argv[], int flags);
TAVO_EXPORT int VESKCExecvIO(const char *szPath, char *const argv[], int flags, VESKCEXECIO *pIO);
/* A stream to ("w": its stdin) or from ("r": its stdout) the program; arguments (after argv[0],
 * which is szPath) end with NULL. */
TAVO_EXPORT FILE *VESKCPopen(const char *szPath, const char *szMode, ...);
/* Exit status of the program behind the stream, below 0 on failure. */
TAVO_EXPORT int VESKCPclose(FILE *fp);
/* Sends a signal to the process whose pid is in szPidFile. 0 on success. */
TAVO_EXPORT int VESKCProcSignalByPidFile(const char *szPidFile, int sig);
TAVO_END_DECLS

#ifdef __cplusplus
namespace tavo {
/* VESKCExecvIO with an environment of its own (envp NULL: ours). */
TAVO_EXPORT int ExecvEnv(const char *szPath, char *const argv[], char *const envp[], int flags, VESKCEXECIO *pIO);
/* ExecvEnv without plumbing, for at most `seconds`: a program still running then is killed with
 * the process group it leads (it runs in one of its own) and the call returns -1 with
 * *pTimedOut set. */
TAVO_EXPORT int ExecvEnvTimed(const char *szPath, char *const argv[], char *const envp[], int flags, int seconds,
                              bool *pTimedOut);
}  // namespace tavo
#endif
