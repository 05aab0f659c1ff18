/* clone: a new share as a writable snapshot of an existing one, with its settings. */
#include <iostream>

#include <tavo/snapshot.h>
#include <tavoshare.h>

#include "new_share_path.h"
#include "registry.h"

namespace {

/* The system path of the volume holding a real path: the volume whose mount path is the
 * longest prefix of it. "" when none does. */
std::string VolumeOf(const std::string &realPath) {
  VESKSZLIST *raw = nullptr;
  if (TAVOShareVolumeEnum(&raw) < 0) return "";
  tavo::SzListPtr volumes(raw);
  std::string best, bestReal;
  for (size_t i = 0; i < VESKCSzListCount(volumes.get()); ++i) {
    TAVOSHAREVOLUME vol{};
    if (TAVOShareVolumeGet(VESKCSzListGet(volumes.get(), i), &vol) < 0) continue;
    std::string mount = vol.szRealPath;
    if (realPath.rfind(mount + "/", 0) == 0 && mount.size() > bestReal.size()) best = vol.szPath, bestReal = mount;
  }
  return best;
}

int Clone(tavocli::Context &ctx, const std::string &sourceName, const std::string &name, const std::string &volume) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(sourceName.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + sourceName);
  tavo::SharePtr source(raw);
  // The clone starts with the source's settings; its state (encrypted, locked, closed) is its own.
  tavo::SharePtr share(TAVOShareAlloc(source.get()));
  std::string path;
  if (!share) return tavocli::Fail(ctx, "cannot clone " + sourceName);
  // On the volume given, else on the source's own.
  std::string target = volume.empty() ? VolumeOf(source->path ? source->path : "") : volume;
  if (int rc = tavocli::NewSharePath(ctx, target.empty() ? volume : target, name, path); rc != 0) return rc;
  if (VESKShareNameSet(share.get(), name.c_str()) < 0 || VESKSharePathSet(share.get(), path.c_str()) < 0 ||
      VESKShareSnapshotBrowsingStatusSet(share.get(), 0) < 0)
    return tavocli::Fail(ctx, "cannot clone " + sourceName);
  share->status = ShareDefaultStatusGet(name.c_str());
  if (TAVOShareClone(source.get(), share.get(), 0) < 0)
    return tavocli::Fail(ctx, "cannot clone " + sourceName + " as " + name);
  if (ctx.json) {
    tavocli::PrintJson(tavocli::ShareToJson(share.get()));
  } else {
    tavocli::Out() << "cloned " << sourceName << " as " << name << " at " << path << "\n";
  }
  return 0;
}

tavocli::Registrar cloneRegistrar({"clone"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::string source, name, volume;
  auto *cmd = app.add_subcommand("clone", "Create a share as a writable snapshot of another (btrfs)");
  cmd->add_option("SOURCE", source, "Share to clone")->required();
  cmd->add_option("NEW", name, "Name of the new share")->required();
  cmd->add_option("--volume", volume, "Volume of the new share (system path); default the source's");
  cmd->callback([&ctx] { ctx.exitCode = Clone(ctx, source, name, volume); });
});

}  // namespace
