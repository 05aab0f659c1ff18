/*
 * Turns the parser's command tree into a roff manual page and writes generated documents to files.
 * WriteManPage puts out fixed text and the global options, then hands each visible command to
 * WriteCommand, which recurses down to the commands without visible children and gives those a
 * section. Descriptions, command paths and option names pass through Roff on the way, so the tree
 * itself holds plain text. WriteGenerated runs such a writer on a file and always leaves by an
 * exception, which is how the parser's run is ended.
 */
#include "generated_docs.h"

#include <cctype>
#include <fstream>

#include "usage.h"

namespace tavocli {

void WriteGenerated(const std::string &file, const std::function<void(std::ostream &)> &write) {
  std::ofstream out(file);
  write(out);
  // Closing flushes the buffer, so a full disk shows up in the test below. A file that could not
  // be opened is caught there too, since the stream stays failed and the writes do nothing.
  out.close();
  if (!out) throw CLI::Error("GeneratedFile", "cannot write " + file, CLI::ExitCodes::FileError);
  throw CLI::Success();
}

std::vector<const CLI::App *> VisibleSubcommands(const CLI::App &app) {
  std::vector<const CLI::App *> subs;
  // With a filter the parser returns the defined subcommands that pass it; without one it would
  // return those used on the command line. An empty group is how a command is hidden.
  for (const CLI::App *sub : app.get_subcommands([](const CLI::App *a) { return !a->get_group().empty(); }))
    subs.push_back(sub);
  return subs;
}

std::vector<std::string> OptionNames(const CLI::Option &option) {
  std::vector<std::string> names;
  // The parser stores names without dashes, so they are put back here, short ones first: "h" and
  // "help" give "-h" and "--help".
  for (const auto &s : option.get_snames()) names.push_back("-" + s);
  for (const auto &l : option.get_lnames()) names.push_back("--" + l);
  return names;
}

namespace {

/* Text as roff shows it literally. */
std::string Roff(const std::string &text) {
  std::string out;
  for (char c : text) {
    // A bare backslash would start a roff escape, and a bare hyphen may be set as a typographic
    // one that cannot be copied into a shell.
    if (c == '\\') out += "\\e";
    else if (c == '-') out += "\\-";
    else out += c;
  }
  // A dot or apostrophe at the start of a line makes it a roff request, so a zero-width \& goes in
  // front: ".x-y" becomes "\&.x\-y".
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string ValueName(const CLI::Option &option) {
  // The placeholder comes from the first long name, so --volume shows VOLUME. An option with no
  // long name falls back on its general name.
  std::string name = option.get_lnames().empty() ? option.get_name() : option.get_lnames().front();
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can hold.
  for (char &c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return name;
}

void WriteOptions(const CLI::App &command, std::ostream &out) {
  for (const CLI::Option *option : command.get_options()) {
    // Options with an empty group are hidden, and positionals appear in the synopsis instead.
    if (option->get_group().empty() || option->get_positional()) continue;
    std::string names;
    // Joins the spellings in bold: -h and --help become "\fB\-h\fR, \fB\-\-help\fR".
    for (const auto &n : OptionNames(*option)) names += (names.empty() ? "" : ", ") + std::string("\\fB") + Roff(n) + "\\fR";
    if (!option->get_type_name().empty()) {  // flags have no value
      names += " \\fI" + ValueName(*option) + "\\fR";
      if (option->get_expected_max() > 1) names += " ...";
    }
    out << ".TP\n" << names << "\n" << Roff(option->get_description()) << "\n";
  }
}

std::string Synopsis(const CLI::App &command) {
  std::string text;
  for (const CLI::Option *option : command.get_options()) {
    if (!option->get_positional()) continue;
    std::string arg = "\\fI" + Roff(option->get_name()) + "\\fR" + (option->get_expected_max() > 1 ? " ..." : "");
    // Each argument brings its own leading space, so the result can follow the command's name
    // directly and is empty when there are none. Optional ones stand in brackets.
    text += " " + (option->get_required() ? arg : "[" + arg + "]");
  }
  return text;
}

void WriteCommand(const CLI::App &command, const std::string &path, std::ostream &out) {
  auto subs = VisibleSubcommands(command);
  // A command with visible children gets no section of its own, only its children do: "tavoshare
  // snap" leads to "tavoshare snap restore".
  if (!subs.empty()) {
    for (const CLI::App *sub : subs) WriteCommand(*sub, path + " " + sub->get_name(), out);
    return;
  }
  out << ".SS \"" << Roff(path) << "\"\n";
  out << "\\fB" << Roff(path) << "\\fR" << Synopsis(command) << (command.get_options().size() > 1 ? " [\\fIOPTIONS\\fR]" : "")
      << "\n.br\n" << Roff(command.get_description()) << "\n";
  WriteOptions(command, out);
}

}  // namespace

void WriteManPage(const CLI::App &app, std::ostream &out) {
  out << ".TH TAVOSHARE 1 \"\" \"" << Roff(VersionText()) << "\" \"User Commands\"\n"
      << ".SH NAME\ntavoshare \\- " << Roff(app.get_description()) << "\n"
      << ".SH SYNOPSIS\n.B tavoshare\n[\\fB\\-\\-root\\fR \\fIDIR\\fR] [\\fB\\-\\-json\\fR] \\fICOMMAND\\fR [\\fIARGS\\fR...]\n"
      << ".SH DESCRIPTION\n"
         "Creates, changes and removes the shared folders of this system: their folders or btrfs subvolumes, "
         "their entries in the share database, encryption keys, permissions, snapshots and holds.\n"
         ".PP\nGlobal options may stand before or after the command. With \\fB\\-\\-json\\fR every outcome, "
         "failures and usage errors included, is exactly one JSON document on standard output; failures carry "
         "{\"error\": {\"code\", \"name\", \"message\"}}. Long work shows a progress bar on standard error when it "
         "is a terminal, and nothing on a pipe. Passwords are read from standard input "
         "(\\fB\\-\\-password\\-stdin\\fR), never from arguments.\n"
      << ".SH GLOBAL OPTIONS\n";
  // Run on the application itself, this lists only the global options, and the hidden
  // --write-man-page and --write-bash-completion fall out by their empty group.
  WriteOptions(app, out);
  out << ".SH COMMANDS\n";
  for (const CLI::App *sub : VisibleSubcommands(app)) WriteCommand(*sub, "tavoshare " + sub->get_name(), out);
  // These statuses are fixed text, not taken from kExitOk, kExitFailed and kExitUsage, so a change
  // to those constants needs one here as well.
  out << ".SH EXIT STATUS\n.TP\n0\nSuccess.\n.TP\n1\nThe operation failed; for a batch, any of its items failed.\n"
         ".TP\n2\nUsage error: unknown command or option, missing or extra argument, bad option value.\n"
      << ".SH ENVIRONMENT\n.TP\n.B TAVO_ROOT\nThe system root when \\fB\\-\\-root\\fR is not given (default /).\n"
         ".TP\n.B TAVO_LOG_FILE\nA file that receives a copy of every log line.\n"
      << ".SH FILES\n.TP\n/etc/samba/smb.share.conf\nThe share database.\n"
         ".TP\n/usr/tavo/etc/share_right.map\nPer-share file-service settings.\n";
}

}  // namespace tavocli
