/* Rewrapping the key files of a renamed share: the share salt follows the exact name. */
#include <string.h>

#include <string>

#include <tavo/ea.h>
#include <tavo/file.h>

#include "enc/enc_internal.h"
#include "frame/report.h"

using namespace tavo::enc;

extern "C" TAVO_EXPORT int TAVOShareEncRenameKeyFile(const char *szOldName, const char *szNewName) {
  TAVO_C_GUARD(-1, {
    TAVO_CHECK_PTR(szOldName, -1);
    TAVO_CHECK_PTR(szNewName, -1);
    // A change of letter case alone changes the salt, so only identical bytes skip the work.
    if (strcmp(szOldName, szNewName) == 0) return 0;
    SecretBuf oldSalt, newSalt;
    if (TAVOShareEncKeySaltGet(szOldName, oldSalt.data(), oldSalt.size()) < 0) return -1;
    if (TAVOShareEncKeySaltGet(szNewName, newSalt.data(), newSalt.size()) < 0) return -1;

    TAVOSHARE *raw = nullptr;
    if (TAVOShareGet(szNewName, &raw) < 0) return -1;
    tavo::SharePtr share(raw);
    char eaDir[4096];
    if (TAVOEADirPath(0, VESKSharePathGet(share.get()), eaDir, sizeof(eaDir)) < 0) return -1;

    int autoDecrypt = 0;
    if (VESKShareIsAutoDecryptGet(share.get(), &autoDecrypt) < 0) return -1;
    char newAutoPath[4096] = "";
    std::string oldAutoPath;
    if (autoDecrypt) {
      if (TAVOShareEncAutoKeyFileGet(share.get(), newAutoPath, sizeof(newAutoPath)) < 0) return -1;
      const char *base = strrchr(newAutoPath, '/');
      const char *at = strrchr(base ? base : newAutoPath, '@');
      oldAutoPath = SysPath(kAutoKeyDir) + "/" + szOldName + (at ? at : "");
      if (KeyFileRewrap(oldAutoPath.c_str(), oldSalt.c_str(), newSalt.c_str(), newAutoPath) < 0) return -1;
    }
    // A share key file that cannot follow takes the auto-mount key file back with it, so a
    // rename that is undone leaves the share mounting at boot under its old name.
    auto autoKeyBack = [&] {
      if (!autoDecrypt) return;
      tavo::ErrorStateSaver keep;
      if (KeyFileRewrap(newAutoPath, newSalt.c_str(), oldSalt.c_str(), oldAutoPath.c_str()) < 0)
        TAVO_LOG(LOG_ERR, "Failed to put back the auto-mount key of %s", szOldName);
    };

    // The share key file and its time-stamped backups.
    VESKSZLIST *rawList = nullptr;
    if (VESKCFileEnumDir(eaDir, kKeyFileName, &rawList, VESKC_ENUM_DIR_FILES) < 0) {
      autoKeyBack();
      return -1;
    }
    tavo::SzListPtr list(rawList);
    for (size_t i = 0; i < VESKCSzListCount(list.get()); ++i) {
      const char *entry = VESKCSzListGet(list.get(), i);
      if (strncmp(entry, kKeyFileName, strlen(kKeyFileName)) != 0) continue;
      std::string file = std::string(eaDir) + "/" + entry;
      int rc = KeyFileRewrap(file.c_str(), oldSalt.c_str(), newSalt.c_str(), nullptr);
      // The share key file sorts before its backups, so none of them has been rewrapped yet.
      if (rc < 0 && strcmp(entry, kKeyFileName) == 0) {
        autoKeyBack();
        return -1;
      }
    }
    return 0;
  })
}
