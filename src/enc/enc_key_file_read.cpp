/* Unwrapping a key file with the eCryptfs unwrap tool. */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

// Unwraps a key file with the eCryptfs tool and hands its first output line to the caller as a
// terminated string. It serves both kinds of key file: the share key file yields the verifier, the
// auto-mount one the password. The last error tells a file or tool that could not be opened from a
// wrapping passphrase that produced nothing.
extern "C" TAVO_EXPORT int TAVOShareEncKeyFileRead(const char *szKeyFile, const char *szWrapPassphrase, char *szBuf,
                                                  size_t cbBuf) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szKeyFile, -1);
    TAVO_CHECK_PTR(szWrapPassphrase, -1);
    TAVO_CHECK_PTR(szBuf, -1);
    TAVO_CHECK_ARG(0 < cbBuf, -1);
    if (HasNewline(szWrapPassphrase)) {
      TAVO_ERR_SET(ERR_INVALID_ARGUMENT);
      return -1;
    }
    if (access(szKeyFile, R_OK) != 0) {
      TAVO_ERR_SET(ERR_OPEN_FAILED);
      return -1;
    }
    std::string line;
    switch (Unwrap(szKeyFile, szWrapPassphrase, line)) {
      case UnwrapResult::kNotRun:
        TAVO_ERR_SET(ERR_OPEN_FAILED);
        return -1;
      case UnwrapResult::kNoOutput:
        // The tool did run, so an errno left by earlier calls would put a false reason into the
        // log.
        errno = 0;
        TAVO_ERR_SET(ERR_WRONG_PASSWORD);
        TAVO_LOG(LOG_ERR, "output error [%s]. error=[%d/%m]", szKeyFile, errno);
        return -1;
      case UnwrapResult::kOk:
        break;
    }
    if (line.size() + 1 > cbBuf) {
      // A secret that does not fit is refused whole, never cut: 64 characters need 65 bytes.
      Wipe(line);
      TAVO_ERR_SET(ERR_BUFFER_TOO_SMALL);
      return -1;
    }
    memcpy(szBuf, line.c_str(), line.size() + 1);
    Wipe(line);
    return 0;
  })
}
