/* clone: a new share as a writable snapshot of an existing one, with its settings. */
#include <iostream>

#include <tavo/root.h>
#include <tavo/snapshot.h>
#include <tavo/volume.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

/* The new share's folder: on the volume given (a system path), else on the source's volume. */
bool NewPath(const TAVOSHARE *pSource, const std::string &volume, const std::string &name, std::string &path) {
  if (!volume.empty()) {
    std::string sys = volume[0] == '/' ? volume : "/" + volume;
    while (sys.size() > 1 && sys.back() == '/') sys.pop_back();
    path = tavo::RootPath(sys) + "/" + name;
    return true;
  }
  char vol[4096];
  if (TAVOShareVolPathGet(pSource->path, vol, sizeof(vol)) < 0) return false;
  path = std::string(vol) + "/" + name;
  return true;
}

int Clone(tavocli::Context &ctx, const std::string &sourceName, const std::string &name, const std::string &volume) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(sourceName.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + sourceName);
  tavo::SharePtr source(raw);
  // The clone starts with the source's settings; its state (encrypted, locked, closed) is its own.
  tavo::SharePtr share(TAVOShareAlloc(source.get()));
  std::string path;
  if (!share || !NewPath(source.get(), volume, name, path)) return tavocli::Fail(ctx, "cannot clone " + sourceName);
  if (VESKShareNameSet(share.get(), name.c_str()) < 0 || VESKSharePathSet(share.get(), path.c_str()) < 0 ||
      VESKShareSnapshotBrowsingStatusSet(share.get(), 0) < 0)
    return tavocli::Fail(ctx, "cannot clone " + sourceName);
  share->status = ShareDefaultStatusGet(name.c_str());
  if (TAVOShareClone(source.get(), share.get(), 0) < 0)
    return tavocli::Fail(ctx, "cannot clone " + sourceName + " as " + name);
  if (ctx.json) {
    tavocli::PrintJson(tavocli::ShareToJson(share.get()));
  } else {
    std::cout << "cloned " << sourceName << " as " << name << " at " << path << "\n";
  }
  return 0;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  static std::string source, name, volume;
  auto *cmd = app.add_subcommand("clone", "Create a share as a writable snapshot of another (btrfs)");
  cmd->add_option("SOURCE", source, "Share to clone")->required();
  cmd->add_option("NEW", name, "Name of the new share")->required();
  cmd->add_option("--volume", volume, "Volume of the new share (system path); default the source's");
  cmd->callback([&ctx] { ctx.exitCode = Clone(ctx, source, name, volume); });
});

}  // namespace
