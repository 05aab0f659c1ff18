/* Mounting a lower folder with eCryptfs through the mount helper. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <tavo/exec.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

/* Runs mount.ecryptfs with the password on a pipe the helper reads through
 * passphrase_passwd_fd; only the descriptor number is in its arguments. */
extern "C" TAVO_EXPORT int ShareEncLowerMount(const char *szLower, const char *szPath, const char *szPassword,
                                             int keyBytes) {
  TAVO_C_GUARD(-1, {
    if (!szLower || !szPath || !szPassword || (keyBytes != 16 && keyBytes != 32)) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (HasNewline(szPassword)) {  // the descriptor carries one "passphrase_passwd=" line
      TAVO_ERR_SET(ERR_INVALID_PASSWORD);
      return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      TAVO_ERR_SET(ERR_OPEN_FAILED);
      return -1;
    }
    std::string secret = std::string("passphrase_passwd=") + szPassword + "\n";
    // The text is far below the pipe's capacity, so it is written whole before the helper starts.
    bool written = write(fds[1], secret.data(), secret.size()) == static_cast<ssize_t>(secret.size());
    Wipe(secret);
    close(fds[1]);
    if (!written) {
      close(fds[0]);
      TAVO_ERR_SET(ERR_WRITE_FAILED);
      return -1;
    }
    char options[1024];
    int n = snprintf(options, sizeof(options),
                     "key=passphrase:passphrase_passwd_fd=%d,ecryptfs_cipher=aes,ecryptfs_key_bytes=%d,"
                     "ecryptfs_passthrough=n,no_sig_cache,ecryptfs_enable_filename_crypto",
                     fds[0], keyBytes);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(options)) {
      close(fds[0]);
      TAVO_ERR_SET(ERR_SYSTEM);
      return -1;
    }
    char *argv[] = {const_cast<char *>("mount.ecryptfs"), const_cast<char *>(szLower), const_cast<char *>(szPath),
                    const_cast<char *>("-o"), options, nullptr};
    VESKCEXECIO io{};
    io.inheritFd = fds[0];
    int rc = VESKCExecvIO(kMountTool, argv, VESKC_EXEC_QUIET, &io);
    close(fds[0]);
    return rc;
  })
}

