/* Mounting at boot the encrypted shares whose keys are sealed to this machine, ejecting the
 * store's device afterwards; resetting the machine's store to default. */
#include <stdio.h>

#include <tavo/exec.h>
#include <tavo/extstg.h>
#include <tavo/kvfile.h>
#include <tavo/volume.h>

#include "frame/report.h"
#include "keymanager/keymanager_internal.h"

using namespace tavo::km;

namespace {

// Boot mounting takes the first key store found and tries every encrypted share in the UUID map
// against it, unsealing passwords with the machine key; reset walks the same map and destroys the
// keys sealed that way. Trouble with a single share is logged and the loop goes on, while a
// missing machine key or an unreadable map ends the call with -1. Having no store at all counts as
// success. The eject works from the location string alone, so it can run once the store object is
// gone.
constexpr const char *kRdxEjectScript = "/lib/udev/script/rdx_util.sh";

/* The machine's store at the first location that holds one; null store with rc 0 when there
 * is none, rc -1 on failure. */
std::unique_ptr<KeyStore> LoadMachineStore(int &rc) {
  std::list<std::string> locations;
  // The search result is reduced to 0 or -1, so a caller that gets a null store can return rc
  // unchanged.
  rc = TAVOShareKeyStoreSearch(locations) < 0 ? -1 : 0;
  if (rc < 0 || locations.empty()) return nullptr;
  std::unique_ptr<KeyStore> store(KeyStore::load_instance(locations.front()));
  if (!store) rc = -1;
  return store;
}

// Returns -1 when the disk name cannot be derived or the pull-out fails. A disk that is absent
// from the USB map is logged but gives 0, and so does a failing eject script.
int EjectDevice(const char *szDevice) {
  char disk[4096];
  if (DiskPartitionNumRemove(szDevice, disk, 4095) != 0) {
    TAVO_LOG(LOG_ERR, "get szDiskName fail.");
    return -1;
  }
  char value[63];
  if (VESKCFileGetKeyValue(SysPath(TAVO_USBTAB).c_str(), disk, value, sizeof value, 0) < 1) {
    TAVO_LOG(LOG_ERR, "Can't find [%s] in usb map.", disk);
    return 0;
  }
  if (TAVOExtStgPullOut(disk, 4, 1) != 0) {
    TAVO_LOG(LOG_ERR, "Failed to TAVOExtStgPullOut. [%s]", disk);
    return -1;
  }
  if (VESKCExec(kRdxEjectScript, "eject", disk, nullptr, nullptr) != 0) TAVO_LOG(LOG_ERR, "Fail to eject RDX device [%s]", disk);
  return 0;
}

int EjectStoreDevice(const std::string &location) {
  TAVOVOLINFO info = {};
  if (TAVOMountVolInfoGet(LocationRealPath(location).c_str(), &info) < 0) {
    TAVO_LOG(LOG_ERR, "fail to get volume info = %s, tavoerr=[0x%04X]", location.c_str(), VESKCErrGet());
    return -1;
  }
  char device[64];
  // Keeps what follows /dev/ up to the first digit, so "/dev/sdq1" gives "sdq". The width of 63
  // leaves room for the terminator in the 64-byte buffer.
  if (sscanf(info.szDevice, "/dev/%63[^0-9]", device) != 1) {
    TAVO_LOG(LOG_ERR, "fail to parse dev node name from [%s]", info.szDevice);
    return -1;
  }
  if (EjectDevice(device) < 0) {
    TAVO_LOG(LOG_ERR, "fail to eject key store");
    return -1;
  }
  return 0;
}

void MountShare(const std::string &uuid, const std::string &name, const KeyStore &store, const MachineKey &machine) {
  std::unique_ptr<Key> key(store.find_key(uuid));
  // A share without a key in this store, or whose key is not flagged for boot, is passed over
  // without a log line.
  if (!key || !key->get_mount_on_boot()) return;
  SecretText password;
  if (!key->decrypt(&machine, password.value)) {
    TAVO_LOG(LOG_ERR, "failed to decrypt for %s, ignore it", name.c_str());
    return;
  }
  if (TAVOShareEncShareMount(name.c_str(), password.value.c_str()) < 0)
    TAVO_LOG_ERR(LOG_ERR, "failed to mount %s, ignore it", name.c_str());
}

}  // namespace

// Failed mounts do not change the result, but a failed eject does.
TAVO_EXPORT int TAVOShareKeyManagerMountOnBoot() {
  TAVO_KM_GUARD(-1, {
    int rc = 0;
    std::unique_ptr<KeyStore> store = LoadMachineStore(rc);
    if (!store) return rc;
    MachineKeyPtr machine(TAVOShareMachineKeyGet(true));
    if (!machine) return -1;
    std::map<std::string, std::string> shares;
    if (TAVOShareEncShareUuidMapBuild(shares) < 0) return -1;
    for (const auto &[uuid, name] : shares) MountShare(uuid, name, *store, *machine);
    bool eject = store->get_eject_after_boot();
    std::string location = store->get_location();
    // The store (and its lock) goes before its device does.
    store.reset();
    if (!eject) return 0;
    return EjectStoreDevice(location);
  })
}

TAVO_EXPORT int TAVOShareKeyManagerResetDefault() {
  TAVO_KM_GUARD(-1, {
    int rc = 0;
    std::unique_ptr<KeyStore> store = LoadMachineStore(rc);
    if (!store) return rc;
    std::map<std::string, std::string> shares;
    if (TAVOShareEncShareUuidMapBuild(shares) < 0) return -1;
    for (const auto &[uuid, name] : shares) {
      std::unique_ptr<Key> key(store->find_key(uuid));
      // Keys of other cypher types survive the reset.
      if (!key || key->get_cypher_type() != KEY_CYPHER_MACHINE_KEY) continue;
      TAVO_LOG(LOG_ERR, "delete key of (%s)", uuid.c_str());
      // A failed destroy does not stop the loop; the store is still written once at the end, and
      // that write alone decides the result.
      if (!store->destroy_key(uuid)) TAVO_LOG(LOG_ERR, "fail to destroy key while reseting to default: (%s)", name.c_str());
    }
    return store->write_cfg() ? 0 : -1;
  })
}
