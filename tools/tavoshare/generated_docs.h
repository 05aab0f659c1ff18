#pragma once
/* Documents generated from the command definitions themselves, so they never drift from them:
 * the manual page and the bash completion script (installed by CMake, see docs/cli.md). */
#include <CLI/CLI.hpp>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace tavocli {

/* The manual page tavoshare(1) in roff. */
void WriteManPage(const CLI::App &app, std::ostream &out);
/* A bash completion script for tavoshare: commands, verbs, options and share names. */
void WriteBashCompletion(const CLI::App &app, std::ostream &out);

/* Writes a generated document to the file and ends the run (CLI::Success), or throws
 * CLI::Error when the file cannot be written. */
void WriteGenerated(const std::string &file, const std::function<void(std::ostream &)> &write);

/* The commands below a command, in definition order, hidden ones left out. */
std::vector<const CLI::App *> VisibleSubcommands(const CLI::App &app);
/* "--volume", "-h,--help" -> the spelling a user types: "--volume", "--help". */
std::vector<std::string> OptionNames(const CLI::Option &option);

}  // namespace tavocli
