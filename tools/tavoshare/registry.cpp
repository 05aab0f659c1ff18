/*
 * Collects the command setups in a linked list and runs those that a command line needs.
 * Registrars append themselves during static initialisation; later CommandWord finds the command
 * by scanning the raw arguments, before the parser exists in full, and SetUp uses that word to
 * choose between a partial and a full build. Only the full build checks the names that the partial
 * one relies on.
 */
#include "registry.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tavocli {

namespace {

/* Constant-initialised, so a registrar made before any other static object still finds them. */
const Registrar *firstRegistrar = nullptr;
Registrar *lastRegistrar = nullptr;

}  // namespace

// Links the registrar itself, not a copy, so it must live as long as the list is walked.
void Registrar::Append() {
  if (lastRegistrar)
    lastRegistrar->next = this;
  else
    firstRegistrar = this;
  lastRegistrar = this;
}

namespace {

bool Names(const Registrar &r, const std::string &command) {
  return std::any_of(r.commands, r.commands + r.commandCount, [&](const char *name) { return command == name; });
}

std::vector<std::string> TopLevel(const CLI::App &app) {
  std::vector<std::string> names;
  // An empty filter returns the subcommands defined so far; the call without an argument would
  // return the parsed ones.
  for (const CLI::App *sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

/* A setup that adds a command it does not name would leave that command out of the runs that
 * build only what they were asked for. */
void CheckNamed(const Registrar &r, const std::vector<std::string> &before, const std::vector<std::string> &after) {
  for (const auto &name : after) {
    bool added = std::find(before.begin(), before.end(), name) == before.end();
    if (added && !Names(r, name)) throw std::logic_error("the setup that adds '" + name + "' does not name it");
  }
  // A name that was there before the setup counts too, since the setup may only add verbs to an
  // existing group.
  for (size_t i = 0; i < r.commandCount; ++i)
    if (std::find(after.begin(), after.end(), r.commands[i]) == after.end())
      throw std::logic_error(std::string("a setup names '") + r.commands[i] + "' but adds no such command");
}

}  // namespace

void SetUp(CLI::App &app, Context &ctx, const std::string &command) {
  bool known = false;
  // Settled over the whole list first, because it decides for each registrar below whether it may
  // be skipped.
  for (const Registrar *r = firstRegistrar; r && !known; r = r->next) known = Names(*r, command);
  for (const Registrar *each = firstRegistrar; each; each = each->next) {
    const Registrar &r = *each;
    if (r.commandCount == 0) {
      r.setup(app, ctx);
      continue;
    }
    if (known) {
      // The loop goes on after a match: several files can name the same group and each adds its
      // own verbs.
      if (Names(r, command)) r.setup(app, ctx);
      continue;
    }
    // Taken before the setup runs, so that CheckNamed can tell which commands are new.
    std::vector<std::string> before = TopLevel(app);
    r.setup(app, ctx);
    CheckNamed(r, before, TopLevel(app));
  }
}

// For "--root /x list" the value "/x" is skipped and "list" returned. "--root=/x" is a single
// argument, matches no name in the list and skips nothing.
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
    // CommandWord also returns "" for these options, so an empty word alone does not rule them
    // out.
    if (strncmp(argv[i], "--write-", 8) == 0) return false;
    if (strcmp(argv[i], "--version") == 0) version = true;
  }
  return version;
}

CLI::App *Group(CLI::App &app, const std::string &name, const std::string &description) {
  for (CLI::App *existing : app.get_subcommands({})) {
    // The first caller's description stays; that of a later call is ignored.
    if (existing->get_name() == name) return existing;
  }
  CLI::App *group = app.add_subcommand(name, description);
  group->require_subcommand(1);
  return group;
}

}  // namespace tavocli
