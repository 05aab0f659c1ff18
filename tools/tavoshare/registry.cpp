#include "registry.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavocli {

std::vector<Registration> &Registrations() {
  static std::vector<Registration> registrations;
  return registrations;
}

Registrar::Registrar(std::initializer_list<const char *> commands, Setup setup) {
  Registrations().push_back(Registration{std::vector<std::string>(commands.begin(), commands.end()), std::move(setup)});
}

Registrar::Registrar(Setup setup) { Registrations().push_back(Registration{{}, std::move(setup)}); }

namespace {

bool Names(const Registration &r, const std::string &command) {
  return std::find(r.commands.begin(), r.commands.end(), command) != r.commands.end();
}

std::vector<std::string> TopLevel(const CLI::App &app) {
  std::vector<std::string> names;
  for (const CLI::App *sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

/* A setup that adds a command it does not name would leave that command out of the runs that
 * build only what they were asked for. */
void CheckNamed(const Registration &r, const std::vector<std::string> &before, const std::vector<std::string> &after) {
  for (const auto &name : after) {
    bool added = std::find(before.begin(), before.end(), name) == before.end();
    if (added && !Names(r, name)) throw std::logic_error("the setup that adds '" + name + "' does not name it");
  }
  for (const auto &name : r.commands)
    if (std::find(after.begin(), after.end(), name) == after.end())
      throw std::logic_error("a setup names '" + name + "' but adds no such command");
}

}  // namespace

void SetUp(CLI::App &app, Context &ctx, const std::string &command) {
  auto &all = Registrations();
  bool known = std::any_of(all.begin(), all.end(), [&](const Registration &r) { return Names(r, command); });
  for (const auto &r : all) {
    if (r.commands.empty()) {
      r.setup(app, ctx);
      continue;
    }
    if (known) {
      if (Names(r, command)) r.setup(app, ctx);
      continue;
    }
    std::vector<std::string> before = TopLevel(app);
    r.setup(app, ctx);
    CheckNamed(r, before, TopLevel(app));
  }
}

std::string CommandWord(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (strcmp(arg, "--") == 0) return "";
    if (arg[0] != '-') return arg;
    /* The generated documents describe every command. */
    if (strncmp(arg, "--write-", 8) == 0) return "";
    /* The application's options that take their value in the next argument. */
    for (const char *withValue : {"--root", "--write-man-page", "--write-bash-completion"})
      if (strcmp(arg, withValue) == 0) ++i;
  }
  return "";
}

bool WritesGenerated(int argc, char **argv) {
  for (int i = 1; i < argc; ++i)
    if (strncmp(argv[i], "--write-", 8) == 0) return true;
  return false;
}

bool VersionOnly(int argc, char **argv) {
  if (!CommandWord(argc, argv).empty()) return false;
  bool version = false;
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strncmp(argv[i], "--write-", 8) == 0) return false;
    if (strcmp(argv[i], "--version") == 0) version = true;
  }
  return version;
}

CLI::App *Group(CLI::App &app, const std::string &name, const std::string &description) {
  for (CLI::App *existing : app.get_subcommands({})) {
    if (existing->get_name() == name) return existing;
  }
  CLI::App *group = app.add_subcommand(name, description);
  group->require_subcommand(1);
  return group;
}

}  // namespace tavocli
