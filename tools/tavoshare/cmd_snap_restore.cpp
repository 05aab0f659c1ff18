/* snap restore: brings a share back to one of its snapshots (and its saved settings). */
#include <tavoshare.h>

#include "registry.h"

namespace {

// Each failure goes through Fail, which takes its code from the library's last error, so make no
// other library call between the failing one and it. With photos, s1 and settings on, the success
// line reads "photos: restored from s1 with its settings".
int Restore(tavocli::Context &ctx, const std::string &name, const std::string &snap, bool settings) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + name);
  // The SharePtr owns the record from here on, so the failure return below releases it too.
  tavo::SharePtr share(raw);
  if (TAVOShareSnapRestore(share.get(), snap.c_str(), settings ? 1 : 0) != 0)
    return tavocli::Fail(ctx, "cannot restore " + name + " from its snapshot " + snap);
  return tavocli::Done(ctx, name, std::string("restored from ") + snap + (settings ? " with its settings" : ""));
}

tavocli::Registrar snapRestoreRegistrar({"snap"}, [](CLI::App &app, tavocli::Context &ctx) {
  // Static because the parser keeps references to these and the callback runs after this lambda
  // has returned.
  static std::string name, snap;
  static bool settings = false;
  auto *snapGroup = tavocli::Group(app, "snap", "Share snapshots: browsing mounts, taking and listing snapshots");
  auto *restore = snapGroup->add_subcommand("restore", "Replace the share's data by one of its snapshots");
  restore->add_option("NAME", name, "Share name")->required();
  restore->add_option("SNAPSHOT", snap, "Snapshot name (see snap list)")->required();
  restore->add_flag("--settings", settings, "Also bring back the comment, permissions and quota saved with it");
  restore->callback([&ctx] { ctx.exitCode = Restore(ctx, name, snap, settings); });
});

}  // namespace
