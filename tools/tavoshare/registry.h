#pragma once
/* Subcommands register themselves: each cmd_<group>.cpp holds a static Registrar whose setup
 * function adds its subcommands to the application. The conventions every command follows
 * are in docs/cli.md. */
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

#include "output.h"
#include "password.h"
#include "share_json.h"

namespace tavocli {

using Setup = std::function<void(CLI::App &app, Context &ctx)>;

struct Registrar {
  explicit Registrar(Setup setup);
};

/* Every registered setup, in registration order. */
std::vector<Setup> &Setups();

/* The command group `name` ("snap", "hold", "key", ...): made on first use, found again by
 * later files that add verbs to the same group. A group needs one of its verbs. */
CLI::App *Group(CLI::App &app, const std::string &name, const std::string &description);

}  // namespace tavocli
