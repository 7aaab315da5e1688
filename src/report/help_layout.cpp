/*
 * Fills help text to a fixed width and hooks that into CLI11's formatter. wrapText joins the lines
 * of a paragraph and hands the result to fillLine, which breaks it at blanks. The formatter's
 * overrides wrap the text CLI11 supplies: descriptions and footers to the full width, option and
 * subcommand texts to what is left beside the name column.
 */
#include "report/help_layout.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>

namespace netsize {
namespace {

// Where descriptions start; a longer option name puts its description on
// the next line.
constexpr std::size_t kNameColumn = 32;

// Adjacent blanks yield empty words, which are skipped, so a run of blanks shrinks to one. With
// width 10, "alpha beta gamma" keeps "alpha beta" together (5 + 1 + 4 = 10) and moves "gamma"
// down.
std::string fillLine(std::string_view line, std::size_t width) {
  std::string out;
  std::size_t used = 0;
  std::size_t start = 0;
  while (start < line.size()) {
    const std::size_t blank = line.find(' ', start);
    const std::string_view word = line.substr(start, blank == std::string_view::npos ? std::string_view::npos
                                                                                      : blank - start);
    if (!word.empty()) {
      if (used > 0 && used + 1 + word.size() > width) {
        out += '\n';
        used = 0;
      } else if (used > 0) {
        out += ' ';
        ++used;
      }
      out += word;
      used += word.size();
    }
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return out;
}

class WrappingFormatter : public CLI::Formatter {
 public:
  WrappingFormatter() { column_width(kNameColumn); }

  std::string make_option_desc(const CLI::Option* option) const override {
    // 100 - 32 leaves 68 columns for the text.
    return wrapText(CLI::Formatter::make_option_desc(option), kHelpWidth - kNameColumn);
  }
  std::string make_description(const CLI::App* app) const override {
    return wrapText(CLI::Formatter::make_description(app), kHelpWidth);
  }
  std::string make_footer(const CLI::App* app) const override {
    return wrapText(CLI::Formatter::make_footer(app), kHelpWidth);
  }
  // The subcommand's line, wrapped as an option's is.
  std::string make_subcommand(const CLI::App* sub) const override {
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(), wrapText(sub->get_description(), kHelpWidth - kNameColumn),
                             kNameColumn);
    return out.str();
  }
};

}  // namespace

std::string wrapText(std::string_view text, std::size_t width) {
  std::string out;
  std::string paragraph;
  const auto flush = [&] {
    if (!paragraph.empty()) out += fillLine(paragraph, width) + '\n';
    paragraph.clear();
  };
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (line.empty() || line.front() == ' ') {
      flush();
      // For "a\n" the last pass finds an empty piece at end == 2, the text's size; it only ends
      // the paragraph and adds no blank line.
      if (end < text.size() || !line.empty()) out += std::string(line) + '\n';
    } else {
      if (!paragraph.empty()) paragraph += ' ';
      paragraph += line;
    }
    start = end + 1;
  }
  flush();
  // As many line ends at the end as text had.
  if (!out.empty() && (text.empty() || text.back() != '\n')) out.pop_back();
  return out;
}

void useWrappedHelp(CLI::App& app) {
  const auto formatter = std::make_shared<WrappingFormatter>();
  app.formatter(formatter);
  // Setting app's formatter does not reach subcommands that already exist, so they are given the
  // shared one here.
  for (CLI::App* sub : app.get_subcommands({})) sub->formatter(formatter);
}

}  // namespace netsize
