#pragma once
/* Helpers the encrypted-share sources share: password buffers, MD5-crypt, the eCryptfs tools. */
#include <functional>
#include <string>

#include <tavo/errors.h>
#include <tavo/log.h>
#include <tavoshare/common.h>
#include <tavoshare/enc.h>

#include <new>

namespace tavo::enc {

/* Where the eCryptfs user-space tools and the auto-mount key folder live (system paths). */
inline constexpr const char *kWrapTool = "/usr/bin/ecryptfs-wrap-passphrase";
inline constexpr const char *kUnwrapTool = "/usr/bin/ecryptfs-unwrap-passphrase";
inline constexpr const char *kRewrapTool = "/usr/bin/ecryptfs-rewrap-passphrase";
inline constexpr const char *kMountTool = "/usr/sbin/mount.ecryptfs";
inline constexpr const char *kAutoKeyDir = "/usr/tavo/etc/.encrypt";
inline constexpr const char *kKeyFileName = "TAVO@.encrypt";

/* A fixed 64-byte buffer for a password, a salt or a verifier, wiped when it goes away.
 * Copying a password into it keeps at most its first 63 bytes, which is what every key-file
 * operation and the mount see. */
class SecretBuf {
 public:
  SecretBuf() { buf_[0] = '\0'; }
  explicit SecretBuf(const char *sz) { Assign(sz); }
  ~SecretBuf();
  void Assign(const char *sz);
  char *data() { return buf_; }
  const char *c_str() const { return buf_; }
  static constexpr size_t size() { return kSize; }
  SecretBuf(const SecretBuf &) = delete;
  SecretBuf &operator=(const SecretBuf &) = delete;
 private:
  static constexpr size_t kSize = 64;
  char buf_[kSize];
};

/* The tools read their passphrases line by line: a newline inside one would hand the rest of
 * it to the tool as the next passphrase (the wrapping one, say). Such texts are refused. */
bool HasNewline(const char *sz);

/* Wipes a secret held in a string and empties it. */
void Wipe(std::string &secret);

/* crypt(3) of szKey with szSalt into out (truncated to its 64 bytes). false with ERR_SYSTEM
 * when crypt refuses. */
bool Crypt(const char *szKey, const char *szSalt, SecretBuf &out);

/* The real path of a system path (root included). */
std::string SysPath(const char *szSysPath);

/* Runs a tool with argv and the given standard input; its standard output (when pOut) is
 * captured, stderr is dropped. The exit status, below 0 when it did not run. */
int RunTool(const char *szTool, const std::string &arg1, const char *szArg2, const std::string &stdinText,
            std::string *pOut);

/* Unwraps szKeyFile with szWrap: the first output line without its newline. false when the tool
 * did not run (log "popen failed.") or gave no line. */
enum class UnwrapResult { kOk, kNotRun, kNoOutput };
UnwrapResult Unwrap(const char *szKeyFile, const char *szWrap, std::string &line);

/* A temporary name in the folder of szPath that never matches the key-file name filter. */
std::string TempNameBeside(const std::string &path);

/* Copies the share key file to "<key file>@<time>" before it is replaced. 0 also when there is
 * none; -1 when it cannot be read, and ERR_SYMLINK when a link stands at its name. */
int KeyFileBackup(const char *szKeyFile);
/* Puts content in place as the share key file (mode 0600, owned by root) with one rename, so
 * the previous file stays until the new one is complete, and is then kept as a backup (as
 * KeyFileBackup does). check, when given, is asked about the written copy first and keeps it
 * from replacing anything by returning false (with the last error set). 0 or -1. */
int KeyFileInstall(const char *szKeyFile, const std::string &content,
                   const std::function<bool(const std::string &)> &check = nullptr);

/* Rewraps szFile from szOldWrap to szNewWrap, then moves it to szNewPath when given. The file
 * is rewrapped on a copy and put in place only once the copy unwraps with the new passphrase,
 * so a failure leaves the previous file as it was. */
int KeyFileRewrap(const char *szFile, const char *szOldWrap, const char *szNewWrap, const char *szNewPath);

/* The record of the share named szShareName; empty when it cannot be read, logged
 * "TAVOShareGet(<name>) failed," with the error. */
SharePtr LoggedShareGet(const char *szShareName);

/* The "share" / "share_mount_action" notification of a mount or an unmount. */
class MountActionNotice {
 public:
  /* szFailWord is the word of the failure log line ("dencrypt" for mounts, "encrypt" for unmounts). */
  MountActionNotice(const char *szAction, const char *szFailWord) : action_(szAction), failWord_(szFailWord) {}
  ~MountActionNotice();
  /* Opens the runner and sets the arguments; false when the runner cannot be opened. */
  bool Open(const TAVOSHARE *pShare);
  bool opened() const { return plugin_ != nullptr; }
  void Pre();
  void Post(int result);
  MountActionNotice(const MountActionNotice &) = delete;
  MountActionNotice &operator=(const MountActionNotice &) = delete;
 private:
  void Run(int action, int result, const char *szWhen);
  const char *action_;
  const char *failWord_;
  struct _VESKPLUGIN *plugin_ = nullptr;
};

}  // namespace tavo::enc


