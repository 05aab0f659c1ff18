/* uuid: a share's permanent identity, created on first use. */
#include <iostream>

#include <tavoshare.h>

#include "registry.h"

namespace {

int Uuid(tavocli::Context &ctx, const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + name);
  // Takes ownership at once, so the error return below frees the record as well.
  tavo::SharePtr share(raw);
  // The extra byte holds the terminating null, and sizeof passes the full size including it.
  char uuid[SHARE_UUID_LENGTH + 1];
  if (TAVOShareUuidGet(share.get(), uuid, sizeof uuid) < 0) return tavocli::Fail(ctx, "cannot read the UUID of " + name);
  if (ctx.json) {
    Json::Value doc;
    doc["name"] = name;
    doc["uuid"] = uuid;
    tavocli::PrintJson(doc);
  } else {
    // The text form is the bare UUID without the share's name, so a script can capture the output
    // as it is.
    tavocli::Out() << uuid << "\n";
  }
  return 0;
}

tavocli::Registrar uuidRegistrar({"uuid"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::string name;
  auto *cmd = app.add_subcommand("uuid", "Print a share's UUID (made on first use)");
  cmd->add_option("NAME", name, "Share name")->required();
  cmd->callback([&ctx] { ctx.exitCode = Uuid(ctx, name); });
});

}  // namespace
