#include "system/nearest_name.h"

#include <gtest/gtest.h>

namespace netsize {
namespace {

const std::vector<std::string> kOptions = {"--observed", "--weights", "--summary", "--surveys", "--seed",
                                           "--samples", "--sampler"};

TEST(NearestName, SuggestsOnlyWhatIsClose) {
  struct Case {
    const char* word;
    const char* near;
  };
  const Case cases[] = {
      {"--weigths", "--weights"},       // two letters swapped
      {"--sumary", "--summary"},        // one left out
      {"--surveyss", "--surveys"},      // one added
      {"--observations", "--observed"}, // a beginning only it shares
      {"--sampl", ""},                  // a beginning two names share
      {"--xyz", ""},                    // nothing close
      {"--s", ""},                      // too short to be sure of
      {"--", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(nearestName(c.word, kOptions), c.near) << c.word;
}

TEST(NearestName, SuggestionTextNamesEachArgumentWhenThereAreSeveral) {
  EXPECT_EQ(suggestionText({"--weigths=exact"}, kOptions, {"calibrate"}), "; did you mean --weights?");
  EXPECT_EQ(suggestionText({"--weigths", "exact", "calibrat"}, kOptions, {"calibrate"}),
            "; did you mean --weights (for --weigths) and calibrate (for calibrat)?");
  EXPECT_EQ(suggestionText({"320"}, kOptions, {"calibrate"}), "");
}

}  // namespace
}  // namespace netsize
