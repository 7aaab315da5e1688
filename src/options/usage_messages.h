// The messages for what CLI11 itself refuses: an argument that is not an
// option (with the names it may have meant), an option without its value.
#pragma once

#include <string>
#include <vector>

#include "options/calibrate_command.h"

namespace CLI {
class App;
}

namespace netsize {

// The names an argument may have meant: the options (the calibrate
// command's too once it is given), and the command.
void acceptedNames(const CLI::App& app, const CalibrateCommand& calibrate, std::vector<std::string>& options,
                   std::vector<std::string>& commands);

// "netsize: --surveys needs a value: S=10000, Simulated surveys per
// candidate", from CLI11's "--surveys: 1 required TEXT missing"; other
// mismatches (an option given twice) keep CLI11's words.
std::string missingValueMessage(const CLI::App& app, const CalibrateCommand& calibrate, const std::string& what);

}  // namespace netsize
