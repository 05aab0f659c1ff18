/*
 * Builds the version text and the message for a failed parse. UsageMessage finds the deepest
 * command the parser reached, spells its full path for the help hint, then looks at leftover words
 * before it falls back on the parser's own error.
 */
#include "usage.h"

#include <cstring>

namespace tavocli {

std::string VersionText() { return std::string("tavoshare ") + TAVO_VERSION + " (" + TAVO_LIBRARY_SONAME + ")"; }

bool JsonRequested(int argc, char **argv) {
  for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
    if (strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

namespace {

/* The command the parser reached: the application or its deepest parsed subcommand. */
const CLI::App *Reached(const CLI::App &app) {
  const CLI::App *current = &app;
  for (;;) {
    // Without an argument this returns the parsed subcommands, unlike the calls with {} below,
    // which return the defined ones.
    auto parsed = current->get_subcommands();
    if (parsed.empty()) return current;
    current = parsed.front();
  }
}

std::string CommandPath(const CLI::App *command) {
  std::string path;
  for (; command != nullptr; command = command->get_parent()) {
    // Climbs to the application and puts each parent in front: "create" becomes "snap create",
    // then gains the application's name.
    path = path.empty() ? command->get_name() : command->get_name() + " " + path;
  }
  return path;
}

}  // namespace

std::string UsageMessage(const CLI::App &app, const CLI::ParseError &error) {
  const CLI::App *reached = Reached(app);
  const std::string path = CommandPath(reached);
  const std::string help = "; see '" + path + " --help'";
  // With true, words left over in subcommands are included.
  std::vector<std::string> left = app.remaining(true);
  if (!left.empty()) {
    const std::string &word = left.front();
    // A lone "-" is not taken for an option.
    if (word.size() > 1 && word[0] == '-') return "unknown option '" + word + "'" + help;
    if (!reached->get_subcommands({}).empty()) return "'" + word + "' is not a " + path + " command" + help;
    return "unexpected argument '" + word + "'" + help;
  }
  // A missing required option has the same error name, so the command must also have subcommands
  // with none of them parsed.
  if (error.get_name() == "RequiredError" && !reached->get_subcommands({}).empty() &&
      reached->get_subcommands().empty()) {
    return "'" + path + "' needs a command" + help;
  }
  std::string what = error.what();
  return what + help;
}

}  // namespace tavocli
