// The command line's options as its parser defines them, read from the
// parser itself, and the man page and shell completions made from them, so
// that none of them can list an option the program does not take or miss
// one it does.
//
//   for (const netsize::CommandReference& c : netsize::optionReference()) ...
//   std::string page = netsize::renderManPage(netsize::optionReference());
#pragma once

#include <string>
#include <vector>

namespace netsize {

struct OptionEntry {
  std::vector<std::string> names;  // {"-h", "--help"}, {"--observed"}
  std::string value;               // "A,B,C,D"; empty for a flag
  std::string default_value;       // as --help shows it ("69,46,19,14"); empty when it shows none
  std::string description;
};

struct CommandReference {
  std::string name;  // empty for the program itself, else the word (calibrate)
  std::string description;
  std::string footer;
  std::vector<OptionEntry> options;  // in --help's order, hidden ones left out
};

// The program's options, then each command's.
std::vector<CommandReference> optionReference();

// The values an option takes from a fixed list, for completion ("dirichlet:"
// stands for dirichlet:A); empty for any other option.
std::vector<std::string> optionChoices(const std::string& option);

// netsize.1, in man(7) markup.
std::string renderManPage(const std::vector<CommandReference>& commands);

// The bash completion, for bash-completion's completions folder.
std::string renderBashCompletion(const std::vector<CommandReference>& commands);

// The zsh completion (_netsize), for a folder of $fpath.
std::string renderZshCompletion(const std::vector<CommandReference>& commands);

}  // namespace netsize
