/*
 * Supplies the wording around CLI11's own refusals: one function gathers the names that a mistyped
 * argument can be compared with, the other rewrites the error for a missing value using the
 * option's own text and description.
 */
#include "options/usage_messages.h"

#include <CLI/CLI.hpp>

#include <cctype>

#include "system/nearest_name.h"

namespace netsize {

void acceptedNames(const CLI::App& app, const CalibrateCommand& calibrate, std::vector<std::string>& options,
                   std::vector<std::string>& commands) {
  std::vector<const CLI::App*> apps = {&app};
  if (calibrate.command->parsed()) apps.push_back(calibrate.command);
  for (const CLI::App* a : apps) {
    for (const CLI::Option* option : a->get_options()) {
      if (option->get_group().empty()) continue;  // hidden
      // CLI11 keeps long names without their dashes, so these are put back; short names are not
      // offered.
      for (const std::string& name : option->get_lnames()) options.push_back("--" + name);
    }
  }
  commands.push_back(calibrate.command->get_name());
}

// "netsize: --surveys needs a value: S=10000, Simulated surveys per
// candidate", from CLI11's "--surveys: 1 required TEXT missing"; other
// mismatches (an option given twice) keep CLI11's words.
std::string missingValueMessage(const CLI::App& app, const CalibrateCommand& calibrate, const std::string& what) {
  const std::string name = what.substr(0, what.find(':'));
  const CLI::Option* option = app.get_option_no_throw(name);
  // The main program's options come first, so a name found in both is described by the main one.
  if (option == nullptr) option = calibrate.command->get_option_no_throw(name);
  if (option == nullptr || what.find("required") == std::string::npos || what.find("missing") == std::string::npos) {
    return "netsize: " + printableText(what) + " (netsize --help lists the accepted options)\n";
  }
  // The option's text is VALUE or VALUE=DEFAULT.
  const std::string text = option->get_option_text();
  const std::size_t equals = text.find('=');
  std::string description = option->get_description();
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  if (!description.empty()) description[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(description[0])));
  // For "S=10000" this gives "needs a value S: simulated surveys per candidate (10000 when not
  // given)".
  return "netsize: " + name + " needs a value " + text.substr(0, equals) + ": " + description +
         (equals == std::string::npos ? "" : " (" + text.substr(equals + 1) + " when not given)") + "\n";
}

}  // namespace netsize
