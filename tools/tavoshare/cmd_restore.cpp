/* restore: turns folders found on a volume back into shares. */
#include <iostream>
#include <string>
#include <vector>

#include <tavo/root.h>
#include <tavoshare.h>

#include "progress_bar.h"
#include "registry.h"

namespace {

/* Volumes are named as system paths ("/volume1"); the library works on real paths. */
std::string RealVolume(const std::string &volume) {
  std::string root = TAVORootGet();
  // With root "/" both kinds of path are the same. Otherwise a path already below the root is
  // kept: with root "/mnt/r", "/mnt/r/volume1" stays and "/volume1" goes through RootPath. The
  // added slash stops "/mnt/r2" from matching.
  if (root == "/" || volume.rfind(root + "/", 0) == 0) return volume;
  return tavo::RootPath(volume);
}

/* The whole volume: a batch whose items are the folders the walk tried. */
int RestoreVolume(tavocli::Context &ctx, const std::string &volume, const std::string &vol) {
  std::vector<tavocli::ProgressBar::Item> tried;
  int rc;
  {
    // The bar has to exist while the library call runs, as it gathers one item per folder. The
    // items are copied out before the block destroys it.
    tavocli::ProgressBar bar("restoring");
    rc = TAVOShareRestore(vol.c_str());
    tried = bar.Items();
  }
  if (rc != 0) {
    // The record is only a probe that tells a missing volume from a restore that failed on an
    // existing one.
    TAVOSHAREVOLUME info{};
    if (TAVOShareVolumeGet(tavo::RootStrip(vol).c_str(), &info) < 0) return tavocli::Fail(ctx, "no volume " + volume + " exists");
    return tavocli::Fail(ctx, "cannot restore the shares of " + volume);
  }
  Json::Value items(Json::arrayValue);
  size_t failed = 0;
  int firstCode = 0;
  for (const auto &folder : tried) {
    Json::Value item;
    item["folder"] = folder.name;
    item["restored"] = folder.code == 0;
    if (folder.code != 0) {
      // The post-increment makes this true for the first failure only, whose code then stands for
      // the whole batch in the JSON error.
      if (failed++ == 0) firstCode = folder.code;
      std::string problem = folder.code == ERR_PATH_EXISTS ? folder.name + " is no btrfs subvolume"
                                                           : "cannot restore " + folder.name + " as a share";
      item["error"] = tavocli::ErrorJson(folder.code, problem);
      // Printed at once in text mode; in JSON mode the problem travels inside the item instead.
      if (!ctx.json) tavocli::FailCode(ctx, problem, folder.code);
    } else if (!ctx.json) {
      tavocli::Out() << folder.name << ": restored\n";
    }
    items.append(item);
  }
  if (ctx.json) {
    Json::Value doc;
    doc["volume"] = volume;
    doc["items"] = items;
    if (failed != 0) {
      doc["error"] = tavocli::ErrorJson(firstCode, std::to_string(failed) + " of " + std::to_string(tried.size()) +
                                                       " folders were not restored");
    }
    tavocli::PrintJson(doc);
  } else if (tried.empty()) {
    tavocli::Out() << volume << ": no folder to restore\n";
  }
  // One failed folder is enough for a failing exit code, while a volume with nothing to restore
  // counts as success.
  return failed == 0 ? tavocli::kExitOk : tavocli::kExitFailed;
}

int Restore(tavocli::Context &ctx, const std::string &volume, const std::string &folder) {
  const std::string vol = RealVolume(volume);
  if (folder.empty()) return RestoreVolume(ctx, volume, vol);
  char name[TAVO_RESTORE_NAME_MAX];
  // Uses >= because the terminating NUL needs a byte too; a longer name would be cut short by
  // snprintf.
  if (folder.size() >= sizeof(name)) return tavocli::FailCode(ctx, "folder name too long", ERR_INVALID_ARGUMENT);
  snprintf(name, sizeof(name), "%s", folder.c_str());
  // The buffer goes in with the folder name and is used afterwards as the share's name, hence its
  // size is passed along.
  if (TAVOShareRestoreSingle(vol.c_str(), name, sizeof(name)) != 0) {
    return tavocli::Fail(ctx, "cannot restore " + folder + " as a share");
  }
  // System folders and links are skipped with success: say so rather than name a share that
  // was never made.
  TAVOSHARE *share = nullptr;
  bool restored = TAVOShareGet(name, &share) == 0;
  // Only the existence of the share matters, so the record is released right away.
  TAVOShareFree(share);
  if (ctx.json) {
    Json::Value doc;
    doc["volume"] = volume;
    doc["folder"] = folder;
    // A skipped folder gives a JSON null here, with exit code 0.
    doc["share"] = restored ? Json::Value(name) : Json::Value();
    tavocli::PrintJson(doc);
  } else if (restored) {
    tavocli::Out() << folder << ": restored as share " << name << "\n";
  } else {
    tavocli::Out() << folder << " skipped: not a folder that can become a share\n";
  }
  return 0;
}

tavocli::Registrar restoreRegistrar({"restore"}, [](CLI::App &app, tavocli::Context &ctx) {
  auto *cmd = app.add_subcommand("restore", "Turn folders found on a volume into shares");
  static std::string volume;
  static std::string folder;
  cmd->add_option("VOLUME", volume, "Volume (\"/volume1\")")->required();
  cmd->add_option("FOLDER", folder, "Only this folder of the volume");
  cmd->callback([&ctx] { ctx.exitCode = Restore(ctx, volume, folder); });
});

}  // namespace
