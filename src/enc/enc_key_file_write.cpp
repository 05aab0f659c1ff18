/* Wrapping a passphrase into a key file with the eCryptfs wrap tool. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

extern "C" TAVO_EXPORT int TAVOShareEncKeyFileWrite(const char *szKeyFile, const char *szWrapPassphrase,
                                                   const char *szPassphrase) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szKeyFile, -1);
    TAVO_CHECK_PTR(szWrapPassphrase, -1);
    TAVO_CHECK_PTR(szPassphrase, -1);
    SecretBuf passphrase(szPassphrase);
    if (HasNewline(passphrase.c_str()) || HasNewline(szWrapPassphrase)) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    // The tool writes its file in place; it writes into a fresh name beside the key file, which
    // replaces the key file only once it has been seen to unwrap to the passphrase. A failed or
    // refused wrap (a passphrase the tool rejects, a full disk) so leaves the previous file.
    std::string work = TempNameBeside(szKeyFile);
    std::string input = std::string(passphrase.c_str()) + "\n" + szWrapPassphrase + "\n";
    int rc = RunTool(kWrapTool, work, nullptr, input, nullptr);
    Wipe(input);
    if (rc < 0) {
      unlink(work.c_str());
      TAVO_ERR_SET(ERR_WRITE_FAILED);
      TAVO_LOG(LOG_ERR, "wrap key failed.");
      return -1;
    }
    std::string check;
    bool ok = rc == 0 && Unwrap(work.c_str(), szWrapPassphrase, check) == UnwrapResult::kOk &&
              check == passphrase.c_str();
    Wipe(check);
    if (!ok) {
      unlink(work.c_str());
      TAVO_ERR_SET(ERR_WRITE_FAILED);
      TAVO_LOG(LOG_ERR, "wrap key failed.");
      return -1;
    }
    if (chmod(work.c_str(), 0600) != 0) TAVO_LOG(LOG_ERR, "chmod on %s failed. %m", szKeyFile);
    if (rename(work.c_str(), szKeyFile) != 0) {
      int err = errno;
      unlink(work.c_str());
      errno = err;
      TAVO_ERR_SET(ERR_WRITE_FAILED);
      TAVO_LOG(LOG_ERR, "wrap key failed.");
      return -1;
    }
    return 0;
  })
}
