/* permit, forbid: open or close a share to its users. */
#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

/* The flag is applied to the record read under the lock, so a concurrent set is never undone;
 * the change is a full update (validation, holds, right map). */
int ApplyPermit(PTAVOSHARE share, void *ctx) {
  return VESKShareIsForbiddenSet(share, *static_cast<int *>(ctx) == 1 ? 0 : 1);
}

int Permit(tavocli::Context &ctx, const std::string &name, int permit) {
  if (TAVOShareUpdateByName(name.c_str(), ApplyPermit, &permit) < 0) {
    if (VESKCErrGet() == ERR_SHARE_NOT_FOUND) return tavocli::Fail(ctx, "no share named " + name);
    return tavocli::Fail(ctx, std::string("cannot ") + (permit ? "permit " : "forbid ") + name);
  }
  TAVOSHARE *raw = nullptr;
  Json::Value doc;
  if (TAVOShareGet(name.c_str(), &raw) == 0) {
    tavo::SharePtr share(raw);
    doc = tavocli::ShareToJson(share.get());
  }
  return tavocli::Print(ctx, name + (permit ? ": access permitted" : ": access forbidden"), doc);
}

tavocli::Registrar permitRegistrar({"permit", "forbid"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::string permitName, forbidName;
  auto *permit = app.add_subcommand("permit", "Allow access to a share");
  permit->add_option("NAME", permitName, "Share name")->required();
  permit->callback([&ctx] { ctx.exitCode = Permit(ctx, permitName, 1); });
  auto *forbid = app.add_subcommand("forbid", "Forbid access to a share");
  forbid->add_option("NAME", forbidName, "Share name")->required();
  forbid->callback([&ctx] { ctx.exitCode = Permit(ctx, forbidName, 0); });
});

}  // namespace
