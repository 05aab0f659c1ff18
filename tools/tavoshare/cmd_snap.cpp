/* snap bind|unbind: snapshot browsing mounts. */
#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

int Run(tavocli::Context &ctx, const std::string &name, bool bind) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + name);
  tavo::SharePtr share(raw);
  int rc = bind ? TAVOShareSnapBind(share.get()) : TAVOShareSnapUnbind(share.get());
  if (rc < 0) return tavocli::Fail(ctx, std::string("cannot ") + (bind ? "bind" : "unbind") + " the snapshots of " + name);
  const char *what = bind ? "bound" : (rc == 1 ? "unbound" : "was not bound");
  return tavocli::Done(ctx, name, what);
}

tavocli::Registrar reg([](CLI::App &app, tavocli::Context &ctx) {
  static std::string name;
  auto *snap = tavocli::Group(app, "snap", "Share snapshots");
  auto *bind = snap->add_subcommand("bind", "Mount the share's snapshots read-only on <share>/#snapshot");
  bind->add_option("NAME", name, "Share name")->required();
  bind->callback([&ctx] { ctx.exitCode = Run(ctx, name, true); });
  auto *unbind = snap->add_subcommand("unbind", "Take the snapshot browsing mount away");
  unbind->add_option("NAME", name, "Share name")->required();
  unbind->callback([&ctx] { ctx.exitCode = Run(ctx, name, false); });
});

}  // namespace
