/* rename: gives a share a new name (its folder, snapshots, key files and settings follow). */
#include <tavoshare.h>

#include "registry.h"

namespace {

// Passes both names to TAVOShareRename, which does all the work, and reports success under the new
// name because the old one no longer identifies the share.
int Rename(tavocli::Context &ctx, const std::string &oldName, const std::string &newName) {
  if (TAVOShareRename(oldName.c_str(), newName.c_str()) < 0)
    return tavocli::Fail(ctx, "cannot rename " + oldName + " to " + newName);
  return tavocli::Done(ctx, newName, "renamed from " + oldName);
}

tavocli::Registrar renameRegistrar({"rename"}, [](CLI::App &app, tavocli::Context &ctx) {
  // Static, since the parser fills these and the callback reads them after this lambda has
  // returned.
  static std::string oldName, newName;
  auto *cmd = app.add_subcommand("rename", "Rename a share with its folder, snapshots and key files");
  cmd->add_option("OLD", oldName, "Current share name")->required();
  cmd->add_option("NEW", newName, "New share name")->required();
  cmd->callback([&ctx] { ctx.exitCode = Rename(ctx, oldName, newName); });
});

}  // namespace
