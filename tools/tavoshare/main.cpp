/* tavoshare: the command-line front end of libtavoshare. */
#include <cstring>
#include <exception>
#include <string>

#include <tavo/root.h>
#include <tavoshare.h>

#include "generated_docs.h"
#include "registry.h"
#include "usage.h"

int main(int argc, char **argv) {
  // A bare `tavoshare --version` (how a script asks what is installed) is answered before the
  // parser is built: building it and the exception it reports the version with cost more than
  // the rest of such a run. It prints what the parser's version flag prints.
  if (argc == 2 && strcmp(argv[1], "--version") == 0) {
    tavocli::WriteOut(tavocli::VersionText() + "\n");
    return 0;
  }
  CLI::App app{"Manage the shared folders of this system."};
  app.name("tavoshare");
  app.require_subcommand(1);
  // Options of the application may follow the command too (`tavoshare list --json`); set
  // before any subcommand exists, since subcommands copy it when they are made.
  app.fallthrough();
  tavocli::Context ctx;
  // Option callbacks run before any subcommand's callback, so the root is in force for all of them.
  app.add_option("--root", ctx.root, "System root directory (default: $TAVO_ROOT or /)")
      ->each([](const std::string &root) { TAVORootSet(root.c_str()); });
  app.add_flag("--json", ctx.json, "Print one JSON document on standard output");
  app.set_version_flag("--version", tavocli::VersionText(), "Print the version and the library's soname");
  // --version is answered before any command is looked at; building them all cost half a ms.
  const std::string command = tavocli::CommandWord(argc, argv);
  if (!command.empty() || !tavocli::VersionOnly(argc, argv)) tavocli::SetUp(app, ctx, command);
  // Build steps write the manual page and the completion script from these definitions. The
  // options are hidden: a run of a command makes them only when its arguments name one (the
  // application's own help, with no command, still shows their empty group).
  if (command.empty() || tavocli::WritesGenerated(argc, argv)) {
    app.add_option_function<std::string>("--write-man-page", [&app](const std::string &file) {
         tavocli::WriteGenerated(file, [&app](std::ostream &out) { tavocli::WriteManPage(app, out); });
       })->group("");
    app.add_option_function<std::string>("--write-bash-completion", [&app](const std::string &file) {
         tavocli::WriteGenerated(file, [&app](std::ostream &out) { tavocli::WriteBashCompletion(app, out); });
       })->group("");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success &e) {
    return app.exit(e, tavocli::Out(), tavocli::Err());  // --help, --version
  } catch (const CLI::ParseError &e) {
    return tavocli::Usage(tavocli::JsonRequested(argc, argv), tavocli::UsageMessage(app, e));
  } catch (const std::exception &e) {
    return tavocli::FailCode(ctx, std::string("internal error: ") + e.what(), ERR_SYSTEM);
  }
  return ctx.exitCode;
}
