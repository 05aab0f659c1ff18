/* create-default: a share made from the system's default record for its name. */
#include <iostream>
#include <string>

#include <tavoshare.h>

#include "new_share_path.h"
#include "registry.h"

namespace {

// Creates a share from the default record for its name, passing the library only a name and a
// path. The library fills in the settings itself, so CreateDefault reads the new share back with
// TAVOShareGet to have a record to print. The path must be worked out first, and a failure at any
// step ends the command.
int CreateDefault(tavocli::Context &ctx, const std::string &name, const std::string &volume) {
  std::string path;
  if (int rc = tavocli::NewSharePath(ctx, volume, name, path); rc != 0) return rc;
  if (TAVOShareDefaultShareCreate(name.c_str(), path.c_str(), nullptr) < 0)
    return tavocli::CreateFailed(ctx, volume, name);
  PTAVOSHARE raw = nullptr;
  // A failure here leaves the created share in place; only reading it back for the output went
  // wrong.
  if (TAVOShareGet(name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "created share " + name + " cannot be read");
  tavo::SharePtr share(raw);
  return tavocli::Print(ctx, "created " + name + " at " + path, tavocli::ShareToJson(share.get()));
}

tavocli::Registrar createDefaultRegistrar({"create-default"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::string name, volume;
  auto *cmd = app.add_subcommand("create-default", "Create a share with the system's default settings for its name");
  cmd->add_option("NAME", name, "Share name")->required();
  cmd->add_option("--volume", volume, "Volume (system path, /volume1)")->required();
  cmd->callback([&ctx] { ctx.exitCode = CreateDefault(ctx, name, volume); });
});

}  // namespace
