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

}  // namespace netsize
