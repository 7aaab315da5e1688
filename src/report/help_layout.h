// How `netsize --help` is laid out: options in named groups, every line at
// most kHelpWidth columns, descriptions wrapped at word boundaries.
//
//   CLI::App app{...};
//   app.add_option("--seed", seed, "...")->group(kRunGroup);
//   useWrappedHelp(app);
//
// The group is the option's own (CLI::Option::get_group), so a man page or
// shell completions generated from the option definitions see the same
// groups as the help.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace CLI {
class App;
}

namespace netsize {

inline constexpr std::size_t kHelpWidth = 100;

// The option groups, in the order the help lists them.
inline constexpr const char* kDataGroup = "Data";
inline constexpr const char* kModelGroup = "Model";
inline constexpr const char* kSamplerGroup = "Sampler";
inline constexpr const char* kOutputGroup = "Output";
inline constexpr const char* kRunGroup = "Run";

// text with each paragraph filled to at most width columns, breaking at
// blanks; a word longer than width stands alone. A paragraph is a run of
// lines that ends at an empty line or at a line that starts with a blank;
// such lines (examples, lists) are kept as they are.
std::string wrapText(std::string_view text, std::size_t width);

// Lays out app's help (and its subcommands') with the wrapping formatter.
void useWrappedHelp(CLI::App& app);

}  // namespace netsize
