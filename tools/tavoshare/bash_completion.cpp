/*
 * Writes a bash completion script for the tool from its CLI11 command tree. Collect walks the tree
 * recursively and fills two tables keyed by command path, which WriteBashCompletion prints as
 * associative arrays ahead of the shell function that reads them. That function follows the typed
 * words down the path and then offers options, subcommands or share names.
 */
#include "generated_docs.h"

#include <sstream>

namespace tavocli {

namespace {

/* One table row per command path: its verbs and its options. */
void Collect(const CLI::App &command, const std::string &path, std::ostream &commands, std::ostream &options) {
  std::string verbs, opts;
  for (const CLI::App *sub : VisibleSubcommands(command)) verbs += (verbs.empty() ? "" : " ") + sub->get_name();
  for (const CLI::Option *option : command.get_options()) {
    // CLI11 hides options with an empty group, and positionals have no dashed name to offer.
    if (option->get_group().empty() || option->get_positional()) continue;
    for (const auto &n : OptionNames(*option)) opts += (opts.empty() ? "" : " ") + n;
  }
  // A command without subcommands still gets a row with an empty value; that emptiness makes the
  // shell function offer share names.
  commands << "  [\"" << path << "\"]=\"" << verbs << "\"\n";
  options << "  [\"" << path << "\"]=\"" << opts << "\"\n";
  for (const CLI::App *sub : VisibleSubcommands(command))
    Collect(*sub, path + " " + sub->get_name(), commands, options);
}

}  // namespace

void WriteBashCompletion(const CLI::App &app, std::ostream &out) {
  // Collect produces rows for both tables in turn, so each needs its own buffer to be printed
  // whole.
  std::ostringstream commands, options;
  Collect(app, "tavoshare", commands, options);
  out << "# bash completion for tavoshare, generated from its command definitions\n"
      << "declare -gA _tavoshare_commands=(\n" << commands.str() << ")\n"
      << "declare -gA _tavoshare_options=(\n" << options.str() << ")\n"
      << R"BASH(_tavoshare() {
  local cur=${COMP_WORDS[COMP_CWORD]} path=tavoshare word verbs i
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    verbs=" ${_tavoshare_commands[$path]} "
    [[ $word != -* && $verbs == *" $word "* ]] && path="$path $word"
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${_tavoshare_options[$path]} ${_tavoshare_options[tavoshare]}" -- "$cur"))
  elif [[ -n ${_tavoshare_commands[$path]} ]]; then
    COMPREPLY=($(compgen -W "${_tavoshare_commands[$path]}" -- "$cur"))
  elif [[ $path != tavoshare ]]; then
    # Share names: the first column of `tavoshare list`.
    COMPREPLY=($(compgen -W "$(tavoshare list 2>/dev/null | cut -f1)" -- "$cur"))
  fi
}
complete -F _tavoshare tavoshare
)BASH";
}

}  // namespace tavocli
