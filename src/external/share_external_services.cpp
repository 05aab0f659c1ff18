/* What follows the export of an external volume: the shares and services kept on the volume,
 * the metadata database and the printer spool of a USB station, and NFS exports. None of these
 * steps fails the export; each failure is logged. */
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <tavo/beneath.h>
#include <tavo/devices.h>
#include <tavo/exec.h>
#include <tavo/kvfile.h>
#include <tavo/lock.h>
#include <tavo/nfs.h>
#include <tavo/root.h>
#include <tavo/services.h>
#include <tavo/systemd.h>
#include <tavo/volume.h>

#include "external/share_external_internal.h"

namespace tavo::external {

namespace {

constexpr size_t kPathSize = 4095;
constexpr const char *kRelocationLock = "/var/lock/AutoSelectPGSQL";
constexpr const char *kPgsqlAdapter = "pgsql-adapter";
constexpr const char *kCupsd = "cupsd";

/* The volume's temporary folder "@tmp": a folder open to everyone, sticky. Whatever else has
 * that name (a user's file or link) is removed as itself and replaced. */
void TmpFolderPrepare(const char *szMountPath, const std::string &shareDir) {
  const std::string tmp = shareDir + "/@tmp";
  struct stat st;
  bool present = TAVOBeneathLstat(szMountPath, tmp.c_str(), &st) == 0;
  if (present && !S_ISDIR(st.st_mode)) {
    TAVOBeneathRemoveTree(szMountPath, tmp.c_str());
    present = false;
  }
  if (!present && TAVOBeneathMkdir(szMountPath, tmp.c_str(), 01777, -1, -1) != 0) {
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to create [%s]", tmp.c_str());
    return;
  }
  int fd = TAVOBeneathOpen(szMountPath, tmp.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0 || fchmod(fd, 01777) != 0) {
    if (fd >= 0) TAVO_ERR_SET(ERR_OPERATION_FAILED);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to set permission [%s]", tmp.c_str());
  }
  if (fd >= 0) close(fd);
}

/* Moves the metadata database onto the volume and restarts what depends on it. */
void DatabaseMove(const char *szMountPath, bool reindex) {
  // The database folder, made without following links: the folders are on a volume users write to.
  const std::string folder = std::string(szMountPath) + "/@sharebin/@database/pgsql";
  if (TAVOBeneathMkdir(szMountPath, folder.c_str(), 0755, -1, -1) != 0)
    TAVO_LOG(LOG_ERR, "Fail to mkdir %s %s", folder.c_str(), VESKCErrName(VESKCErrGet()));
  // Its service link.
  if (TAVOShareServiceLinkSet("pgsql", folder.c_str()) != 0) {
    TAVO_LOG_ERR(LOG_ERR, "Failed to set PGSQL to [%s]", folder.c_str());
    return;
  }
  // Start the database adapter.
  if (TAVOCSystemdServiceStartByReason("no-volume", kPgsqlAdapter) != 0)
    TAVO_LOG(LOG_ERR, "Failed to resume pgsql. [0x%04X]", VESKCErrGet());
  // Reindex when asked.
  if (reindex && VESKCExecl("/usr/tavo/bin/tavoindex", VESKC_EXEC_QUIET, "-R", "all", (char *)nullptr) < 0) {
    TAVO_LOG_ERR(LOG_ERR, "Signal tavoindexd  Failed");
    return;
  }
  // Start the packages that depend on the volume.
  char *argv[] = {const_cast<char *>("/usr/tavo/bin/tavopkg"), const_cast<char *>("start-depend"),
                  const_cast<char *>("pgsql"), nullptr};
  if (VESKCExecv(argv[0], argv, VESKC_EXEC_QUIET) < 0) TAVO_LOG(LOG_ERR, "Fail to start packages that depend on pgsql");
}

bool FsUuidGet(const char *szMountPath, std::string &uuid) {
  char buf[256];
  if (TAVOFSUuidGet(szMountPath, buf, sizeof buf) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to get FS UUID of [%s]", szMountPath);
    return false;
  }
  uuid = buf;
  return true;
}

std::string InfoValue(const char *szKey) {
  char buf[256];
  int n = VESKCINFOGetKeyValue(szKey, buf, sizeof buf);
  if (n < 0) TAVO_LOG_ERR(LOG_ERR, "Get %s [%s] failed", szKey, "/etc/tavoinfo.conf");
  return n > 0 ? std::string(buf) : std::string();
}

/* The automatic choice: the first volume with room becomes the database's home. */
void DatabaseAutoSelect(const char *szMountPath) {
  const std::string lock = RootPath(kRelocationLock);
  FileLockHold hold;
  if (!VESKCFileLockTimeByFile(lock.c_str(), 1, 0, hold.fd())) {
    if (VESKCErrGet() == ERR_LOCK_FAILED)
      TAVO_LOG(LOG_INFO, "Can't lock %s, maybe someone is auto-selecting PgSQL, skip AutoSelectPGSQL", kRelocationLock);
    else
      TAVO_LOG_ERR(LOG_ERR, "Can't lock %s", kRelocationLock);
    return;
  }
  std::string uuid;
  if (TAVOCSystemdActiveStatusGet(kPgsqlAdapter) != 1 && TAVOFSHasFreeSizeForMetaDataStore(szMountPath) > 0 &&
      FsUuidGet(szMountPath, uuid)) {
    bool changed = InfoValue("pgsql_fs_uuid") != uuid;
    if (VESKCINFOSetKeyValue("pgsql_fs_uuid", uuid.c_str()) != 0)
      TAVO_LOG_ERR(LOG_ERR, "Set [%s] to [%s] failed", "pgsql_fs_uuid", uuid.c_str());
    DatabaseMove(szMountPath, changed);
  }
  int fd = *hold.fd();
  *hold.fd() = -1;
  if (VESKCFileUnlockByFile(fd) != 0)
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Fail to VESKCFileUnlockByFile of share(%s)", kRelocationLock);
}

}  // namespace

void VolumeSharesRestore(const char *szMountPath) {
  // The share folder of the volume.
  char shareDir[kPathSize];
  if (TAVOShareBinPathGet(szMountPath, shareDir, sizeof shareDir) < 0) {
    TAVO_LOG(LOG_ERR, "Fail to get share bin path from [%s]", szMountPath);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to export USB Volume shares");
    return;
  }
  if (TAVOUSBPartsUuidGen(szMountPath) != 0) {
    TAVO_LOG(LOG_ERR, "Fail to gen uuid for [%s]", szMountPath);
    TAVO_LOG_ERR_TIGHT(LOG_ERR, "Failed to export USB Volume shares");
    return;
  }
  // Its temporary folder.
  TmpFolderPrepare(szMountPath, shareDir);
  if (TAVOShareRestore(szMountPath) != 0) TAVO_LOG(LOG_ERR, "Failed to restore share on '%s'", szMountPath);
  if (TAVOShareServiceRestore(szMountPath) != 0) TAVO_LOG(LOG_ERR, "Failed to restore service on '%s'", szMountPath);
  if (VESKCExecl("/usr/tavo/bin/servicetool", VESKC_EXEC_QUIET, "--start-by-volume", szMountPath, (char *)nullptr) < 0)
    TAVO_LOG(LOG_ERR, "Failed to start service on '%s'", szMountPath);
}

void DatabaseRelocate(const char *szMountPath) {
  char value[16];
  if (VESKCINFOGetKeyValue("pgsql_autoselect", value, sizeof value) > 0 && strcmp(value, "yes") == 0) {
    DatabaseAutoSelect(szMountPath);
    return;
  }
  // The database went with this very volume before: it comes back to it.
  std::string uuid;
  if (!FsUuidGet(szMountPath, uuid)) return;
  if (InfoValue("pgsql_fs_uuid") == uuid) DatabaseMove(szMountPath, false);
}

void PrinterSpoolRestart() {
  // Whether the print spooler runs.
  bool active = TAVOCSystemdActiveStatusGet(kCupsd) == 1;
  char spool[kPathSize];
  int linked = TAVOShareServiceVolumeGetbyLink("printer", spool, sizeof spool);
  if (linked < 0) {
    TAVO_LOG(LOG_ERR, "Fail to Get volume path for [%s]", "printer");
    return;
  }
  unsigned int kind = 0;
  if (linked == 1) {
    TAVOVOLINFO vol;
    if (TAVOMountVolInfoGet(spool, &vol) != 0) {
      TAVO_LOG(LOG_ERR, "Fail to parse volume path from [%s]", spool);
      return;
    }
    kind = vol.kind;
  }
  // A spool on a removable volume keeps a running cupsd where it is.
  if (active && (kind & TAVO_VOLKIND_REMOVABLE)) return;
  using Step = int (*)(const char *);
  struct {
    Step run;
    const char *verb;
  } const steps[] = {{TAVOCSystemdStop, "stop"}, {TAVOCSystemdDisable, "disable"},
                     {TAVOCSystemdEnable, "enable"}, {TAVOCSystemdStart, "start"}};
  for (const auto &step : steps) {
    if (!active && (step.run == TAVOCSystemdStop || step.run == TAVOCSystemdDisable)) continue;
    if (step.run(kCupsd) != 0) {
      TAVO_LOG_ERR(LOG_ERR, "Failed to %s %s", step.verb, kCupsd);
      return;
    }
  }
}

void NfsRulesApply(const std::string &name, const char *szMountPath, const std::string &deviceKey) {
  if (!VESKCFileCheckKeyValue(RootPath("/etc.defaults/tavoinfo.conf").c_str(), "supportNFS", "yes", 0)) return;
  PTAVONFSRULE raw = nullptr;
  int found = TAVONFSRuleGetByGUID(deviceKey.c_str(), &raw);
  NFSRulePtr rules(raw);
  if (found == 0) {
    raw = nullptr;
    found = TAVONFSRuleExtMapGet(name.c_str(), szMountPath, deviceKey.c_str(), &raw);
    rules.reset(raw);
  }
  if (found < 0) {
    TAVO_LOG(LOG_ERR, "Failed to get NFS map %s", name.c_str());
    return;
  }
  if (!rules) return;
  if (TAVONFSRuleExtSetAll(szMountPath, rules.get()) == 0) TAVOCSystemdReload("nfs-server");
}

}  // namespace tavo::external
