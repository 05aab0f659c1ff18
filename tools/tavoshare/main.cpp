/* tavoshare: the command-line front end of libtavoshare. */
#include <cstdlib>
#include <iostream>
#include <string>

#include <tavo/root.h>

#include "registry.h"

namespace tavocli {
std::vector<Setup> &Setups();
}

int main(int argc, char **argv) {
  CLI::App app{"Manage the shared folders of this system."};
  app.require_subcommand(1);
  tavocli::Context ctx;
  app.add_option("--root", ctx.root, "System root directory (default: $TAVO_ROOT or /)");
  app.add_flag("--json", ctx.json, "Print one JSON document");
  // The root must be in force before any subcommand callback runs, whatever order the
  // parser processes options in, so it is taken from argv up front.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--root" && i + 1 < argc) {
      TAVORootSet(argv[i + 1]);
      break;
    }
    if (arg.rfind("--root=", 0) == 0) {
      TAVORootSet(arg.c_str() + 7);
      break;
    }
    if (!arg.empty() && arg[0] != '-') break;  // first subcommand word
  }
  for (auto &setup : tavocli::Setups()) setup(app, ctx);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return app.exit(e);
  }
  return ctx.exitCode;
}
