/* init: make a directory a fresh sandbox root. */
#include <limits.h>
#include <stdlib.h>

#include <iostream>
#include <vector>

#include <tavo/numbers.h>
#include <tavo/root.h>
#include <tavo/sandbox.h>
#include <tavo/standins.h>
#include <tavoshare.h>

#include "registry.h"

namespace {

int Init(tavocli::Context &ctx, const std::vector<std::string> &volumes, bool standIns, int smbPort) {
  if (ctx.root.empty()) return tavocli::FailCode(ctx, "init needs --root DIR", ERR_INVALID_ARGUMENT);
  char real[PATH_MAX];
  // A path of slashes only, such as //, is caught by its text, and one that resolves to the root,
  // such as /tmp/.., by realpath. For a directory that does not exist yet realpath returns null,
  // and the path passes.
  if (ctx.root.find_first_not_of('/') == std::string::npos ||
      (realpath(ctx.root.c_str(), real) && std::string(real) == "/"))
    return tavocli::FailCode(ctx, "init refuses the system root /: a sandbox root is a directory of its own",
                             ERR_INVALID_ARGUMENT);
  if (TAVOSandboxInitEx(ctx.root.c_str(), smbPort) < 0) return tavocli::Fail(ctx, "cannot make a sandbox at " + ctx.root);
  for (const auto &volume : volumes) {
    // Both data and /data become /data.
    std::string sysPath = volume[0] == '/' ? volume : "/" + volume;
    if (TAVOSandboxAddVolume(ctx.root.c_str(), sysPath.c_str(), TAVO_FSTYPE_EXT4, TAVO_LOC_INTERNAL, 1, 1) < 0)
      return tavocli::Fail(ctx, "cannot declare the volume " + sysPath);
  }
  if (standIns && TAVOStandInsInstall(ctx.root.c_str()) < 0) return tavocli::Fail(ctx, "cannot install the stand-ins");
  if (ctx.json) {
    Json::Value doc;
    doc["root"] = TAVORootGet();
    tavocli::PrintJson(doc);
  } else {
    tavocli::Out() << "sandbox root ready: " << TAVORootGet() << "\n";
  }
  return 0;
}

tavocli::Registrar initRegistrar({"init"}, [](CLI::App &app, tavocli::Context &ctx) {
  auto *init = app.add_subcommand("init", "Make --root DIR a fresh sandbox root with the volume /volume1");
  static std::vector<std::string> volumes;
  init->add_option("--volume", volumes, "Declare another directory volume (NAME or /NAME)");
  static bool standIns = false;
  init->add_flag("--stand-ins", standIns, "Install stand-ins for programs this machine lacks (mount.ecryptfs)");
  // Stays 0 when --smb-port is not given; the range check keeps a user from passing 0.
  static int smbPort = 0;
  init->add_option("--smb-port", smbPort, "Let a sandbox smbd listen on this port of the loopback only")
      ->check(CLI::Range(1, 65535));
  init->callback([&ctx] { ctx.exitCode = Init(ctx, volumes, standIns, smbPort); });
});

}  // namespace
