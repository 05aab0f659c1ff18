/* permit, forbid: open or close a share to its users. */
#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

int Permit(tavocli::Context &ctx, const std::string &name, int permit) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + name);
  tavo::SharePtr share(raw);
  if (TAVOSharePermitAccess(share.get(), permit) < 0)
    return tavocli::Fail(ctx, std::string("cannot ") + (permit ? "permit " : "forbid ") + name);
  if (ctx.json) tavocli::PrintJson(tavocli::ShareToJson(share.get()));
  return 0;
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  static std::string permitName, forbidName;
  auto *permit = app.add_subcommand("permit", "Allow access to a share");
  permit->add_option("NAME", permitName, "Share name")->required();
  permit->callback([&ctx] { ctx.exitCode = Permit(ctx, permitName, 1); });
  auto *forbid = app.add_subcommand("forbid", "Forbid access to a share");
  forbid->add_option("NAME", forbidName, "Share name")->required();
  forbid->callback([&ctx] { ctx.exitCode = Permit(ctx, forbidName, 0); });
});

}  // namespace
