/* validate NAME: checks the stored record as creation and update would. */
#include <iostream>
#include <string>

#include <tavoshare.h>

#include "registry.h"

namespace {

int Validate(tavocli::Context &ctx, const std::string &name) {
  TAVOSHARE *raw = nullptr;
  if (TAVOShareGet(name.c_str(), &raw) < 0) return tavocli::Fail(ctx, "no share named " + name);
  tavo::SharePtr share(raw);
  // An invalid record counts as a failed command, with an error message and kExitFailed. The
  // "valid" member below is therefore always true when it is printed, and a script should test the
  // exit status or look for "error".
  if (TAVOShareValidate(share.get()) < 0) return tavocli::Fail(ctx, "share " + name + " is not valid");
  if (ctx.json) {
    Json::Value doc;
    doc["name"] = name;
    doc["valid"] = true;
    tavocli::PrintJson(doc);
  } else {
    tavocli::Out() << name << ": valid\n";
  }
  return 0;
}

tavocli::Registrar validateRegistrar({"validate"}, [](CLI::App &app, tavocli::Context &ctx) {
  auto *cmd = app.add_subcommand("validate", "Check a stored share record");
  // Static because the callback reads it after this lambda has returned.
  static std::string name;
  cmd->add_option("NAME", name, "Share name")->required();
  cmd->callback([&ctx] { ctx.exitCode = Validate(ctx, name); });
});

}  // namespace
