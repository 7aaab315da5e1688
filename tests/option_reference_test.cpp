// The options reference, the man page and the completions against the
// parser's own definitions: none may name an option the program lacks or
// miss one it has.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "options/cli_options.h"
#include "options/option_reference.h"

namespace netsize {
namespace {

// An option as the tables of docs/options.md list it: its name and value
// ("--observed", "A,B,C,D") and its default cell without backticks.
struct DocumentedOption {
  std::string value;
  std::string default_cell;
};
using DocumentedTable = std::map<std::string, DocumentedOption>;

// Every table of docs/options.md with the header "| Option | Default |
// Accepted |", in order: each row's `--name VALUE` spans, and its default.
std::vector<DocumentedTable> documentedTables() {
  std::ifstream in(std::string(NETSIZE_SOURCE_DIR) + "/docs/options.md");
  std::vector<DocumentedTable> tables;
  bool in_table = false;
  for (std::string line; std::getline(in, line);) {
    if (line == "| Option | Default | Accepted |") {
      tables.emplace_back();
      in_table = true;
      continue;
    }
    if (!line.starts_with("| ")) in_table = false;
    if (!in_table || line.starts_with("| ----")) continue;
    const std::size_t first_bar = line.find(" | ");
    const std::size_t second_bar = line.find(" | ", first_bar + 3);
    const std::string names = line.substr(2, first_bar - 2);
    std::string default_cell = line.substr(first_bar + 3, second_bar - first_bar - 3);
    std::erase(default_cell, '`');
    const std::regex span("`([^` ]+) ?([^`]*)`");
    for (auto m = std::sregex_iterator(names.begin(), names.end(), span); m != std::sregex_iterator(); ++m) {
      tables.back()[(*m)[1]] = DocumentedOption{(*m)[2], default_cell};
    }
  }
  return tables;
}

TEST(OptionReference, TheOptionsTablesListEveryOptionWithItsValueAndDefault) {
  const std::vector<CommandReference> commands = optionReference();
  const std::vector<DocumentedTable> tables = documentedTables();
  ASSERT_EQ(tables.size(), commands.size());
  for (std::size_t c = 0; c < commands.size(); ++c) {
    SCOPED_TRACE(commands[c].name.empty() ? "netsize" : commands[c].name);
    std::set<std::string> defined;
    for (const OptionEntry& option : commands[c].options) {
      const std::string& name = option.names.back();
      defined.insert(name);
      const auto row = tables[c].find(name);
      if (row == tables[c].end()) {
        ADD_FAILURE() << name << " is not in its table";
        continue;
      }
      EXPECT_EQ(row->second.value, option.value) << name;
      // A default the help abbreviates ("16,32,...,2048") the table spells out.
      if (!option.default_value.empty() && option.default_value.find("...") == std::string::npos) {
        EXPECT_EQ(row->second.default_cell, option.default_value) << name;
      }
    }
    for (const auto& [name, row] : tables[c]) EXPECT_TRUE(defined.contains(name)) << name << " is no option";
  }
}

TEST(OptionReference, TheReferenceIsWhatHelpShowsAndTheChoicesAreAccepted) {
  const std::vector<CommandReference> commands = optionReference();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[1].name, "calibrate");
  const std::string help = parseCommandLine({"--help"}).message;
  const std::string calibrate_help = parseCommandLine({"calibrate", "--help"}).message;
  for (std::size_t c = 0; c < commands.size(); ++c) {
    for (const OptionEntry& option : commands[c].options) {
      std::string shown = option.names.back();
      if (!option.value.empty()) shown += " " + option.value;
      EXPECT_NE((c == 0 ? help : calibrate_help).find(shown), std::string::npos) << shown;
      for (std::string choice : optionChoices(option.names.back())) {
        if (choice.ends_with(':')) choice += "2";  // dirichlet:A
        std::vector<std::string> args = {option.names.back(), choice};
        if (c == 1) args.insert(args.begin(), "calibrate");
        if (choice == "smc") args.insert(args.end(), {"--weights", "exact"});
        const CommandLine parsed = parseCommandLine(args);
        EXPECT_TRUE(parsed.run) << option.names.back() << " " << choice << ": " << parsed.message;
      }
    }
  }
  // The one hidden option stays out of every page.
  for (const OptionEntry& option : commands[0].options) EXPECT_NE(option.names.back(), "--engine");
}

TEST(OptionReference, EveryOptionIsOnTheManPageAndInBothCompletions) {
  const std::vector<CommandReference> commands = optionReference();
  const std::string man = renderManPage(commands);
  const std::string bash = renderBashCompletion(commands);
  const std::string zsh = renderZshCompletion(commands);
  for (const CommandReference& command : commands) {
    for (const OptionEntry& option : command.options) {
      std::string roff_name;
      for (const char ch : option.names.back()) roff_name += ch == '-' ? std::string("\\-") : std::string(1, ch);
      EXPECT_NE(man.find("\\fB" + roff_name + "\\fR"), std::string::npos) << option.names.back();
      // A word of the list, the first one just after its opening quote.
      EXPECT_TRUE(bash.find(" " + option.names.back()) != std::string::npos ||
                  bash.find("\"" + option.names.back() + " ") != std::string::npos)
          << option.names.back();
      // An entry of one name, or of several: '(-h --help)'{-h,--help}'[...]'.
      EXPECT_TRUE(zsh.find(option.names.back() + "[") != std::string::npos ||
                  zsh.find(option.names.back() + "}'[") != std::string::npos)
          << option.names.back();
    }
  }
}

}  // namespace
}  // namespace netsize
