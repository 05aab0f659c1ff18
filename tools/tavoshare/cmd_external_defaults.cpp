/* external defaults: the default permissions of shares on external disks. */
#include <stdlib.h>

#include <iostream>
#include <string>
#include <vector>

#include <tavoshare.h>

#include "registry.h"

namespace {

// Shows or sets three permission lists for external shares: invalid users, write list and read
// list. AddDefaults registers the same command under two names, both bound to one static vector,
// and its callback runs Show when the vector is empty and Set otherwise. Set ends by calling Show,
// so the printed values are read back from the library rather than echoed.
int Show(tavocli::Context &ctx) {
  char *na = nullptr;
  char *rw = nullptr;
  char *ro = nullptr;
  if (TAVOShareAllocExternalDefaultPermissionStr(&na, &rw, &ro) < 0)
    return tavocli::Fail(ctx, "cannot read the external default permissions");
  // A null list is shown as empty. Copying here lets the three buffers be freed before any output.
  std::string invalid = na ? na : "", write = rw ? rw : "", read = ro ? ro : "";
  free(na);
  free(rw);
  free(ro);
  if (ctx.json) {
    Json::Value doc;
    doc["invalid_users"] = invalid;
    doc["write_list"] = write;
    doc["read_list"] = read;
    tavocli::PrintJson(doc);
  } else {
    tavocli::Out() << "invalid users: " << invalid << "\nwrite list: " << write << "\nread list: " << read << "\n";
  }
  return 0;
}

int Set(tavocli::Context &ctx, const std::vector<std::string> &values) {
  // The fixed indexes rely on expected(3) in AddDefaults and on its callback calling Set only for
  // a non-empty vector.
  if (TAVOShareSetExternalDefaultPermissionStr(values[0].c_str(), values[1].c_str(), values[2].c_str()) < 0)
    return tavocli::Fail(ctx, "cannot write the external default permissions");
  return Show(ctx);
}

void AddDefaults(CLI::App *parent, const std::string &name, tavocli::Context &ctx, std::vector<std::string> &values) {
  auto *cmd = parent->add_subcommand(name, "Show or set the default permissions of external shares");
  cmd->add_option("--set", values, "INVALID WRITE READ (lists of users and @groups; \"\" for none)")->expected(3);
  // values is captured by reference, so the caller must pass a vector that outlives parsing.
  cmd->callback([&ctx, &values] { ctx.exitCode = values.empty() ? Show(ctx) : Set(ctx, values); });
}

tavocli::Registrar externalDefaultsRegistrar({"external", "external-defaults"}, [](CLI::App &app, tavocli::Context &ctx) {
  static std::vector<std::string> values;
  AddDefaults(tavocli::Group(app, "external", "Shares of external disks"), "defaults", ctx, values);
  // The name of earlier releases, kept for scripts and hidden from help.
  AddDefaults(&app, "external-defaults", ctx, values);
  app.get_subcommand("external-defaults")->group("");
});

}  // namespace
