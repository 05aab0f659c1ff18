#pragma once
/* Usage errors and the version text, in the forms docs/cli.md gives. */
#include <CLI/CLI.hpp>
#include <string>

namespace tavocli {

/* "tavoshare <version> (<library soname>)". */
std::string VersionText();
/* Whether --json appears among the arguments (before "--"): a usage error is reported in the
 * form asked for even when parsing stopped before reaching it. */
bool JsonRequested(int argc, char **argv);
/* What a person needs to know about a parse error: the unknown command or option it names, or
 * the parser's own words, with a pointer to the right --help. */
std::string UsageMessage(const CLI::App &app, const CLI::ParseError &error);

}  // namespace tavocli
