/* Shared pieces of the encrypted-share sources. */
#include "enc/enc_internal.h"

#include <crypt.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <vector>

#include <tavo/exec.h>
#include <tavo/plugin.h>
#include <tavo/root.h>
#include <tavo/share.h>
#include <tavo/str.h>

#include "frame/report.h"

namespace tavo::enc {

SecretBuf::~SecretBuf() { explicit_bzero(buf_, sizeof(buf_)); }

// The whole buffer is zeroed first, so a shorter secret leaves no tail of a longer one behind.
// Null leaves the buffer empty.
void SecretBuf::Assign(const char *sz) {
  explicit_bzero(buf_, sizeof(buf_));
  if (sz) VESKCStrlcpy(buf_, sz, sizeof(buf_));
}

SharePtr LoggedShareGet(const char *szShareName) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(szShareName, &raw) < 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "TAVOShareGet(%s) failed,", szShareName);
    return nullptr;
  }
  return SharePtr(raw);
}

bool HasNewline(const char *sz) { return sz && strpbrk(sz, "\r\n") != nullptr; }

// The bytes are zeroed before clear(), which only resets the length and would leave them in
// memory.
void Wipe(std::string &secret) {
  if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

bool Crypt(const char *szKey, const char *szSalt, SecretBuf &out) {
  // crypt_data is large and holds key material: heap, zeroed, wiped afterwards.
  auto data = std::make_unique<struct crypt_data>();
  memset(data.get(), 0, sizeof(*data));
  const char *hash = crypt_r(szKey, szSalt, data.get());
  // Depending on the library, crypt_r reports failure by null or by a string starting with '*', so
  // both are tested. On failure the caller's buffer keeps its old content.
  bool ok = hash && hash[0] != '*';
  if (ok) out.Assign(hash);
  // The hash can point into this structure, so it may be wiped only after Assign has copied it.
  explicit_bzero(data.get(), sizeof(*data));
  if (!ok) TAVO_ERR_SET(ERR_SYSTEM);
  return ok;
}

std::string SysPath(const char *szSysPath) { return tavo::RootPath(szSysPath); }

// Secrets travel through standard input because a process's arguments can be seen by others in the
// process list. The tool gets its bare file name as argv[0]: "/a/b/tool" becomes "tool". The argv
// entries borrow the callers' strings, which must outlive the call.
int RunTool(const char *szTool, const std::string &arg1, const char *szArg2, const std::string &stdinText,
            std::string *pOut) {
  const char *base = strrchr(szTool, '/');
  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(base ? base + 1 : szTool));
  argv.push_back(const_cast<char *>(arg1.c_str()));
  if (szArg2) argv.push_back(const_cast<char *>(szArg2));
  argv.push_back(nullptr);
  VESKCEXECIO io{};
  io.pStdin = stdinText.data();
  io.cbStdin = stdinText.size();
  io.inheritFd = -1;
  std::vector<char> out;
  if (pOut) {
    out.assign(64 * 1024, '\0');
    io.szStdout = out.data();
    io.cbStdout = out.size();
  }
  int rc = VESKCExecvIO(szTool, argv.data(), VESKC_EXEC_QUIET, &io);
  if (pOut) {
    // Copies up to the first zero byte, then the raw buffer is wiped because it may hold an
    // unwrapped key. The caller has to wipe its own copy.
    pOut->assign(out.data());
    explicit_bzero(out.data(), out.size());
  }
  return rc;
}

// Success is judged by output: a non-negative exit code is not examined, and an empty output or
// empty first line gives kNoOutput. Only the first line is kept, so "abc\ndef" yields "abc". The
// caller's line is changed only on kOk.
UnwrapResult Unwrap(const char *szKeyFile, const char *szWrap, std::string &line) {
  // The "-" form reads the wrapping passphrase from standard input and prints no prompt.
  std::string out;
  int rc = RunTool(kUnwrapTool, szKeyFile, "-", szWrap, &out);
  if (rc < 0) {
    Wipe(out);
    TAVO_LOG(LOG_ERR, "popen failed.");
    return UnwrapResult::kNotRun;
  }
  size_t nl = out.find('\n');
  if (out.empty() || nl == 0) {
    Wipe(out);
    return UnwrapResult::kNoOutput;
  }
  line.assign(out, 0, nl == std::string::npos ? out.size() : nl);
  Wipe(out);
  return UnwrapResult::kOk;
}

// Staying in the target's directory lets the later rename work, since rename cannot cross file
// systems. The process id separates processes and the atomic counter separates calls within one:
// for "/a/key", process 120 first gets "/a/.tavo-keywrap.120.0".
std::string TempNameBeside(const std::string &path) {
  static std::atomic<unsigned> counter{0};
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  return dir + "/.tavo-keywrap." + std::to_string(getpid()) + "." + std::to_string(counter++);
}

static bool CopyFileTo(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  char buf[4096];
  bool ok = true;
  while (ok) {
    in.read(buf, sizeof(buf));
    std::streamsize n = in.gcount();
    if (n <= 0) break;
    // A short write counts as a failed copy.
    ok = write(fd, buf, n) == n;
  }
  explicit_bzero(buf, sizeof(buf));
  // Write errors may surface only at fsync or close, so either one failing fails the copy.
  if (fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  return ok && !in.bad();
}

// Works on a private copy, so the source file stays untouched until the new wrapping has been
// proved and renamed into place. A null szNewPath replaces the source itself. Each failure after
// the copy starts removes the working file.
int KeyFileRewrap(const char *szFile, const char *szOldWrap, const char *szNewWrap, const char *szNewPath) {
  // The tool reads its passphrases line by line, so a line break inside one would shift the
  // others.
  if (HasNewline(szOldWrap) || HasNewline(szNewWrap)) {
    TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
    return -1;
  }
  std::string work = TempNameBeside(szNewPath ? szNewPath : szFile);
  if (!CopyFileTo(szFile, work)) {
    unlink(work.c_str());
    TAVO_ERR_SET(ERR_WRITE_FAILED);
    TAVO_LOG(LOG_ERR, "rewrap key failed.");
    return -1;
  }
  // Old passphrase, then the new one twice, each on its own line.
  std::string input = std::string(szOldWrap) + "\n" + szNewWrap + "\n" + szNewWrap;
  int rc = RunTool(kRewrapTool, work, nullptr, input, nullptr);
  Wipe(input);
  // The tool exits non-zero when the old passphrase does not unwrap the file; the copy is then
  // unchanged and must not replace anything.
  std::string check;
  bool ok = rc == 0 && Unwrap(work.c_str(), szNewWrap, check) == UnwrapResult::kOk;
  Wipe(check);
  if (!ok) {
    unlink(work.c_str());
    // A negative rc means the tool could not be run; any other failure is reported as a wrong
    // password.
    TAVO_ERR_SET(rc < 0 ? ERR_WRITE_FAILED : ERR_WRONG_PASSWORD);
    TAVO_LOG(LOG_ERR, "rewrap key failed.");
    return -1;
  }
  const char *target = szNewPath ? szNewPath : szFile;
  if (rename(work.c_str(), target) != 0) {
    int err = errno;
    unlink(work.c_str());
    // unlink may overwrite errno, which %m in the log line reads.
    errno = err;
    TAVO_ERR_SET(ERR_RENAME_FAILED);
    TAVO_LOG(LOG_ERR, "Rename [%s] to [%s] failed, errno=%d/%m", szFile, target, err);
    return -1;
  }
  // The old file goes only after the new one is in place, and not when both names are the same.
  if (szNewPath && strcmp(szNewPath, szFile) != 0) unlink(szFile);
  return 0;
}

// ---- share_mount_action notifications ----------------------------------------------------

MountActionNotice::~MountActionNotice() {
  if (plugin_) VESKPluginExit(plugin_);
}

bool MountActionNotice::Open(const TAVOSHARE *pShare) {
  if (VESKPluginSDKInit("share", "share_mount_action", &plugin_) != 0) {
    // A null handle makes Run and the destructor do nothing.
    plugin_ = nullptr;
    return false;
  }
  const char *path = VESKSharePathGet(pShare);
  char lower[4096] = "";
  if (VESKShareEncryptPathGet(path, lower, sizeof(lower)) < 0) {
    TAVO_LOG(LOG_ERR, "fail to get share encryption path: (%s)", path ? path : "");
    // A missing lower path does not stop the notification; the plugins then get an empty
    // SHARE_UNDER_PATH.
    lower[0] = '\0';
  }
  // Argument failures surface when the action runs; they are logged there.
  VESKPluginSetArg(plugin_, "SHARE_NAME", VESKShareNameGet(pShare));
  VESKPluginSetArg(plugin_, "SHARE_PATH", path);
  VESKPluginSetArg(plugin_, "SHARE_UNDER_PATH", lower);
  VESKPluginSetArg(plugin_, "SHARE_TYPE", "encryption");
  VESKPluginSetArg(plugin_, "MOUNT_ACTION", action_);
  return true;
}

// Plugin failures are only logged and nothing is returned, so a plugin cannot stop the mount
// action through its result.
void MountActionNotice::Run(int action, int result, const char *szWhen) {
  if (!plugin_) return;
  tavo::ErrorStateSaver keep;
  if (VESKPluginSetArgByInt(plugin_, "RESULT", result) != 0 || VESKPluginAction(action, plugin_) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to do share %s plugin action (%s)", failWord_, szWhen);
  }
}

// No result exists yet, so RESULT is passed as 0.
void MountActionNotice::Pre() { Run(TAVO_PLUGIN_ACTION_PRE, 0, "PRE"); }

void MountActionNotice::Post(int result) { Run(TAVO_PLUGIN_ACTION_POST, result, "POST"); }

}  // namespace tavo::enc
