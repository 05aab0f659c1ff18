/* restore: turns folders found on a volume back into shares. */
#include <iostream>
#include <string>

#include <tavo/root.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

/* Volumes are named as system paths ("/volume1"); the library works on real paths. */
std::string RealVolume(const std::string &volume) {
  std::string root = TAVORootGet();
  if (root == "/" || volume.rfind(root + "/", 0) == 0) return volume;
  return tavo::RootPath(volume);
}

int Restore(tavocli::Context &ctx, const std::string &volume, const std::string &folder) {
  const std::string vol = RealVolume(volume);
  if (folder.empty()) {
    VESKCErrSetEx(ERR_NONE, __FILE_NAME__, __LINE__);
    int rc = TAVOShareRestore(vol.c_str());
    if (rc != 0) return tavocli::Fail(ctx, "cannot restore the shares of " + volume);
    int code = VESKCErrGet();
    // The walk goes on past folders it cannot restore; a folder that is no subvolume on btrfs
    // leaves its code for the caller to report.
    if (code == ERR_PATH_EXISTS) {
      return tavocli::Fail(ctx, "some folders of " + volume + " are no btrfs subvolumes and were not restored");
    }
    if (ctx.json) {
      Json::Value doc;
      doc["volume"] = volume;
      doc["result"] = 0;
      tavocli::PrintJson(doc);
    }
    return 0;
  }
  char name[TAVO_RESTORE_NAME_MAX];
  if (folder.size() >= sizeof(name)) return tavocli::FailCode(ctx, "folder name too long", ERR_INVALID_ARGUMENT);
  snprintf(name, sizeof(name), "%s", folder.c_str());
  if (TAVOShareRestoreSingle(vol.c_str(), name, sizeof(name)) != 0) {
    return tavocli::Fail(ctx, "cannot restore " + folder + " as a share");
  }
  // System folders and links are skipped with success: say so rather than name a share that
  // was never made.
  TAVOSHARE *share = nullptr;
  bool restored = TAVOShareGet(name, &share) == 0;
  TAVOShareFree(share);
  if (ctx.json) {
    Json::Value doc;
    doc["volume"] = volume;
    doc["folder"] = folder;
    doc["share"] = restored ? Json::Value(name) : Json::Value();
    tavocli::PrintJson(doc);
  } else if (restored) {
    std::cout << name << "\n";
  } else {
    std::cout << folder << " skipped: not a folder that can become a share\n";
  }
  return 0;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  auto *cmd = app.add_subcommand("restore", "Turn folders found on a volume into shares");
  static std::string volume;
  static std::string folder;
  cmd->add_option("VOLUME", volume, "Volume (\"/volume1\")")->required();
  cmd->add_option("FOLDER", folder, "Only this folder of the volume");
  cmd->callback([&ctx] { ctx.exitCode = Restore(ctx, volume, folder); });
});

}  // namespace
