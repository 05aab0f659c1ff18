#pragma once
/* Subcommands register themselves: each cmd_<group>.cpp holds a static Registrar whose setup
 * function adds its subcommands to the application, and names the top-level commands it adds
 * or adds verbs to. A run builds only the setups of the command it was given (all of them for
 * help, the generated documents and usage errors). The conventions every command follows are
 * in docs/cli.md. The command's files are compiled as one unit (CMakeLists.txt): a name in a
 * file's unnamed namespace, the registrar's included, must not repeat one of another file. */
#include <CLI/CLI.hpp>
#include <cstddef>
#include <string>
#include <vector>

#include "output.h"
#include "password.h"
#include "share_json.h"

namespace tavocli {

using Setup = void (*)(CLI::App &app, Context &ctx);

/* A command file's registration. Its static object links itself into the list of all of them,
 * in the order they are made, without an allocation or a copy at start. */
struct Registrar {
  static constexpr size_t kMaxCommands = 4;

  template <size_t N>
  Registrar(const char *const (&names)[N], Setup setupFunction) : commandCount(N), setup(setupFunction) {
    static_assert(N <= kMaxCommands, "a setup names at most kMaxCommands commands");
    for (size_t i = 0; i < N; ++i) commands[i] = names[i];
    Append();
  }
  /* A setup that names no command runs in every build. */
  explicit Registrar(Setup setupFunction) : setup(setupFunction) { Append(); }
  Registrar(const Registrar &) = delete;
  Registrar &operator=(const Registrar &) = delete;

  const char *commands[kMaxCommands] = {}; /* the top-level commands the setup adds or adds to */
  size_t commandCount = 0;
  Setup setup;
  const Registrar *next = nullptr;

 private:
  void Append();
};

/* Runs the setups the command word needs: those naming it, or every setup when no setup names it
 * (no command, an unknown one). A full build checks that each setup adds exactly the commands
 * it names, so that a run that builds one command finds all of its verbs. */
void SetUp(CLI::App &app, Context &ctx, const std::string &command);

/* The first argument that is not an option of the application (or the value of one): the
 * command asked for; empty when there is none. */
std::string CommandWord(int argc, char **argv);

/* Whether an argument starts with "--write-": only such a run can ask for a generated document
 * (--write-man-page, --write-bash-completion, in either form of their value). */
bool WritesGenerated(int argc, char **argv);

/* Whether the arguments ask for --version and name no command nor generated document: the
 * version is printed before any command would be looked at, so no setup needs to run. */
bool VersionOnly(int argc, char **argv);

/* The command group `name` ("snap", "hold", "key", ...): made on first use, found again by
 * later files that add verbs to the same group. A group needs one of its verbs. */
CLI::App *Group(CLI::App &app, const std::string &name, const std::string &description);

}  // namespace tavocli
