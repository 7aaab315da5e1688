// The name a mistyped word most likely meant, for a suggestion beside a
// refusal ("--weigths": did you mean --weights?).
//
//   netsize::nearestName("--sumary", {"--summary", "--surveys"});   // "--summary"
//   netsize::nearestName("--xyz", {"--summary"});                   // "" (nothing close)
//
// A name is close when a few letters are changed, added, removed or
// swapped (at most one in three of the word's, and at least one), or when
// the word and only that name share a beginning of five letters or more past
// the dashes ("--observations" for "--observed").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace netsize {

std::string nearestName(std::string_view word, const std::vector<std::string>& names);

// "; did you mean --weights?" for one mistyped argument, "; did you mean
// --weights (for --weigths) and calibrate (for calibrat)?" for several,
// empty when nothing is close: an argument that starts with "-" (up to an
// "=") is matched to the options, any other to the commands. The arguments
// are shown with printableText.
std::string suggestionText(const std::vector<std::string>& arguments, const std::vector<std::string>& options,
                           const std::vector<std::string>& commands);

}  // namespace netsize
