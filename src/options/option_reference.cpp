/*
 * Turns the parser's own definitions into plain records for the man page and completions.
 * optionReference calls parseCommandLine without arguments just so that its callback sees the
 * CLI::App, and drops the result. The records hold copies of the texts, the program's first and
 * then one per subcommand.
 */
#include "options/option_reference.h"

#include <CLI/CLI.hpp>

#include "options/cli_options.h"

namespace netsize {
namespace {

OptionEntry entryOf(const CLI::Option& option) {
  OptionEntry entry;
  for (const std::string& s : option.get_snames()) entry.names.push_back("-" + s);
  for (const std::string& l : option.get_lnames()) entry.names.push_back("--" + l);
  const std::string& text = option.get_option_text();
  // Only the first '=' splits: "P=1/365" gives P and 1/365. "FILE" has none, so the whole text is
  // the value and the default stays empty.
  const std::size_t equals = text.find('=');
  entry.value = text.substr(0, equals);
  if (equals != std::string::npos) entry.default_value = text.substr(equals + 1);
  entry.description = option.get_description();
  return entry;
}

CommandReference commandOf(const CLI::App& app, const std::string& name) {
  CommandReference command{name, app.get_description(), app.get_footer(), {}};
  for (const CLI::Option* option : app.get_options()) {
    if (!option->get_group().empty()) command.options.push_back(entryOf(*option));
  }
  return command;
}

}  // namespace

std::vector<CommandReference> optionReference() {
  std::vector<CommandReference> commands;
  parseCommandLine({}, [&](const CLI::App& app) {
    commands.push_back(commandOf(app, ""));
    // A filter that accepts everything makes CLI11 return the defined subcommands; without one it
    // returns those parsed, and here none is.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      commands.push_back(commandOf(*sub, sub->get_name()));
    }
  });
  return commands;
}

std::vector<std::string> optionChoices(const std::string& option) {
  if (option == "--format") return {"markdown", "csv", "json"};
  if (option == "--weights") {
    std::vector<std::string> names;
    for (const auto& [name, kind] : kWeightKindNames) names.emplace_back(name);
    return names;
  }
  if (option == "--sampler") {
    std::vector<std::string> names;
    for (const auto& [name, sampler] : kSamplerNames) names.emplace_back(name);
    return names;
  }
  if (option == "--prior" || option == "--data-prior") return {"uniform", "dirichlet:", "lognormal"};
  return {};
}

}  // namespace netsize
