/* create-default: a share made from the system's default record for its name. */
#include <iostream>
#include <string>

#include <tavo/root.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

int CreateDefault(tavocli::Context &ctx, const std::string &name, const std::string &volume) {
  std::string sys = volume.empty() || volume[0] != '/' ? "/" + volume : volume;
  while (sys.size() > 1 && sys.back() == '/') sys.pop_back();
  std::string path = tavo::RootPath(sys) + "/" + name;
  if (TAVOShareDefaultShareCreate(name.c_str(), path.c_str(), nullptr) < 0)
    return tavocli::Fail(ctx, "cannot create the default share " + name);
  PTAVOSHARE raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "created share " + name + " cannot be read");
  tavo::SharePtr share(raw);
  if (ctx.json) {
    tavocli::PrintJson(tavocli::ShareToJson(share.get()));
  } else {
    std::cout << "created " << name << " at " << path << "\n";
  }
  return 0;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  static std::string name, volume;
  auto *cmd = app.add_subcommand("create-default", "Create a share with the system's default settings for its name");
  cmd->add_option("NAME", name, "Share name")->required();
  cmd->add_option("--volume", volume, "Volume (system path, /volume1)")->required();
  cmd->callback([&ctx] { ctx.exitCode = CreateDefault(ctx, name, volume); });
});

}  // namespace
