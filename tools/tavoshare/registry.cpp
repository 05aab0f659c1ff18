#include "registry.h"

namespace tavocli {

std::vector<Setup> &Setups() {
  static std::vector<Setup> setups;
  return setups;
}

Registrar::Registrar(Setup setup) { Setups().push_back(std::move(setup)); }

CLI::App *Group(CLI::App &app, const std::string &name, const std::string &description) {
  for (CLI::App *existing : app.get_subcommands({})) {
    if (existing->get_name() == name) return existing;
  }
  CLI::App *group = app.add_subcommand(name, description);
  group->require_subcommand(1);
  return group;
}

}  // namespace tavocli
