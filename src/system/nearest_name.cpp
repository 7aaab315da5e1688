/*
 * Finds the listed name closest to a mistyped word and words the suggestions for a list of
 * arguments. suggestionText picks options or commands for each argument and asks nearestName,
 * which ignores leading dashes on both sides, tries edit distance first and falls back to a shared
 * beginning. An empty string stands for no suggestion throughout, and suggestionText leaves such
 * arguments out.
 */
#include "system/nearest_name.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "system/refusal.h"

namespace netsize {
namespace {

// Optimal string alignment distance: insertions, deletions, substitutions
// and swaps of neighbours each count one.
std::size_t editDistance(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  const std::size_t m = b.size();
  // d[i][j] is the distance between the first i letters of a and the first j of b, so column 0 is
  // pure deletion and row 0 pure insertion.
  std::vector<std::vector<std::size_t>> d(n + 1, std::vector<std::size_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "ab" and "ba" the swap gives d[0][0] + 1 = 1, where two substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::string_view withoutDashes(std::string_view name) {
  while (name.starts_with('-')) name.remove_prefix(1);
  return name;
}

std::size_t commonPrefix(std::string_view a, std::string_view b) {
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  return k;
}

}  // namespace

std::string nearestName(std::string_view word, const std::vector<std::string>& names) {
  const std::string_view bare = withoutDashes(word);
  if (bare.empty()) return {};
  // Seven letters allow 7 / 3 = 2 edits; one or two letters still allow 1.
  const std::size_t allowed = std::max<std::size_t>(1, bare.size() / 3);
  std::string best;
  std::size_t best_distance = allowed + 1;
  for (const std::string& name : names) {
    const std::size_t distance = editDistance(bare, withoutDashes(name));
    // Strictly less, so the first listed of equally near names wins.
    if (distance < best_distance) {
      best_distance = distance;
      best = name;
    }
  }
  if (!best.empty()) return best;
  constexpr std::size_t kSharedBeginning = 5;
  std::vector<const std::string*> sharing;
  for (const std::string& name : names) {
    if (commonPrefix(bare, withoutDashes(name)) >= kSharedBeginning) sharing.push_back(&name);
  }
  // Several names with the same beginning leave the choice open, so none is suggested.
  return sharing.size() == 1 ? *sharing[0] : std::string();
}

std::string suggestionText(const std::vector<std::string>& arguments, const std::vector<std::string>& options,
                           const std::vector<std::string>& commands) {
  std::vector<std::pair<std::string, std::string>> found;  // the suggestion, the argument
  for (const std::string& argument : arguments) {
    const bool option = argument.starts_with("-");
    // Without an '=' find gives npos, and substr keeps the whole argument.
    const std::string word = option ? argument.substr(0, argument.find('=')) : argument;
    const std::string near = nearestName(word, option ? options : commands);
    if (!near.empty()) found.emplace_back(near, argument);
  }
  if (found.empty()) return {};
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (i > 0) text += i + 1 == found.size() ? " and " : ", ";
    text += found[i].first;
    if (found.size() > 1) text += " (for " + printableText(found[i].second) + ")";
  }
  return text + "?";
}

}  // namespace netsize
