/* Saving a share's key files: the verifier into the share key file, the password into the
 * auto-mount key file when the share mounts at boot. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <tavo/exec.h>
#include <tavo/file.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

// Turns a password into key files, both wrapped with the salt derived from the share name. The
// share key file receives only the crypt verifier of the password, while the auto-mount key file,
// written just for auto-decrypt shares, holds the password itself. Paths, salt and verifier are
// worked out before anything is replaced, and the backup comes before the write because the write
// renames over the old file. The password is used as its first 63 bytes.
extern "C" TAVO_EXPORT int TAVOShareEncKeySave(const TAVOSHARE *pShare, const char *szPassword) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(pShare, -1);
    TAVO_CHECK_PTR(szPassword, -1);
    TAVO_CHECK_ARG('\0' != *szPassword, -1);
    SecretBuf password(szPassword);
    char keyFile[4096];
    if (TAVOShareEncKeyFileGet(pShare, keyFile, sizeof(keyFile)) < 0) return -1;
    SecretBuf salt;
    if (TAVOShareEncKeySaltGet(VESKShareNameGet(pShare), salt.data(), salt.size()) < 0) return -1;
    int autoDecrypt = 0;
    if (VESKShareIsAutoDecryptGet(pShare, &autoDecrypt) < 0) return -1;

    SecretBuf verifier;
    if (!Crypt(password.c_str(), salt.c_str(), verifier)) return -1;

    if (KeyFileBackup(keyFile) < 0) return -1;
    if (TAVOShareEncKeyFileWrite(keyFile, salt.c_str(), verifier.c_str()) < 0) return -1;
    if (!autoDecrypt) return 0;

    char autoKeyFile[4096];
    if (TAVOShareEncAutoKeyFileGet(pShare, autoKeyFile, sizeof(autoKeyFile)) < 0) return -1;
    std::string dir = SysPath(kAutoKeyDir);
    std::string parent = dir.substr(0, dir.rfind('/'));
    TAVOFSMkdirP(parent.c_str(), 0755, -1, -1);  // a failure shows in the mkdir below
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      // By now the new share key file is in place, so -1 from here on does not mean that nothing
      // changed.
      TAVO_LOG(LOG_ERR, "Failed to create encrypt key dir (%m)");
      TAVO_ERR_SET(ERR_MKDIR_FAILED);
      return -1;
    }
    if (chmod(dir.c_str(), 0700) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", kAutoKeyDir);
    return TAVOShareEncKeyFileWrite(autoKeyFile, salt.c_str(), password.c_str());
  })
}
